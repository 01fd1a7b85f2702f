// GnomeKiss as a real client of an animated set: the set of tests/data/anim/turn.gif, alone
// or added by a rebuild as 32-bit cels, opened under Xvfb and screenshots taken more often
// than its shortest frame over two loops. Each shows one of Pillow's composed frames on the
// play area, every frame is seen, and each change of frame goes to the next. Skipped without
// gnomekiss, Xvfb, xdotool and import.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "set_support.h"
#include "support.h"
#include "viewer_support.h"

using set_support::Color;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using viewer_support::At;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 12;  // turn.gif's screen
constexpr uint32_t kHeight = 8;
constexpr int kLoopMs = 1400;     // its four frames: 400, 300, 400 and 300 ms
constexpr int kShortestMs = 300;  // its shortest frame

// Pillow's frames of the GIF as the viewer shows them: colour 0 of the palette file where a
// frame is transparent.
std::vector<std::vector<Color>> ExpectedFrames(const fs::path& frames, const Color& background) {
  std::ifstream in(frames);
  std::string word;
  size_t count = 0;
  in >> word >> count;
  std::getline(in, word);
  std::vector<std::vector<Color>> expected(count);
  for (auto& frame : expected) {
    std::getline(in, word);  // "frame N duration MS"
    for (uint32_t n = 0; n < kWidth * kHeight; ++n) {
      in >> word;
      const unsigned long rgba = std::stoul(word, nullptr, 16);
      frame.push_back((rgba & 0xFF) == 0 ? background
                                         : Color{static_cast<uint8_t>(rgba >> 24),
                                                 static_cast<uint8_t>(rgba >> 16),
                                                 static_cast<uint8_t>(rgba >> 8)});
    }
    std::getline(in, word);
  }
  return expected;
}

// The frame the play area at x, y of the shot shows, or -1.
int FrameAt(const Bytes& shot, int x, int y, const std::vector<std::vector<Color>>& frames) {
  for (size_t f = 0; f < frames.size(); ++f) {
    bool same = true;
    for (uint32_t n = 0; n < kWidth * kHeight && same; ++n) {
      same = At(shot, x + static_cast<int>(n % kWidth), y + static_cast<int>(n / kWidth)) ==
             frames[f][n];
    }
    if (same) return static_cast<int>(f);
  }
  return -1;
}

const fs::path kFixtures = fs::path(ZORAVEN_TEST_DATA) / "anim";

