// --unpack and the PNG output of --to-gif, through the built command: each cel line's
// picture and SET.png held to the cels and palette files they came from, --trim's offsets,
// the list, the round trip through --set, and what is refused with nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "set_support.h"
#include "support.h"
#include "unpack_support.h"

using testing_support::Bytes;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;
using unpack_support::HandSet;
using unpack_support::Image;
using unpack_support::Rgba;

namespace fs = std::filesystem;

namespace {

#if defined(ZORAVEN_HAVE_SPNG)

// The bytes go into the string as they are, zero bytes and line ends included, so the exact
// comparisons below see what the command really wrote.
std::string Text(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

// A newline ends a line and does not start another: "a\nb\n" gives "a" and "b", with no empty
// string after them. The round trip below relies on this when it takes list.back() as the command
// line.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The picture of a cel line: the play area clear in warm.kcf's colour 0, the cel at its
// place, cut where it runs over.
Image Placed(const HandSet::Line& line) {
  // A clear pixel still carries a colour here, 30,40,50 with alpha 0, and it is part of what
  // Difference compares.
  const Rgba clear{30, 40, 50, 0};
  Image image{HandSet::kWidth, HandSet::kHeight,
              std::vector<Rgba>(size_t{HandSet::kWidth} * HandSet::kHeight, clear)};
  for (uint32_t y = 0; y < line.cel.height; ++y) {
    for (uint32_t x = 0; x < line.cel.width; ++x) {
      const uint32_t px = line.x + x;
      const uint32_t py = line.y + y;
      const Rgba c = line.cel.color(x, y);
      // A clear cel pixel leaves the background as it was. The two bounds do the cutting and also
      // keep the index right: without the check on px, column 40 of row 1 in the 40 x 30 area
      // would give 1 * 40 + 40 = 80, which is column 0 of row 2.
      if (c.a != 0 && px < HandSet::kWidth && py < HandSet::kHeight) {
        image.pixels[size_t{py} * HandSet::kWidth + px] = c;
      }
    }
  }
  return image;
}

// The first pixel where two pictures differ, or "" when they are the same.
std::string Difference(const Image& got, const Image& expected) {
  // Sizes come first because the loops below run over got's size and read both pictures at each
  // position.
  if (got.width != expected.width || got.height != expected.height) {
    return std::to_string(got.width) + " x " + std::to_string(got.height) + " instead of " +
           std::to_string(expected.width) + " x " + std::to_string(expected.height);
  }
  for (uint32_t y = 0; y < got.height; ++y) {
    for (uint32_t x = 0; x < got.width; ++x) {
      const Rgba& a = got.At(x, y);
      const Rgba& b = expected.At(x, y);
      // The scan goes row by row from the top left and stops at the first mismatch. Callers
      // compare the result with "", so a failing test prints that one pixel with both colours.
      if (!(a == b)) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(a.r) + "," + std::to_string(a.g) + "," + std::to_string(a.b) + "," +
               std::to_string(a.a) + " instead of " + std::to_string(b.r) + "," +
               std::to_string(b.g) + "," + std::to_string(b.b) + "," + std::to_string(b.a);
      }
    }
  }
  return "";
}

// Runs the whole check twice, each time in a directory of its own, with other_case off and on; the
// output, names and pixels expected are the same for both.
TEST(Unpack, EachCelLineBecomesAPictureAtItsPlaceAndSetZeroAsShown) {
  for (const bool other_case : {false, true}) {
    TempDir dir;
    HandSet hand;
    hand.blended = true;
    hand.other_case = other_case;
    hand.Write(dir.path());
    fs::create_directory(dir / "out");
    const auto run = RunZoraven({"--unpack", "hand.cnf", "-o", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "hand.cnf... out/skirt-2.png... out/ghost.png... out/hat-2.png... out/skirt.png... "
              "out/glow.png... out/hat.png... out/hand.png... out/hand-unpacked.txt... done.\n");
    // The full listing is compared, so a stray or leftover file in out fails the test as much as a
    // lacking one.
    EXPECT_EQ(ListDir(dir / "out"),
              (std::vector<std::string>{"ghost.png", "glow.png", "hand-unpacked.txt", "hand.png",
                                        "hat-2.png", "hat.png", "skirt-2.png", "skirt.png"}));
    // Every cel line is checked, including those of ghost.png and skirt-2.png, which the command
    // that rebuilds set 0 does not name. An untrimmed picture covers the whole play area, so its
    // place is in its pixels and it carries no offset.
    for (const HandSet::Line& line : hand.Lines()) {
      Image got;
      ASSERT_TRUE(unpack_support::ReadPng(dir / "out" / line.png, got)) << line.png;
      EXPECT_FALSE(got.has_offset) << line.png;
      EXPECT_EQ(Difference(got, Placed(line)), "") << line.png;
    }
    Image shown;
    ASSERT_TRUE(unpack_support::ReadPng(dir / "out/hand.png", shown));
    EXPECT_EQ(Difference(shown, hand.Shown()), "");

    const std::vector<std::string> list = TextLines(Text(dir / "out/hand-unpacked.txt"));
    // The comparison starts at the list's fourth line; the three before it are not checked here.
    const std::vector<std::string> made(list.begin() + 3, list.end());
    const std::string kRebuild =
        "; set 0 built again from its cels, the bottom one first: zoraven --set hand --background "
        "1e2832 hat-2.png skirt.png glow.png hat.png";
    // Rows are in configuration order, with tabs between the picture, its line number, its object,
    // its cel file and its x,y place. The whole set has no line of its own, so it gets dashes.
    EXPECT_EQ(made, (std::vector<std::string>{
                        "hand.png\t-\t-\t-\tset 0 as a viewer shows it",
                        "hat.png\t6\t#0\that.cel\t21,2",
                        "glow.png\t7\t#2\tglow.cel\t14,10",
                        "skirt.png\t8\t#1\tskirt.cel\t7,16",
                        "hat-2.png\t9\t#3\that.cel\t1,26",
                        "ghost.png\t10\t#4\tghost.cel\t3,3",
                        "skirt-2.png\t11\t#5\tskirt.cel\t30,1",
                        kRebuild,
                    }));
  }
}

TEST(Unpack, TrimmedPicturesAreTheCelsWithTheirPlaceInAnOffsetChunk) {
  TempDir dir;
  HandSet hand;
  hand.Write(dir.path());
  const auto run = RunZoraven({"--unpack", "hand.cnf", "--trim"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const HandSet::Line& line : hand.Lines()) {
    Image got;
    ASSERT_TRUE(unpack_support::ReadPng(dir / line.png, got)) << line.png;
    EXPECT_TRUE(got.has_offset) << line.png;
    EXPECT_EQ(got.x, line.x) << line.png;
    EXPECT_EQ(got.y, line.y) << line.png;
    // A trimmed picture has the cel's full size, even where Placed would cut it at the edge of the
    // play area.
    Image expected{line.cel.width, line.cel.height, {}};
    for (uint32_t y = 0; y < line.cel.height; ++y) {
      for (uint32_t x = 0; x < line.cel.width; ++x) {
        const Rgba c = line.cel.color(x, y);
        // Clear pixels are expected in colour 0 with alpha 0, just as in the untrimmed pictures,
        // whatever colour the cel gives them.
        expected.pixels.push_back(c.a == 0 ? Rgba{30, 40, 50, 0} : c);
      }
    }
    EXPECT_EQ(Difference(got, expected), "") << line.png;
  }
  // The whole set is the play area's picture, trimmed or not.
  Image shown;
  ASSERT_TRUE(unpack_support::ReadPng(dir / "hand.png", shown));
  EXPECT_EQ(Difference(shown, hand.Shown()), "");
}

TEST(Unpack, SetZeroBuiltAgainFromItsPicturesShowsTheSame) {
  TempDir dir;
  HandSet hand;
  hand.Write(dir.path());
  fs::create_directory(dir / "out");
  ASSERT_EQ(RunZoraven({"--unpack", "hand.cnf", "-o", "out"}, dir.path()).status, 0);
  // The list's last line is the command that builds set 0 again.
  const std::vector<std::string> list = TextLines(Text(dir / "out/hand-unpacked.txt"));
  // The search finds the program's name and the 8 skips "zoraven " itself, which leaves only the
  // arguments. Splitting at spaces is enough because no picture name here holds one.
  std::istringstream command(list.back().substr(list.back().find("zoraven ") + 8));
  std::vector<std::string> args;
  for (std::string arg; command >> arg;) args.push_back(arg);
  // The first two arguments are --set and the set's name, so this renames the new set, and the
  // files read below are again.cnf and again.kcf.
  args[1] = "again";
  // The command names its pictures without a directory, so it has to run where they were written.
  const auto rebuilt = RunZoraven(args, dir / "out");
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;

  const set_support::Configuration cnf =
      set_support::ParseConfiguration(Text(dir / "out/again.cnf"));
  std::string why;
  const set_support::Shown shown = set_support::ShowSet(dir / "out", cnf, why);
  ASSERT_EQ(why, "");
  const std::vector<set_support::Color> palette =
      set_support::ReadKissPalette(ReadFile(dir / "out/again.kcf"));
  ASSERT_FALSE(palette.empty());
  Image again{HandSet::kWidth, HandSet::kHeight, {}};
  for (uint32_t y = 0; y < HandSet::kHeight; ++y) {
    for (uint32_t x = 0; x < HandSet::kWidth; ++x) {
      const auto at = shown.find({x, y});
      // A position that no cel covers is absent from the map and shows the background, palette
      // entry 0. Alpha is 255 throughout, so the comparison also requires hand.png to be opaque
      // everywhere.
      const set_support::Color c = at == shown.end() ? palette[0] : at->second;
      again.pixels.push_back({c.r, c.g, c.b, 255});
    }
  }
  // The picture above is built with HandSet's own size, so Difference could not notice a wrong
  // play area in again.cnf; these two lines do.
  EXPECT_EQ(cnf.width, HandSet::kWidth);
  EXPECT_EQ(cnf.height, HandSet::kHeight);
  Image whole;
  ASSERT_TRUE(unpack_support::ReadPng(dir / "out/hand.png", whole));
  EXPECT_EQ(Difference(again, whole), "");
}

TEST(Unpack, RefusesWhatItCannotWriteAndWritesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const fs::path&)> prepare;
    std::string line;
  };
  // Several obstacles concern files that come late in the writing order: glow.png follows four
  // other pictures, and the list is last. A run that checked each file only when it reached it
  // would leave the earlier ones behind. The limit of 1199 is one less than the 40 * 30 = 1200
  // pixels of the play area.
  const std::vector<Case> cases = {
      {"a picture that exists",
       {"--unpack", "hand.cnf"},
       [](const fs::path& dir) {
         WriteFile(dir / "glow.png", {1, 2, 3});
       },
       "glow.png exists; give --force to replace it"},
      {"the list that exists",
       {"--unpack", "hand.cnf"},
       [](const fs::path& dir) { WriteFile(dir / "hand-unpacked.txt", {1}); },
       "hand-unpacked.txt exists; give --force to replace it"},
      {"a directory where a picture goes, even with --force",
       {"--unpack", "hand.cnf", "--force"},
       [](const fs::path& dir) { fs::create_directory(dir / "hand.png"); },
       "hand.png is a directory, not a regular file"},
      {"-o naming no directory",
       {"--unpack", "hand.cnf", "-o", "nowhere"},
       [](const fs::path&) {},
       "nowhere is not a directory"},
      {"a play area over --max-pixels",
       {"--unpack", "hand.cnf", "--max-pixels", "1199"},
       [](const fs::path&) {},
       "hand.cnf: a play area of 40 x 30 pixels is more than the 1199 that a picture may hold; "
       "--max-pixels N sets the limit (0: none)"},
      {"no configuration",
       {"--unpack", "gone.cnf"},
       [](const fs::path&) {},
       "Unable to read file gone.cnf"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HandSet().Write(dir.path());
    c.prepare(dir.path());
    // Taken after prepare, so that the obstacle itself counts as already there.
    const std::vector<std::string> before = ListDir(dir.path());
    // Only the first case has a glow.png; in the others this stays empty and the content check at
    // the end is passed over.
    const Bytes glow = fs::is_regular_file(dir / "glow.png") ? ReadFile(dir / "glow.png") : Bytes{};
    const auto run = RunZoraven(c.args, dir.path());
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.what << ": " << run.out;
    EXPECT_EQ(ListDir(dir.path()), before) << c.what;
    if (!glow.empty()) {
      EXPECT_EQ(ReadFile(dir / "glow.png"), glow) << c.what;
    }
  }
}

TEST(Unpack, ForceReplacesWhatAnEarlierRunMade) {
  TempDir dir;
  HandSet().Write(dir.path());
  ASSERT_EQ(RunZoraven({"--unpack", "hand.cnf"}, dir.path()).status, 0);
  // Three bytes that are no PNG show both results: the refused run must leave them, and the forced
  // run must put a readable picture in their place.
  WriteFile(dir / "hat.png", {1, 2, 3});
  ASSERT_EQ(RunZoraven({"--unpack", "hand.cnf"}, dir.path()).status, 1);
  EXPECT_EQ(ReadFile(dir / "hat.png"), (Bytes{1, 2, 3}));
  const auto forced = RunZoraven({"--unpack", "hand.cnf", "--force"}, dir.path());
  ASSERT_EQ(forced.status, 0) << forced.out;
  Image hat;
  ASSERT_TRUE(unpack_support::ReadPng(dir / "hat.png", hat));
  EXPECT_EQ(Difference(hat, Placed(HandSet().Lines()[0])), "");
}

// Each of the three faults hits a different stage: a file that is absent, a cel too short to
// parse, and a palette that cannot colour a cel. The exit status is 1 although the remaining
// pictures are written.
TEST(Unpack, ACelThatCannotBeReadIsLeftOutWithItsLineAndTheRestWritten) {
  TempDir dir;
  HandSet().Write(dir.path());
  fs::remove(dir / "ghost.cel");
  WriteFile(dir / "glow.cel", {'K', 'i', 'S', 'S', 0x20, 32});  // shorter than its header
  WriteFile(dir / "cool.kcf", {'n', 'o', 'n', 'e'});
  const auto run = RunZoraven({"--unpack", "hand.cnf"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("hand.cnf line 10: names ghost.cel, which is missing"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("hand.cnf line 7: glow.cel is shorter than a KiSS header; no picture "
                         "is made of it\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("hand.cnf line 8: skirt.cel cannot be coloured: cool.kcf is not a KiSS "
                         "palette file; no picture is made of it\n"),
            std::string::npos)
      << run.err;
  // Without -o the pictures land beside the set's own files. Both skirt pictures are gone with
  // cool.kcf, while the two of hat.cel remain, along with the whole set and the list.
  EXPECT_EQ(
      ListDir(dir.path()),
      (std::vector<std::string>{"cool.kcf", "glow.cel", "hand-unpacked.txt", "hand.cnf", "hand.png",
                                "hat-2.png", "hat.cel", "hat.png", "skirt.cel", "warm.kcf"}));
  // A cel that was left out keeps its row, with a dash for the picture and the reason at the end.
  // The rebuild command names only pictures that were made.
  const std::string list = Text(dir / "hand-unpacked.txt");
  EXPECT_NE(list.find("-\t10\t#4\tghost.cel\tnot made: missing\n"), std::string::npos) << list;
  EXPECT_NE(list.find("zoraven --set hand --background 1e2832 hat-2.png hat.png\n"),
            std::string::npos)
      << list;
}

TEST(ToGif, WritesAPngForAPngNameAndAGifForAGifName) {
  TempDir dir;
  HandSet().Write(dir.path());
  // hat.cel through warm.kcf: the screen reaches to its offset plus its size, colour 0 clear.
  const auto png = RunZoraven({"--to-gif", "hat", "warm", "-o", "hat.PNG"}, dir.path());
  ASSERT_EQ(png.status, 0) << png.out << png.err;
  EXPECT_EQ(png.out, "hat.cel... warm.kcf... hat.PNG... done.\n");
  HandSet::Line line = HandSet().Lines()[0];
  line.x = 1;
  line.y = 0;
  // The cel is 6 x 4 at offset 1,0, so the screen is 1 + 6 = 7 wide and 0 + 4 = 4 high.
  Image expected{7, 4, {}};
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      // Column 0 lies left of the cel. It is handled apart because x is unsigned and x - 1 would
      // wrap round there.
      const Rgba c = x == 0 ? Rgba{} : line.cel.color(x - 1, y);
      expected.pixels.push_back(c.a == 0 ? Rgba{30, 40, 50, 0} : c);
    }
  }
  Image got;
  ASSERT_TRUE(unpack_support::ReadPng(dir / "hat.PNG", got));
  EXPECT_EQ(Difference(got, expected), "");
  // A 32-bit cel keeps its alpha, the partial one too.
  HandSet partial;
  partial.blended = true;
  partial.Write(dir.path());
  // No palette is named, since a 32-bit cel holds its own colours. That is also why its clear
  // pixel below is 0,0,0,0 and not the 30,40,50 of warm.kcf.
  ASSERT_EQ(RunZoraven({"--to-gif", "glow", "-o", "glow.png"}, dir.path()).status, 0);
  ASSERT_TRUE(unpack_support::ReadPng(dir / "glow.png", got));
  ASSERT_EQ(got.width, 8u);
  EXPECT_EQ(got.At(3, 3), (Rgba{0xF0, 0xA0, 0x10, 0x80}));
  EXPECT_EQ(got.At(0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(got.At(2, 1), (Rgba{60, 30, 0x40, 255}));
  // NAME.gif is a GIF.
  ASSERT_EQ(RunZoraven({"--to-gif", "hat", "warm", "-o", "hat.gif"}, dir.path()).status, 0);
  const Bytes gif = ReadFile(dir / "hat.gif");
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
}

#endif

// Stands outside the libspng condition, so it holds for both builds. Only the last ending counts,
// as hat.gif.bak shows, and the status is 2, the one for a mistake in the command line, where a
// refusal over files gives 1.
TEST(ToGif, RefusesAnOutputOfAnyOtherEnding) {
  TempDir dir;
  HandSet().Write(dir.path());
  for (const char* name : {"hat", "hat.jpg", "hat.gif.bak", "hat.bmp"}) {
    const auto run = RunZoraven({"--to-gif", "hat", "warm", "-o", name}, dir.path());
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_NE(run.err.find("zoraven: -o writes a GIF or a PNG by its ending: give NAME.gif or "
                           "NAME.png\n"),
              std::string::npos)
        << name << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

// The directory is empty and none of the named files exists, so the mistake must be reported
// before any of them is opened. The error text is compared whole: one line there, with the usage
// on standard output.
TEST(Unpack, OptionsThatDoNotGoWithItAreAMistake) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  for (const Case& c : {
           Case{{"--unpack", "a.cnf", "b"},
                "--unpack SET.cnf takes no other name; -o names the directory of the pictures"},
           Case{{"--unpack", "a.cnf", "--set", "x"},
                "--unpack turns a set into pictures; --set and --to-gif go alone"},
           Case{{"--unpack", "a.cnf", "--to-gif"},
                "--unpack turns a set into pictures; --set and --to-gif go alone"},
           Case{{"--unpack", "a.cnf", "-z"},
                "--unpack keeps the set's colours and places; /t, -z and -p have no use with it"},
           Case{{"--unpack", "a.cnf", "/t"},
                "--unpack keeps the set's colours and places; /t, -z and -p have no use with it"},
           Case{{"--trim", "a.gif"}, "--trim goes with --unpack"},
           Case{{"-o", "x.gif", "a.gif"}, "-o and --force go with --to-gif or --unpack"},
       }) {
    TempDir dir;
    const auto run = RunZoraven(c.args, dir.path());
    EXPECT_EQ(run.status, 2) << c.line;
    EXPECT_EQ(run.err, std::string("zoraven: ") + c.line + "\n");
    EXPECT_EQ(run.out, testing_support::kUsage);
  }
}

// The arguments are valid in both runs, so the status is 1 and the line goes to standard output,
// unlike the option mistakes above.
TEST(Unpack, WithoutLibspngIsRefusedWithALineThatSaysSo) {
#if defined(ZORAVEN_HAVE_SPNG)
  GTEST_SKIP() << "this build writes PNG through libspng";
#else
  TempDir dir;
  HandSet().Write(dir.path());
  const auto run = RunZoraven({"--unpack", "hand.cnf"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "--unpack writes PNG pictures, but this build writes no PNG: it was built without "
            "libspng\n");
  const auto png = RunZoraven({"--to-gif", "hat", "warm", "-o", "hat.png"}, dir.path());
  EXPECT_EQ(png.status, 1);
  EXPECT_EQ(png.out,
            "hat.png is a PNG, but this build writes no PNG: it was built without libspng\n");
  EXPECT_FALSE(fs::exists(dir / "hand.png"));
  EXPECT_FALSE(fs::exists(dir / "hat.png"));
#endif
}

}  // namespace
