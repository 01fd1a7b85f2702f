// Animated GIFs in --set: every frame the set's FKiSS lines show, played by the tests' own
// FKiSS runner, held to Pillow's composition of the GIF's frames (tests/data/anim/, made by
// make_animation_fixtures.py); --frames; several animations in one set; the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "set_support.h"
#include "support.h"

using set_support::Color;
using set_support::Configuration;
using set_support::Layer;
using set_support::Played;
using set_support::Shown;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(ZORAVEN_TEST_DATA) / "anim";

// Pillow's reading of a GIF: every frame as it shows it, and its duration.
struct PillowFrames {
  uint32_t width = 0, height = 0;
  std::string loop;            // "none" or the count
  std::vector<Shown> frames;   // the places of alpha above 0
  std::vector<int> durations;  // milliseconds, as Pillow gives them
};

PillowFrames ReadPillowFrames(const fs::path& path) {
  PillowFrames pillow;
  std::ifstream in(path);
  std::string word;
  size_t count = 0;
  in >> word >> count >> word >> pillow.width >> pillow.height >> word >> pillow.loop;
  for (size_t n = 0; n < count; ++n) {
    size_t number = 0;
    int duration = 0;
    in >> word >> number >> word >> duration;
    pillow.durations.push_back(duration);
    Shown& shown = pillow.frames.emplace_back();
    for (uint32_t y = 0; y < pillow.height; ++y) {
      for (uint32_t x = 0; x < pillow.width; ++x) {
        in >> word;
        const unsigned long rgba = std::stoul(word, nullptr, 16);
        if ((rgba & 0xFF) == 0) continue;
        shown[{x, y}] = Color{static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
                              static_cast<uint8_t>(rgba >> 8)};
      }
    }
  }
  return pillow;
}

Configuration ReadConfiguration(const fs::path& path) {
  const auto text = ReadFile(path);
  return set_support::ParseConfiguration(std::string(text.begin(), text.end()));
}

std::string Describe(const std::set<std::string>& mapped) {
  std::string text;
  for (const std::string& cel : mapped) text += cel + " ";
  return text;
}

struct AnimationCase {
  const char* name;
  size_t cels;             // distinct frames that show something
  size_t plays;            // 0: for ever
  bool truecolor = false;  // with --truecolor: every frame a 32-bit cel
};

class AnimatedGif : public ::testing::TestWithParam<AnimationCase> {};