// GnomeKiss opens the set `name` in `dir`: screenshots over two loops each show one of
// turn.gif's frames over the set's colour 0, each the one after the one before, and every
// frame is seen.
void ExpectTurnPlays(const fs::path& dir, const std::string& name) {
  const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / (name + ".kcf")));
  ASSERT_FALSE(palette.empty());
  const auto frames = ExpectedFrames(kFixtures / "turn.frames", palette[0]);
  ASSERT_EQ(frames.size(), 4u);

  viewer_support::Viewer viewer(dir / "home");
  ASSERT_TRUE(viewer.Open(dir / (name + ".cnf"))) << viewer.failure();

  // The play area: the first place of a shot that shows a frame with something in it (the
  // empty frame's colour 0 is found all over the viewer's window too).
  const fs::path file = dir / "shot.rgb";
  int px = -1;
  int py = -1;
  ASSERT_TRUE(viewer_support::WaitFor(viewer_support::kPatience, [&] {
    const Bytes shot = viewer.Screenshot(file);
    if (shot.empty()) return false;
    for (int y = 0; y + static_cast<int>(kHeight) <= viewer_support::kScreenHeight; ++y) {
      for (int x = 0; x + static_cast<int>(kWidth) <= viewer_support::kScreenWidth; ++x) {
        const int f = FrameAt(shot, x, y, frames);
        if (f >= 0 && f != 1) {
          px = x;
          py = y;
          return true;
        }
      }
    }
    return false;
  })) << "no place on the screen shows a frame";

  // Two loops and a little more, a shot at a time (about 70 ms each, below the shortest
  // frame's 300 ms). On a loaded machine a shot can take longer than a frame shows: then
  // the shots go on, up to ten loops, until every frame is seen, and only shots taken
  // closer together than the shortest frame must show the same frame or the next.
  std::vector<int> seen;
  std::vector<std::chrono::steady_clock::time_point> taken;
  const auto start = std::chrono::steady_clock::now();
  const auto enough = start + std::chrono::milliseconds(2 * kLoopMs + 400);
  const auto latest = start + std::chrono::milliseconds(10 * kLoopMs);
  std::vector<size_t> counts(frames.size(), 0);
  const auto all_seen = [&] {
    return std::all_of(counts.begin(), counts.end(), [](size_t c) { return c > 0; });
  };
  for (auto now = start; now < enough || (!all_seen() && now < latest);
       now = std::chrono::steady_clock::now()) {
    const Bytes shot = viewer.Screenshot(file);
    ASSERT_FALSE(shot.empty()) << "a screenshot failed";
    taken.push_back(std::chrono::steady_clock::now());
    seen.push_back(FrameAt(shot, px, py, frames));
    if (seen.back() >= 0) ++counts[static_cast<size_t>(seen.back())];
  }
  EXPECT_TRUE(viewer.Running());
  std::string sequence;
  for (const int f : seen) sequence += std::to_string(f) + " ";
  for (size_t n = 0; n < seen.size(); ++n) {
    ASSERT_GE(seen[n], 0) << "shot " << n << " shows no composed frame: " << sequence;
    const bool close = n > 0 && taken[n] - taken[n - 1] < std::chrono::milliseconds(kShortestMs);
    if (close && seen[n] != seen[n - 1]) {
      EXPECT_EQ(seen[n], (seen[n - 1] + 1) % 4) << "a frame was passed over: " << sequence;
    }
  }
  for (size_t f = 0; f < frames.size(); ++f) EXPECT_GT(counts[f], 0u) << "frame " << f;
  // The closing note's figure: the frames seen against the frames composed.
  std::printf("GnomeKiss shows %zu screenshots, each one of the %zu composed frames: %s\n",
              seen.size(), frames.size(), sequence.c_str());
}

TEST(GnomeKiss, PlaysTheAnimationFrameByFrame) {
  const std::string missing = viewer_support::MissingProgram();
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  fs::copy_file(kFixtures / "turn.gif", dir / "turn.gif");
  const auto run = RunZoraven({"--set", "turn", "turn.gif"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ExpectTurnPlays(dir.path(), "turn");
}

// A rebuild with --truecolor adds the animation to a set of a body drawn right of it (at 0,0,
// under --stack): its frames are 32-bit cels of one object, and the FKiSS lines the rebuild
// adds play it.
TEST(GnomeKiss, PlaysAnAnimationThatARebuildAddsAs32BitCels) {
  const std::string missing = viewer_support::MissingProgram();
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  fs::copy_file(kFixtures / "turn.gif", dir / "turn.gif");
  const set_support::Layer body{
      0, 0, 40, 30, {set_support::kWhite, set_support::kSkin}, 0, [](uint32_t x, uint32_t) {
        return uint8_t{x >= 20};
      }};
  ASSERT_TRUE(set_support::WriteGif(dir / "body.gif", 40, 30, {body}));
  const auto first = RunZoraven({"--set", "doll", "body"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const auto run =
      RunZoraven({"--set", "doll", "--truecolor", "--stack", "body", "turn"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_NE(run.err.find("FKiSS lines that animate turn.gif"), std::string::npos) << run.err;
  ASSERT_EQ(ReadFile(dir / "turn.cel").at(5), 32) << "turn.cel is no 32-bit cel";
  ExpectTurnPlays(dir.path(), "doll");
}

}  // namespace
