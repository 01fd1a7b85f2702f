// GnomeKiss against --unpack: a set written by hand is unpacked, and the viewer's play area
// in a screenshot must equal the set's whole picture (SET.png) pixel for pixel; then the set
// built again with --set from its unpacked pictures must show the same. Skipped without
// gnomekiss, Xvfb, xdotool and import, or without PNG support.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "set_support.h"
#include "support.h"
#include "unpack_support.h"
#include "viewer_support.h"

namespace {

namespace fs = std::filesystem;
using set_support::Color;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;

#if defined(ZORAVEN_HAVE_SPNG)
// SET.png's colours, row after row.
std::vector<Color> WholePicture(const fs::path& png) {
  unpack_support::Image image;
  std::vector<Color> colors;
  if (!unpack_support::ReadPng(png, image)) return colors;
  for (const unpack_support::Rgba& pixel : image.pixels) {
    colors.push_back({pixel.r, pixel.g, pixel.b});
  }
  return colors;
}

// Whether a screenshot shows `expected` (width x height, row after row) whole somewhere,
// found by its corners and its centre first; `equal` is then its pixel count.
bool Shows(const viewer_support::Viewer& viewer, int width, int height,
           const std::vector<Color>& expected, size_t& equal, const fs::path& shot) {
  using viewer_support::kScreenHeight;
  using viewer_support::kScreenWidth;
  return viewer_support::WaitFor(viewer_support::kPatience, [&] {
    const Bytes rgb = viewer.Screenshot(shot);
    if (rgb.empty()) return false;
    const auto at = [&](int x, int y) { return viewer_support::At(rgb, x, y); };
    const auto want = [&](int x, int y) { return expected[size_t(y) * width + x]; };
    for (int y = 0; y + height <= kScreenHeight; ++y) {
      for (int x = 0; x + width <= kScreenWidth; ++x) {
        if (!(at(x, y) == want(0, 0)) ||
            !(at(x + width - 1, y + height - 1) == want(width - 1, height - 1)) ||
            !(at(x + width / 2, y + height / 2) == want(width / 2, height / 2))) {
          continue;
        }
        size_t same = 0;
        for (int py = 0; py < height; ++py) {
          for (int px = 0; px < width; ++px) same += at(x + px, y + py) == want(px, py);
        }
        if (same == expected.size()) {
          equal = same;
          return true;
        }
      }
    }
    return false;
  });
}

// A set written by hand, of 4-, 8- and 32-bit cels, two palette files, a cel GnomeKiss must
// leave out of set 0, objects it moves onto the play area, a pixel of alpha 128 and a cel
// drawn "%t100" transparent, is unpacked; GnomeKiss shows the set as SET.png paints it.
// GnomeKiss does not read the "%u" tag, so the set is written without it.
TEST(GnomeKiss, ShowsAnUnpackedSetAsItsWholePicture) {
  if (const std::string missing = viewer_support::MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir dir;
  unpack_support::HandSet hand;
  hand.unmapped = false;
  hand.blended = true;
  hand.Write(dir.path());
  fs::create_directory(dir / "out");
  const auto run = RunZoraven({"--unpack", "hand.cnf", "-o", "out"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<Color> whole = WholePicture(dir / "out/hand.png");
  ASSERT_EQ(whole.size(), size_t{40} * 30);
  viewer_support::Viewer viewer(dir / "home");
  ASSERT_TRUE(viewer.Open(dir / "hand.cnf")) << viewer.failure();
  size_t equal = 0;
  ASSERT_TRUE(Shows(viewer, 40, 30, whole, equal, dir / "shot.rgb"))
      << "no place on the screen shows hand.png";
  std::printf("GnomeKiss shows the hand-made set as hand.png: %zu of %zu pixels equal\n", equal,
              whole.size());
}

// The round trip: the set unpacked, set 0 built again with --set from its pictures (the
// list's last line), and GnomeKiss shows the new set as the old one, every pixel.
TEST(GnomeKiss, ShowsASetBuiltAgainFromItsPicturesAsTheFirst) {
  if (const std::string missing = viewer_support::MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir dir;
  unpack_support::HandSet hand;
  hand.unmapped = false;
  hand.Write(dir.path());
  fs::create_directory(dir / "out");
  ASSERT_EQ(RunZoraven({"--unpack", "hand.cnf", "-o", "out"}, dir.path()).status, 0);
  const Bytes list = ReadFile(dir / "out/hand-unpacked.txt");
  const std::string text(list.begin(), list.end());
  std::istringstream command(text.substr(text.rfind("zoraven --set ") + 8));
  std::vector<std::string> args;
  for (std::string arg; command >> arg;) args.push_back(arg);
  ASSERT_GT(args.size(), 2u);
  args[1] = "again";
  const auto rebuilt = RunZoraven(args, dir / "out");
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  const std::vector<Color> whole = WholePicture(dir / "out/hand.png");
  ASSERT_EQ(whole.size(), size_t{40} * 30);
  viewer_support::Viewer viewer(dir / "home");
  ASSERT_TRUE(viewer.Open(dir / "out/again.cnf")) << viewer.failure();
  size_t equal = 0;
  ASSERT_TRUE(Shows(viewer, 40, 30, whole, equal, dir / "shot.rgb"))
      << "no place on the screen shows the set built again as the first";
  std::printf("GnomeKiss shows the set built again as the first: %zu of %zu pixels equal\n", equal,
              whole.size());
}
#endif

}  // namespace