// Each state the FKiSS lines show is one of Pillow's frames, in order, for as long as the
// GIF says (0 and 10 ms as 100 ms), over two loops, or the plays the loop count asks for
// and then stopped on the last frame. Frames alike share a cel, and every cel is of one
// object.
TEST_P(AnimatedGif, ShowsPillowsFramesInTurn) {
  const AnimationCase& c = GetParam();
  const std::string name = c.name;
  const PillowFrames pillow = ReadPillowFrames(kFixtures / (name + ".frames"));
  ASSERT_GE(pillow.frames.size(), 2u);
  TempDir dir;
  fs::copy_file(kFixtures / (name + ".gif"), dir / (name + ".gif"));
  std::vector<std::string> args = {"--set", name, name + ".gif"};
  if (c.truecolor) args.insert(args.begin() + 2, "--truecolor");
  const auto result = RunZoraven(args, dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  const Configuration cnf = ReadConfiguration(dir / (name + ".cnf"));
  EXPECT_TRUE(cnf.unread.empty()) << cnf.unread.front();
  ASSERT_EQ(cnf.cels.size(), c.cels);
  for (const auto& cel : cnf.cels) {
    EXPECT_EQ(cel.object, 0) << cel.file;
    EXPECT_EQ(ReadFile(dir / cel.file).at(5) == 32, c.truecolor) << cel.file;
  }
  ASSERT_EQ(cnf.places.at(0).size(), 1u);
  EXPECT_EQ(std::make_pair(cnf.width, cnf.height), std::make_pair(pillow.width, pillow.height));

  // The loop count as Pillow reads it: none plays once, N repeats N times after the first.
  EXPECT_EQ(c.plays,
            pillow.loop == "none" ? 1 : (pillow.loop == "0" ? 0 : std::stoul(pillow.loop) + 1));
  const size_t frames = pillow.frames.size();
  const size_t steps = c.plays == 0 ? 2 * frames + 1 : c.plays * frames;
  const Played played = set_support::PlayFKiSS(cnf, c.plays == 0 ? steps : steps + 1);
  EXPECT_EQ(played.why, "");
  ASSERT_EQ(played.mapped.size(), steps);
  EXPECT_EQ(played.stopped, c.plays != 0);
  for (size_t step = 0; step < steps; ++step) {
    const size_t frame = step % frames;
    std::string why;
    const Shown shown = set_support::ShowSet(dir.path(), cnf, why, &played.mapped[step]);
    EXPECT_EQ(why, "");
    EXPECT_EQ(shown, pillow.frames[frame])
        << "step " << step << " shows " << Describe(played.mapped[step]) << "for frame " << frame;
    if (step + 1 < steps) {
      const int duration = pillow.durations[frame];
      EXPECT_EQ(played.held[step], duration <= 10 ? 100 : duration) << "step " << step;
    }
    for (size_t other = 0; other < frames; ++other) {
      EXPECT_EQ(pillow.frames[frame] == pillow.frames[other],
                played.mapped[step] == played.mapped[other])
          << "frames " << frame << " and " << other;
    }
  }
}

// keep: disposal 0 and 1 over three frames, looping for ever; restore: disposal 2, shown
// once without a looping extension; previous: disposal 3, two repeats; blink: four frames of
// two cels, delays 0 and 1; sparkle: two frames of nothing; tables: local colour tables and
// an opaque frame, one repeat; turn: the viewer's, an empty frame among disposal 2 and 3;
// with --truecolor, the composed frames as 32-bit cels.
const AnimationCase kAnimationCases[] = {
    {"keep", 3, 0},  {"restore", 3, 1},    {"previous", 4, 3},
    {"blink", 2, 0}, {"sparkle", 2, 0},    {"tables", 3, 2},
    {"turn", 3, 0},  {"turn", 3, 0, true}, {"tables", 3, 2, true},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, AnimatedGif, ::testing::ValuesIn(kAnimationCases),
                         [](const auto& info) {
                           return std::string(info.param.name) +
                                  (info.param.truecolor ? "TrueColor" : "");
                         });

// Two images without delays or looping: layers unless --frames=animate.
const std::vector<Layer> kStill = {
    {0,
     0,
     6,
     4,
     {{0, 0, 0}, {200, 10, 10}},
     0,
     [](uint32_t x, uint32_t) { return uint8_t{x < 3}; }},
    {2, 1, 3, 3, {{0, 0, 0}, {10, 10, 200}}, 0, [](uint32_t, uint32_t) { return uint8_t{1}; }},
};

struct FramesCase {
  const char* name;
  std::string gif;  // a fixture, or "" for kStill
  std::vector<std::string> options;
  bool animated;
};

class FramesOption : public ::testing::TestWithParam<FramesCase> {};

// An animation is one object and FKiSS lines; layers are an object each and none, as before.
TEST_P(FramesOption, ChoosesAnimationOrLayers) {
  const FramesCase& c = GetParam();
  TempDir dir;
  if (c.gif.empty()) {
    ASSERT_TRUE(set_support::WriteGif(dir / "pic.gif", 6, 4, kStill));
  } else {
    fs::copy_file(kFixtures / (c.gif + ".gif"), dir / "pic.gif");
  }
  std::vector<std::string> args = {"--set", "pic"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.emplace_back("pic.gif");
  const auto result = RunZoraven(args, dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const Configuration cnf = ReadConfiguration(dir / "pic.cnf");
  std::set<int> objects;
  for (const auto& cel : cnf.cels) objects.insert(cel.object);
  EXPECT_EQ(objects.size(), c.animated ? 1u : cnf.cels.size());
  EXPECT_EQ(cnf.events.empty(), !c.animated);
  EXPECT_EQ(cnf.places.at(0).size(), objects.size());
  if (!c.animated) {
    EXPECT_EQ(cnf.comments.size(), 1u);
  }
  if (!c.animated || !c.gif.empty()) return;
  // Without delays or a looping extension, forced: shown once at 100 ms a frame.
  const Played played = set_support::PlayFKiSS(cnf, 10);
  EXPECT_TRUE(played.stopped);
  EXPECT_EQ(played.mapped.back(), std::set<std::string>{cnf.cels.front().file});
}

const FramesCase kFramesCases[] = {
    {"StillGifIsLayers", "", {}, false},
    {"StillGifAnimatedWhenAsked", "", {"--frames=animate"}, true},
    {"AnimatedGifIsAnimation", "keep", {}, true},
    {"AnimatedGifAsLayersWhenAsked", "keep", {"--frames=layers"}, false},
};
INSTANTIATE_TEST_SUITE_P(Choices, FramesOption, ::testing::ValuesIn(kFramesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The alarms and actions of `cnf`'s event `name`, with every alarm number moved by `shift`.
std::vector<std::string> Shifted(const Configuration& cnf, const std::string& name, long shift) {
  for (const auto& event : cnf.events) {
    if (event.name != name) continue;
    std::vector<std::string> actions;
    for (const std::string& action : event.actions) {
      if (action.rfind("timer(", 0) != 0) {
        actions.push_back(action);
        continue;
      }
      const size_t comma = action.find(',');
      actions.push_back("timer(" + std::to_string(std::stol(action.substr(6)) + shift) +
                        action.substr(comma));
    }
    return actions;
  }
  return {"no event " + name};
}

// Two animations and a still picture: an object each, and the second animation's alarms
// follow the first's, each alarm doing what it does in a set of its own.
TEST(AnimatedSet, EachAnimationTakesAlarmsOfItsOwn) {
  TempDir dir;
  for (const char* name : {"keep", "blink"}) {
    fs::copy_file(kFixtures / (std::string(name) + ".gif"), dir / (std::string(name) + ".gif"));
    const auto alone = RunZoraven({"--set", std::string(name) + "-alone", name}, dir.path());
    ASSERT_EQ(alone.status, 0) << alone.out;
  }
  ASSERT_TRUE(set_support::WriteGif(dir / "still.gif", 12, 8, {kStill[0]}));
  const auto result = RunZoraven({"--set", "both", "keep", "still", "blink"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const Configuration both = ReadConfiguration(dir / "both.cnf");
  EXPECT_TRUE(both.unread.empty());
  std::vector<std::pair<int, std::string>> listed;
  for (const auto& cel : both.cels) listed.emplace_back(cel.object, cel.file);
  EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{{0, "blink-2.cel"},
                                                              {0, "blink.cel"},
                                                              {1, "still.cel"},
                                                              {2, "keep-3.cel"},
                                                              {2, "keep-2.cel"},
                                                              {2, "keep.cel"}}));
  EXPECT_EQ(both.places.at(0).size(), 3u);
  const Configuration keep = ReadConfiguration(dir / "keep-alone.cnf");
  const Configuration blink = ReadConfiguration(dir / "blink-alone.cnf");
  ASSERT_EQ(both.events.size(), 1 + keep.events.size() - 1 + blink.events.size() - 1);
  for (long alarm = 0; alarm < 3; ++alarm) {
    const std::string name = "alarm(" + std::to_string(alarm) + ")";
    EXPECT_EQ(Shifted(both, name, 0), Shifted(keep, name, 0)) << name;
  }
  for (long alarm = 0; alarm < 4; ++alarm) {
    EXPECT_EQ(Shifted(both, "alarm(" + std::to_string(alarm + 3) + ")", 0),
              Shifted(blink, "alarm(" + std::to_string(alarm) + ")", 3))
        << alarm;
  }
  std::vector<std::string> start = Shifted(keep, "initialize()", 0);
  for (const std::string& action : Shifted(blink, "initialize()", 3)) start.push_back(action);
  EXPECT_EQ(Shifted(both, "initialize()", 0), start);
}

// A set whose animations take more alarms than FKiSS 1 has is written with them all and a
// warning; so is an animation whose repeats would take more alarms than it may have, which
// then loops for ever.
TEST(AnimatedSet, WarnsOfAlarmsPastFKiSS1AndOfRepeatsPastCounting) {
  TempDir dir;
  std::vector<std::string> args = {"--set", "many"};
  for (int n = 1; n <= 7; ++n) {  // 11 alarms each: 77 in all
    const std::string name = std::string("p").append(std::to_string(n)).append(".gif");
    fs::copy_file(kFixtures / "previous.gif", dir / name);
    args.push_back(name);
  }
  auto result = RunZoraven(args, dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err,
            "zoraven: warning: the set's animations take alarms 0 to 76; viewers of FKiSS 1 alone "
            "run alarms 0 to 63\n");
  const Configuration many = ReadConfiguration(dir / "many.cnf");
  for (int alarm = 0; alarm < 78; ++alarm) {
    const std::string name = "alarm(" + std::to_string(alarm) + ")";
    EXPECT_EQ(std::count_if(many.events.begin(), many.events.end(),
                            [&](const auto& event) { return event.name == name; }),
              alarm < 77 ? 1 : 0)
        << name;
  }

  ASSERT_TRUE(set_support::WriteGif(dir / "long.gif", 6, 4, kStill, 600));  // 1202 steps
  result = RunZoraven({"--set", "long", "long.gif"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err,
            "zoraven: warning: long.gif repeats 600 times, more than its alarms can count; it "
            "loops for ever\n");
  const Played played = set_support::PlayFKiSS(ReadConfiguration(dir / "long.cnf"), 10);
  EXPECT_FALSE(played.stopped);
  EXPECT_EQ(played.mapped.size(), 10u);
}

// Beside a 40 x 30 body, an animation whose frames fill a small screen of their own has no
// place and is laid out beside the body; one whose frames sit on a larger screen keeps its
// place there, as a GIF's layers do.
TEST(AnimatedSet, FramesOnALargerScreenKeepTheirPlace) {
  struct Case {
    uint16_t x, y, screen_width, screen_height;  // the frames' place and the GIF's screen
    std::pair<int, int> object;                  // the animation's object's place
    uint32_t xoff, yoff;                         // its first cel's offsets
    uint32_t width;                              // the play area's
  };
  const Case cases[] = {{0, 0, 6, 4, {44, 0}, 0, 0, 49}, {5, 5, 20, 15, {0, 0}, 5, 5, 40}};
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(set_support::WriteGif(
        dir / "body.gif", 40, 30,
        {{0, 0, 40, 30, {{0, 0, 0}, {10, 200, 10}}, 0, [](uint32_t, uint32_t) {
            return uint8_t{1};
          }}}));
    std::vector<Layer> frames = kStill;
    for (Layer& frame : frames) {
      frame.x = static_cast<uint16_t>(frame.x + c.x);
      frame.y = static_cast<uint16_t>(frame.y + c.y);
    }
    ASSERT_TRUE(set_support::WriteGif(dir / "eye.gif", c.screen_width, c.screen_height, frames, 0));
    const auto result = RunZoraven({"--set", "doll", "body", "eye"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Configuration cnf = ReadConfiguration(dir / "doll.cnf");
    ASSERT_EQ(cnf.cels.size(), 3u);
    EXPECT_EQ(cnf.cels[0].object, cnf.cels[1].object);
    EXPECT_EQ(cnf.places.at(0).at(cnf.cels[1].object), c.object) << c.x;
    const auto eye = set_support::ReadKissCel(ReadFile(dir / "eye.cel"));
    ASSERT_TRUE(eye.has_value());
    EXPECT_EQ(std::make_pair(eye->xoff, eye->yoff), std::make_pair(c.xoff, c.yoff)) << c.x;
    EXPECT_EQ(cnf.width, c.width) << c.x;
  }
}

// The refusals name the picture, and nothing is written.
TEST(AnimatedSet, RefusesFramesItCannotCompose) {
  struct Refusal {
    const char* name;
    std::vector<Layer> frames;
    std::string out;
  };
  // Two frames of 200 colours each, none shared: 400 colours in one composed frame.
  const auto many = [](uint8_t green) {
    Layer layer{0,
                0,
                20,
                10,
                {},
                -1,
                [](uint32_t x, uint32_t y) {
                  return static_cast<uint8_t>(y * 20 + x); }};
    for (int n = 0; n < 200; ++n) layer.colors.push_back({static_cast<uint8_t>(n), green, 7});
    return layer;
  };
  const Layer nothing{
      0, 0, 4, 4, {{0, 0, 0}, {9, 9, 9}}, 0, [](uint32_t, uint32_t) {
                        return uint8_t{0}; }};
  const std::vector<Refusal> refusals = {
      {"colours",
       {many(1), many(2)},
       "pic.gif... pic.gif: its frames hold more than the 255 colours that one composed frame "
       "holds beside the transparent one; --frames=layers makes a cel of each image instead\n"},
      {"empty", {nothing, nothing}, "pic.gif... pic.gif has no visible pixels in any frame\n"},
  };
  for (const Refusal& refusal : refusals) {
    TempDir dir;
    ASSERT_TRUE(set_support::WriteGif(dir / "pic.gif", 20, 10, refusal.frames));
    const auto result = RunZoraven({"--set", "pic", "--frames=animate", "pic.gif"}, dir.path());
    EXPECT_EQ(result.status, 1) << refusal.name;
    EXPECT_EQ(result.out, refusal.out) << refusal.name;
    EXPECT_EQ(testing_support::ListDir(dir.path()), std::vector<std::string>{"pic.gif"});
  }
}

}  // namespace
