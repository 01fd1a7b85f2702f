// --set through the built zoraven: sets of GIFs and PNGs read back with a configuration
// parser and cel reader of the tests' own and held to the pictures composed at their
// places; the refusals that leave nothing written; and the single-file run's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "set_support.h"
#include "support.h"

using set_support::Color;
using set_support::Doll;
using set_support::kBlack;
using set_support::kBlue;
using set_support::kGreen;
using set_support::kMagenta;
using set_support::kSkin;
using set_support::kWhite;
using set_support::kYellow;
using set_support::Layer;
using set_support::Shown;
using testing_support::Bytes;
using testing_support::kAddressSanitizer;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

#if defined(ZORAVEN_HAVE_SPNG)
// The PNG rows of kSetCases depend on this: SetRun skips a case whose needs_png is set when the
// value is false, before any file is made.
constexpr bool kPNG = true;
#else
constexpr bool kPNG = false;
#endif

// A picture of `count` colours, a pixel each, beside a transparent colour 0.
Layer ManyColors(int count, uint8_t blue) {
  // The places after the colours matter to every reader of the layer: 0 marks colour 0
  // transparent, where -1 would mark none, and the null index function is filled in below.
  Layer layer{0, 0, 16, 16, {}, 0, nullptr};
  layer.colors.push_back(kBlack);
  // The table gets all 256 entries whatever `count` is; only the pixels decide how many are used.
  // The red channel is n itself, so no two of these entries are equal, and a different `blue`
  // keeps the entries of two pictures apart.
  for (int n = 1; n < 256; ++n) {
    layer.colors.push_back({static_cast<uint8_t>(n), static_cast<uint8_t>(n / 3), blue});
  }
  layer.index = [count](uint32_t x, uint32_t y) {
    // n numbers the pixels from 1 to 256. With a count of 20, row 0 takes colours 1 to 16, the
    // first four pixels of row 1 take 17 to 20, and the rest fall to the transparent 0. A count
    // above 255 would not fit the uint8_t returned.
    const uint32_t n = y * 16 + x + 1;
    return static_cast<uint8_t>(n <= static_cast<uint32_t>(count) ? n : 0);
  };
  return layer;
}

struct SetCase {
  const char* name;
  bool needs_png;
  std::function<void(const fs::path&)> make;  // the pictures and other files before the run
  std::vector<std::string> args;
  int status;
  std::vector<std::string> made;  // what the run adds to the directory
  std::string out;                // the console line, "" to leave it unchecked
  std::string err;                // a text standard error must hold, "" for nothing at all
  Shown shown;                    // what the set shows, when it is made
  std::vector<std::string> true_color = {};  // the cels written at 32 bits, the others palette cels
  int bound = 0;  // the most a shown pixel may be off its picture's colour, summed over R, G, B
  std::map<std::string, int> palette_of = {};  // each palette cel's palette file when not all 0
  Color background = kWhite;                   // colour 0 of the palette files written
  size_t err_lines = SIZE_MAX;                 // the most lines standard error may hold
};

void MakeDoll(const fs::path& dir) {
  ASSERT_TRUE(Doll().Write(dir));
}

// Three images that together need a screen of 20 by 25. The first is opaque, so its black at index
// 0 shows. The second is a checkerboard of 6 by 4 at 12,5 whose magenta is transparent, which
// leaves 12 blue pixels. The third is yellow at 3,20 with its middle column transparent, and
// reaches down to row 24.
const std::vector<Layer> kAnimation = {
    {0, 0, 8, 6, {kBlack, kSkin}, -1, [](uint32_t x, uint32_t) { return uint8_t{x < 4}; }},
    {12,
     5,
     6,
     4,
     {kBlack, kBlue, kMagenta},
     2,
     [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) % 2 == 0 ? 1 : 2); }},
    {3, 20, 5, 5, {kGreen, kYellow}, 0, [](uint32_t x, uint32_t) { return uint8_t{x != 2}; }},
};

// Called while kSetCases is being initialised, and objects of one source file are initialised in
// the order they are defined, so kAnimation has to stay above that table.
Shown AnimationShown() {
  Shown shown;
  set_support::PaintGif(shown, kAnimation);
  return shown;
}

// ManyColors at `x` on its screen.
Layer ManyAt(int count, uint8_t blue, uint16_t x) {
  Layer layer = ManyColors(count, blue);
  layer.x = x;
  return layer;
}

// Three pictures of 200, 200 and 50 colours: the first and the third share theirs.
const std::vector<std::vector<Layer>> kCrowd = {
    {ManyAt(200, 1, 0)}, {ManyAt(200, 2, 16)}, {ManyAt(50, 1, 0)}};

void MakeCrowd(const fs::path& dir) {
  for (size_t i = 0; i < kCrowd.size(); ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".gif";
    ASSERT_TRUE(set_support::WriteGif(dir / name, 32, 16, kCrowd[i]));
  }
}

Shown CrowdShown() {
  Shown shown;
  for (const auto& picture : kCrowd) set_support::PaintGif(shown, picture);
  return shown;
}

// A 16 x 16 true-colour PNG of 256 opaque colours, one a pixel.
Color RainbowColor(uint32_t x, uint32_t y) {
  const uint32_t n = y * 16 + x;
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n), static_cast<uint8_t>(n * 7)};
}

bool WriteRainbow(const fs::path& path) {
#if defined(ZORAVEN_HAVE_SPNG)
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const Color c = RainbowColor(x, y);
      rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
    }
  }
  return set_support::WritePng(path, 16, 16, {}, {}, rgba);
#else
  (void)path;
  return false;
#endif
}

// A 20 x 20 true-colour PNG of `color(x, y)`, opaque; 400 colours where each pixel differs.
// `alpha(x, y)` gives each pixel's alpha where it is given.
bool WriteTrueColor(const fs::path& path, const std::function<Color(uint32_t, uint32_t)>& color,
                    const std::function<uint8_t(uint32_t, uint32_t)>& alpha = {}) {
#if defined(ZORAVEN_HAVE_SPNG)
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      const Color c = color(x, y);
      rgba.insert(rgba.end(), {c.r, c.g, c.b, alpha ? alpha(x, y) : uint8_t{255}});
    }
  }
  return set_support::WritePng(path, 20, 20, {}, {}, rgba);
#else
  (void)path;
  (void)color;
  (void)alpha;
  return false;
#endif
}

Shown TrueColorShown(const std::function<Color(uint32_t, uint32_t)>& color) {
  Shown shown;
  set_support::Paint(
      shown, 0, 0, 20, 20, [](uint32_t, uint32_t) { return false; }, color);
  return shown;
}

// A smooth ramp of 400 colours.
[[maybe_unused]] Color Ramp(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 12), 128};
}

// Four flat colours, each pixel moved off its colour by up to 3 in each channel: 400 colours
// that each lie nearest one of the four.
const Color kQuarters[] = {kSkin, kBlue, kGreen, kYellow};
Color Jittered(uint32_t x, uint32_t y) {
  const Color base = kQuarters[(y / 10) * 2 + x / 10];
  const auto off = [](uint8_t c, uint32_t n) {
    return static_cast<uint8_t>(c + static_cast<int>(n % 7) - 3);
  };
  return {off(base.r, x * 20 + y), off(base.g, (x * 20 + y) / 7), off(base.b, (x * 20 + y) / 49)};
}

[[maybe_unused]] Shown RainbowShown() {
  Shown shown;
  set_support::Paint(
      shown, 0, 0, 16, 16, [](uint32_t, uint32_t) { return false; }, RainbowColor);
  return shown;
}

Shown ManyShown() {
  Shown shown;
  set_support::PaintGif(shown, {ManyColors(20, 9)});
  return shown;
}

// A palette file of 16 colours, the given ones first.
Bytes KissPaletteFile(const std::vector<Color>& colors) {
  Bytes kcf(32 + 16 * 3, 0);
  const uint8_t header[] = {'K', 'i', 'S', 'S', 0x10, 24, 0, 0, 16, 0, 1, 0};
  std::copy(std::begin(header), std::end(header), kcf.begin());
  for (size_t n = 0; n < colors.size(); ++n) {
    kcf[32 + 3 * n] = colors[n].r;
    kcf[32 + 3 * n + 1] = colors[n].g;
    kcf[32 + 3 * n + 2] = colors[n].b;
  }
  return kcf;
}

using set_support::Rgba;

// soft.png, 24 x 20: a red disc round a blue square on alpha 0, its edge anti-aliased, the
// alpha falling from 255 to 0 over three pixels, so that it holds opaque, nearly opaque,
// soft and clear pixels.
constexpr uint32_t kSoftWidth = 24;
constexpr uint32_t kSoftHeight = 20;
const Color kRed{200, 40, 60};

Rgba SoftPixel(uint32_t x, uint32_t y) {
  if (x >= 9 && x < 15 && y >= 7 && y < 13) return {kBlue, 255};
  const double d = std::hypot(x + 0.5 - 12.0, y + 0.5 - 10.0);
  const double a = std::clamp((9.0 - d) / 3.0, 0.0, 1.0);
  return {kRed, static_cast<uint8_t>(std::lround(a * 255))};
}

// gradient.png, 24 x 16, opaque: 384 colours, more than a palette holds.
Rgba GradientPixel(uint32_t x, uint32_t y) {
  return {{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 15), 100}, 255};
}

void WriteRgbaPng(const fs::path& path, uint32_t width, uint32_t height,
                  const std::function<Rgba(uint32_t, uint32_t)>& pixel) {
#if defined(ZORAVEN_HAVE_SPNG)
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      rgba.insert(rgba.end(), {p.color.r, p.color.g, p.color.b, p.alpha});
    }
  }
  ASSERT_TRUE(set_support::WritePng(path, width, height, {}, {}, rgba));
#else
  (void)path, (void)width, (void)height, (void)pixel;
#endif
}

void MakeSoft(const fs::path& dir) {
  WriteRgbaPng(dir / "soft.png", kSoftWidth, kSoftHeight, SoftPixel);
}

void MakeTrueColorDoll(const fs::path& dir) {
  ASSERT_TRUE(set_support::WriteGif(dir / "body.gif", 40, 30, {Doll().body}));
  ASSERT_TRUE(set_support::WriteGif(dir / "shirt.gif", 40, 30, {Doll().shirt}));
  MakeSoft(dir);
  WriteRgbaPng(dir / "gradient.png", 24, 16, GradientPixel);
}

// The soft drawing as a palette cel shows it: the pixels of alpha at least `threshold`, the
// soft ones (below 248) blended over `matte` when one is given.
Shown SoftCut(uint8_t threshold, const Color* matte = nullptr) {
  Shown shown;
  for (uint32_t y = 0; y < kSoftHeight; ++y) {
    for (uint32_t x = 0; x < kSoftWidth; ++x) {
      const Rgba p = SoftPixel(x, y);
      if (p.alpha < threshold) continue;
      shown[{x, y}] = matte != nullptr && p.alpha < 248
                          ? set_support::Blend(p.color, p.alpha, *matte)
                          : p.color;
    }
  }
  return shown;
}

// The line on soft.png's soft pixels, counted from the drawing.
std::string SoftLine(uint8_t threshold, const std::string& shown_as) {
  size_t cut = 0;
  size_t kept = 0;
  for (uint32_t y = 0; y < kSoftHeight; ++y) {
    for (uint32_t x = 0; x < kSoftWidth; ++x) {
      const uint8_t alpha = SoftPixel(x, y).alpha;
      if (alpha == 0 || alpha >= 248) continue;
      ++(alpha < threshold ? cut : kept);
    }
  }
  return "zoraven: soft.png: " + std::to_string(cut + kept) +
         " soft pixels (alpha 1 to 247): " + std::to_string(cut) + " below alpha " +
         std::to_string(threshold) + " made transparent, " + std::to_string(kept) +
         " at or above it " + shown_as + "; --truecolor keeps them soft\n";
}

// Every picture of the true-colour doll drawn whole over colour 0 of the set, the play
// area's colour (white without --background).
Shown TrueColorShown(bool shirt, Color background) {
  Shown shown;
  std::vector<Layer> gifs = {Doll().body};
  if (shirt) gifs.push_back(Doll().shirt);
  set_support::PaintGif(shown, gifs);
  set_support::PaintRgba(shown, 0, 0, kSoftWidth, kSoftHeight, SoftPixel, background);
  set_support::PaintRgba(shown, 0, 0, 24, 16, GradientPixel, background);
  return shown;
}

const Color kWhiteMatte = kWhite;

const std::vector<SetCase> kSetCases = {
    {"FourPicturesOfTwoKinds",
     true,
     MakeDoll,
     {"--set", "doll", "body", "shirt.gif", "skirt.png", "hat"},
     0,
     {"body.cel", "doll.cnf", "doll.kcf", "hat.cel", "shirt.cel", "skirt.cel"},
     "body.gif... shirt.gif... skirt.png... hat.png... body.cel... shirt.cel... skirt.cel... "
     "hat.cel... doll.kcf... doll.cnf... done.\n",
     "",
     Doll().Composed()},
    {"EachImageOfAGifAtItsPlace",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
     },
     {"--set", "sub/anim", "anim.gif"},
     0,
     {"sub/anim-2.cel", "sub/anim-3.cel", "sub/anim.cel", "sub/anim.cnf", "sub/anim.kcf"},
     "anim.gif... sub/anim.cel... sub/anim-2.cel... sub/anim-3.cel... sub/anim.kcf... "
     "sub/anim.cnf... done.\n",
     "",
     AnimationShown()},
    {"TwentyColoursGiveEightBits",
     false,
     [](const fs::path& dir) {
       // Twenty colours are more than the 15 that a 16-colour palette has beside colour 0, so the
       // test expects 256 entries. The arguments also give the set's name with its .cnf and the
       // picture's without its .gif.
       ASSERT_TRUE(set_support::WriteGif(dir / "m.gif", 16, 16, {ManyColors(20, 9)}));
     },
     {"--set", "m.cnf", "m"},
     0,
     {"m.cel", "m.cnf", "m.kcf"},
     "",
     "",
     ManyShown()},
    // The play area holds an image that a GIF places past the screen it declares.
    {"AnImagePastItsScreenWidensThePlayArea",
     false,
     [](const fs::path& dir) {
       // The screen is declared as 10 by 10, but the image of 6 by 4 lies at 12,5. Its last blue
       // column is 17 and its last blue row 8, so the configuration must give at least 18 by 9.
       ASSERT_TRUE(set_support::WriteGif(dir / "out.gif", 10, 10, {kAnimation[1]}));
     },
     {"--set", "out", "out"},
     0,
     {"out.cel", "out.cnf", "out.kcf"},
     "",
     "",
     [] {
       Shown shown;
       set_support::PaintGif(shown, {kAnimation[1]});
       return shown;
     }()},
    // 400 colours do not fit one palette file; a and c share one, b has its own: all exact.
    {"PicturesThatDoNotFitOnePaletteFileGetAFileEachGroup",
     false,
     MakeCrowd,
     {"--set", "s", "a", "b", "c"},
     0,
     {"a.cel", "b.cel", "c.cel", "s-2.kcf", "s.cnf", "s.kcf"},
     "a.gif... b.gif... c.gif... a.cel... b.cel... c.cel... s.kcf... s-2.kcf... s.cnf... "
     "done.\n",
     "",
     CrowdShown(),
     {},
     0,
     {{"a.cel", 0}, {"b.cel", 1}, {"c.cel", 0}}},
#if defined(ZORAVEN_HAVE_LIQ)
    // The same pictures reduced onto one palette file, a line each for what it cost.
    {"OnePaletteReducesThePicturesTogether",
     false,
     MakeCrowd,
     {"--set", "s", "--one-palette", "a", "b", "c"},
     0,
     {"a.cel", "b.cel", "c.cel", "s.cnf", "s.kcf"},
     "a.gif... b.gif... c.gif... a.cel... b.cel... c.cel... s.kcf... s.cnf... done.\n",
     "zoraven: a.gif: 200 colours mapped onto the reduced 255 of s.kcf (mean square error ",
     CrowdShown(),
     {},
     6,
     {},
     kWhite,
     3},
    // 256 opaque colours are one more than a palette file holds beside colour 0.
    {"APictureOf256OpaqueColoursIsReduced",
     true,
     [](const fs::path& dir) { ASSERT_TRUE(WriteRainbow(dir / "r.png")); },
     {"--set", "r", "--background", "#102030", "r.png"},
     0,
     {"r.cel", "r.cnf", "r.kcf"},
     "r.png... r.cel... r.kcf... r.cnf... done.\n",
     "zoraven: r.png: 256 colours reduced to the ",
     RainbowShown(),
     {},
     6,
     {},
     {0x10, 0x20, 0x30},
     1},
    // With the set's colours all in the palette file, the library's remapping is exact.
    {"DitherMapsOntoTheSetsPaletteFileThroughTheLibrary",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       WriteFile(dir / "set.kcf",
                 KissPaletteFile({kBlack, kMagenta, kSkin, kBlue, kGreen, kYellow, kWhite}));
     },
     {"--set", "anim", "-p", "set.kcf", "--dither", "anim"},
     0,
     {"anim-2.cel", "anim-3.cel", "anim.cel", "anim.cnf"},
     "anim.gif... set.kcf... anim.cel... anim-2.cel... anim-3.cel... anim.cnf... done.\n",
     "zoraven: anim.gif: 3 colours remapped onto the 15 of set.kcf with dithering (mean square "
     "error 0.00)\n",
     AnimationShown(),
     {},
     0,
     {},
     kWhite,
     1},
    // A true-colour picture of 400 colours is reduced; its neighbours lie close.
    {"ATrueColourPictureOfMoreThan256ColoursIsReduced",
     true,
     [](const fs::path& dir) { ASSERT_TRUE(WriteTrueColor(dir / "ramp.png", Ramp)); },
     {"--set", "ramp", "ramp.png"},
     0,
     {"ramp.cel", "ramp.cnf", "ramp.kcf"},
     "ramp.png... ramp.cel... ramp.kcf... ramp.cnf... done.\n",
     "zoraven: ramp.png: 400 colours reduced to the ",
     TrueColorShown(Ramp),
     {},
     18,
     {},
     kWhite,
     1},
    // Its left column soft, alpha 100 (cut) and 200 (shown): one line says both.
    {"ASoftPictureReducedGetsOneLine",
     true,
     [](const fs::path& dir) {
       ASSERT_TRUE(WriteTrueColor(dir / "ramp.png", Ramp, [](uint32_t x, uint32_t y) {
         return static_cast<uint8_t>(x > 0 ? 255 : y < 10 ? 100 : 200);
       }));
     },
     {"--set", "ramp", "ramp.png"},
     0,
     {"ramp.cel", "ramp.cnf", "ramp.kcf"},
     "ramp.png... ramp.cel... ramp.kcf... ramp.cnf... done.\n",
     "zoraven: ramp.png: 20 soft pixels (alpha 1 to 247): 10 below alpha 128 made transparent, "
     "10 at or above it shown opaque; --truecolor keeps them soft; 390 colours reduced to the ",
     [] {
       Shown shown = TrueColorShown(Ramp);
       for (uint32_t y = 0; y < 10; ++y) shown.erase({0, y});
       return shown;
     }(),
     {},
     18,
     {},
     kWhite,
     1},
#else
    {"APictureOf256OpaqueColoursIsRefusedWithoutReduction",
     true,
     [](const fs::path& dir) { ASSERT_TRUE(WriteRainbow(dir / "r.png")); },
     {"--set", "r", "r.png"},
     1,
     {},
     "r.png... r.png holds 256 colours, more than the 255 that a palette file holds beside the "
     "transparent colour 0, and this build has no colour reduction (libimagequant): give "
     "--truecolor to keep the picture whole\n",
     "",
     {}},
    {"OnePaletteIsRefusedWithoutReduction",
     false,
     MakeCrowd,
     {"--set", "s", "--one-palette", "a", "b", "c"},
     1,
     {},
     "a.gif... b.gif... c.gif... The pictures from a.gif to c.gif hold 400 colours together, "
     "more than the 255 of one palette file, and this build has no colour reduction "
     "(libimagequant): leave out --one-palette to give each group of pictures a palette file "
     "of its own\n",
     "",
     {}},
#endif
    {"TwoPicturesOfOneCelNameRefused",
     false,
     [](const fs::path& dir) {
       // The two files differ in directory and in the case of a letter, and still lead to one cel
       // name, body.cel. A clash therefore can't be told from the arguments as they are written.
       fs::create_directory(dir / "old");
       ASSERT_TRUE(set_support::WriteGif(dir / "Body.gif", 40, 30, {Doll().body}));
       ASSERT_TRUE(set_support::WriteGif(dir / "old" / "body.gif", 40, 30, {Doll().body}));
     },
     {"--set", "s", "Body", "old/body.gif"},
     1,
     {},
     "Body.gif... old/body.gif... Body.gif and old/body.gif would both give the cel body.cel\n",
     "",
     {}},
    {"AnExistingConfigurationIsKept",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       WriteFile(dir / "anim.cnf", {'m', 'i', 'n', 'e'});
     },
     {"--set", "anim", "anim"},
     0,
     {"anim-2.cel", "anim-3.cel", "anim.cel", "anim.kcf"},
     "anim.gif... anim.cel... anim-2.cel... anim-3.cel... anim.kcf... done.\n",
     "anim.cnf cannot be read back (line 1 is no configuration line); it is kept as it is, "
     "without the cels of this run",
     {}},
    {"ForceReplacesTheConfiguration",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       WriteFile(dir / "anim.cnf", {'m', 'i', 'n', 'e'});
     },
     {"--set", "anim", "--force", "anim"},
     0,
     {"anim-2.cel", "anim-3.cel", "anim.cel", "anim.kcf"},
     "",
     "",
     AnimationShown()},
    {"OntoTheSetsPaletteFile",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       // No blue: the second image's blue takes its nearest, named with its pixels.
       Bytes kcf(32 + 48, 0);
       // The 48 bytes behind the 32-byte header are 16 entries of three bytes each, in the order
       // red, green, blue. Five of them are filled below and the other eleven stay zero.
       const uint8_t header[] = {'K', 'i', 'S', 'S', 0x10, 24, 0, 0, 16, 0, 1, 0};
       std::copy(std::begin(header), std::end(header), kcf.begin());
       size_t at = 32;
       // The order fixes the numbers in the expected message: the last colour is the fifth, so it
       // is colour 4, and 30, 30, 180 is the #1E1EB4 named there. The 12 pixels are the blue half
       // of the 6 by 4 checkerboard.
       for (const Color& c : {kMagenta, kSkin, kGreen, kYellow, Color{30, 30, 180}}) {
         kcf[at++] = c.r;
         kcf[at++] = c.g;
         kcf[at++] = c.b;
       }
       // Written before the run, so set.kcf is not among the files in `made`, and its bytes are
       // compared afterwards.
       WriteFile(dir / "set.kcf", kcf);
     },
     {"--set", "anim", "-p", "set.kcf", "--verbose", "anim"},
     0,
     {"anim-2.cel", "anim-3.cel", "anim.cel", "anim.cnf"},
     "anim.gif... set.kcf... anim.cel... anim-2.cel... anim-3.cel... anim.cnf... done.\n",
     "  #283CC8 (12 pixels) took colour 4, #1E1EB4",
     {}},
    // A true-colour picture of 400 colours maps onto the set's four by CIELAB difference,
    // each pixel onto the colour it was moved off, in one line.
    {"ATrueColourPictureMapsOntoTheSetsPaletteFile",
     true,
     [](const fs::path& dir) {
       ASSERT_TRUE(WriteTrueColor(dir / "q.png", Jittered));
       WriteFile(dir / "set.kcf", KissPaletteFile({kBlack, kYellow, kGreen, kBlue, kSkin}));
     },
     {"--set", "q", "-p", "set.kcf", "q.png"},
     0,
     {"q.cel", "q.cnf"},
     "q.png... set.kcf... q.cel... q.cnf... done.\n",
     "took the nearest colour by CIELAB difference (CIE 1976)",
     TrueColorShown(Jittered),
     {},
     9,
     {},
     kWhite,
     1},
    // Without --verbose, one line for the picture.
    {"OntoTheSetsPaletteFileInOneLine",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       WriteFile(dir / "set.kcf", KissPaletteFile({kBlack, kSkin, kGreen, kYellow, kMagenta}));
     },
     {"--set", "anim", "-p", "set.kcf", "anim"},
     0,
     {"anim-2.cel", "anim-3.cel", "anim.cel", "anim.cnf"},
     "",
     "zoraven: anim.gif: 1 colour (12 pixels) not in set.kcf took the nearest colour",
     {},
     {},
     0,
     {},
     kWhite,
     1},
    // The configuration names the palette file from its own directory, where viewers look.
    {"APaletteFileInAnotherDirectoryIsNamedFromTheConfiguration",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       WriteFile(dir / "set.kcf", KissPaletteFile({kBlack, kSkin, kBlue, kYellow}));
     },
     {"--set", "sub/anim", "-p", "set.kcf", "anim"},
     0,
     {"sub/anim-2.cel", "sub/anim-3.cel", "sub/anim.cel", "sub/anim.cnf"},
     "anim.gif... set.kcf... sub/anim.cel... sub/anim-2.cel... sub/anim-3.cel... sub/anim.cnf... "
     "done.\n",
     "sub/anim.cnf names files that are not classic 8.3 names (../set.kcf)",
     AnimationShown()},
    {"LongNamesAreNamedOnce",
     false,
     [](const fs::path& dir) {
       // "longpicture" has 11 letters and "dollhouse" 9, past the eight of a classic name. That is
       // a warning only: the status stays 0 and the set is composed as usual. The message lists
       // the files that the configuration names, so dollhouse.cnf itself is not in it.
       ASSERT_TRUE(set_support::WriteGif(dir / "longpicture.gif", 20, 25, kAnimation));
     },
     {"--set", "dollhouse", "longpicture.gif"},
     0,
     {"dollhouse.cnf", "dollhouse.kcf", "longpicture-2.cel", "longpicture-3.cel",
      "longpicture.cel"},
     "",
     "names files that are not classic 8.3 names (dollhouse.kcf, longpicture.cel, "
     "longpicture-2.cel, longpicture-3.cel)",
     AnimationShown()},
    // A blank would end the name on the cel's line.
    {"ABlankInACelNameRefused",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "my doll.gif", 20, 25, kAnimation));
     },
     {"--set", "s", "my doll"},
     1,
     {},
     "my doll.gif... The cel name my doll.cel holds a blank, a tab or a \";\", which a "
     "configuration line cannot hold: rename my doll.gif\n",
     "",
     {}},
    {"ABlankInThePaletteFileNameRefused",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
       // A single-file run is used to make "my set.kcf", a palette file with a blank in its name.
       ASSERT_EQ(RunZoraven({"anim", "my set"}, dir).status, 0);
       // That run made a cel too. It is removed so that a cel written by the refused run would
       // count as added, rather than pass as a file that was there before.
       fs::remove(dir / "anim.cel");
     },
     {"--set", "s", "-p", "my set", "anim"},
     1,
     {},
     "anim.gif... my set.kcf... The palette file name my set.kcf holds a blank, a tab or a "
     "\";\", which a configuration line cannot hold: rename it\n",
     "",
     {}},
    // A set is made of whole pictures: one whose data end early is refused.
    {"AGifCutShortRefused",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "cut.gif", 40, 30, {Doll().body}));
       Bytes gif = ReadFile(dir / "cut.gif");
       // A GIF ends with a block terminator and a trailer of one byte each, so taking 12 bytes off
       // reaches into the compressed data. The expected console text stops at a blank, which
       // leaves the amount that was read open.
       gif.resize(gif.size() - 12);
       WriteFile(dir / "cut.gif", gif);
     },
     {"--set", "s", "cut"},
     1,
     {},
     "cut.gif... cut.gif: the image data end after ",
     "",
     {}},
    {"TrueColorKeepsEveryColourAndAlpha",
     true,
     MakeTrueColorDoll,
     {"--set", "t", "--truecolor", "--stack", "body", "soft.png", "gradient.png"},
     0,
     {"body.cel", "gradient.cel", "soft.cel", "t.cnf", "t.kcf"},
     "body.gif... soft.png... gradient.png... body.cel... soft.cel... gradient.cel... t.kcf... "
     "t.cnf... done.\n",
     "",
     TrueColorShown(false, kWhite),
     {"body.cel", "gradient.cel", "soft.cel"}},
    // The GIFs are exact in a palette; the soft drawing and the gradient are not.
    {"AutoKeepsPaletteCelsWhereExact",
     true,
     MakeTrueColorDoll,
     {"--set", "a", "--truecolor=auto", "--stack", "body", "shirt", "soft.png", "gradient.png"},
     0,
     {"a.cnf", "a.kcf", "body.cel", "gradient.cel", "shirt.cel", "soft.cel"},
     "",
     "",
     TrueColorShown(true, kWhite),
     {"gradient.cel", "soft.cel"}},
    {"SoftPixelsCutAtHalfAlpha",
     true,
     MakeSoft,
     {"--set", "s", "soft.png"},
     0,
     {"s.cnf", "s.kcf", "soft.cel"},
     "",
     SoftLine(128, "shown opaque"),
     SoftCut(128)},
    {"AnotherThresholdAndAMatte",
     true,
     MakeSoft,
     {"--set", "s", "--alpha-threshold", "40", "--matte=#ffffff", "soft.png"},
     0,
     {"s.cnf", "s.kcf", "soft.cel"},
     "",
     SoftLine(40, "blended over #FFFFFF and shown opaque"),
     SoftCut(40, &kWhiteMatte)},
    // Without a transparency chunk an indexed PNG is opaque: its colour 0 is shown.
    {"APngWithoutTransparencyShowsItsColourZero",
     true,
     [](const fs::path& dir) {
#if defined(ZORAVEN_HAVE_SPNG)
       std::vector<uint8_t> indices;
       for (uint32_t y = 0; y < 6; ++y) {
         for (uint32_t x = 0; x < 8; ++x) indices.push_back(x < 5 ? 0 : 1);
       }
       ASSERT_TRUE(set_support::WritePng(dir / "face.png", 8, 6, {kSkin, kBlue}, {}, indices));
#else
       (void)dir;
#endif
     },
     {"--set", "f", "face.png"},
     0,
     {"f.cnf", "f.kcf", "face.cel"},
     "",
     "",
     [] {
       Shown shown;
       set_support::Paint(
           shown, 0, 0, 8, 6, [](uint32_t, uint32_t) { return false; },
           [](uint32_t x, uint32_t) { return x < 5 ? kSkin : kBlue; });
       return shown;
     }()},
#if !defined(ZORAVEN_HAVE_LIQ)
    // Without colour reduction a picture of more colours than a palette holds is refused.
    {"MoreColoursThanAPaletteHoldsRefused",
     true,
     MakeTrueColorDoll,
     {"--set", "g", "body", "gradient.png"},
     1,
     {},
     "body.gif... gradient.png... gradient.png holds ",
     "",
     {}},
#endif
    {"TrueColorWithASetsPaletteFileRefused",
     false,
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
     },
     {"--set", "s", "--truecolor", "-p", "set.kcf", "anim"},
     2,
     {},
     "",
     "zoraven: --truecolor writes cels that need no palette file; -p maps onto one: give one of "
     "them\n",
     {}},
    {"AJpegIsNamed",
     false,
     [](const fs::path& dir) {
       WriteFile(dir / "shirt.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
     },
     {"--set", "s", "shirt.jpg"},
     1,
     {},
     "shirt.jpg... Unable to read file shirt.jpg\n",
     "shirt.jpg is a JPEG image, not a GIF",
     {}},
};

class SetRun : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetRun, BuildsTheSetOrWritesNothing) {
  const SetCase& c = GetParam();
  if (c.needs_png && !kPNG) GTEST_SKIP() << "built without PNG input";
  TempDir dir;
  fs::create_directory(dir / "sub");
  c.make(dir.path());
  std::vector<std::string> before;
  std::vector<Bytes> before_bytes;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    before.push_back(entry.path().lexically_relative(dir.path()));
    before_bytes.push_back(ReadFile(entry.path()));
  }
  const auto result = RunZoraven(c.args, dir.path());
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  if (!c.out.empty() && c.out.back() == ' ') {
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;  // the line as far as it is known
  } else if (!c.out.empty()) {
    EXPECT_EQ(result.out, c.out);
  }
  if (c.err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_LE(static_cast<size_t>(std::count(result.err.begin(), result.err.end(), '\n')),
            c.err_lines)
      << result.err;
  std::vector<std::string> added;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().lexically_relative(dir.path());
    if (entry.is_regular_file() && std::find(before.begin(), before.end(), name) == before.end()) {
      added.push_back(name);
    }
  }
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, c.made);
  if (c.shown.empty()) {
    // Nothing that was there before is touched: the pictures, the set's palette file of -p,
    // an edited configuration.
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(ReadFile(dir / before[i]), before_bytes[i]) << before[i];
    }
    return;
  }

  // The configuration as a viewer reads it, and what its cels show.
  const std::string base = c.args[1].substr(0, c.args[1].rfind(".cnf"));
  const fs::path cnf_path = dir / (base + ".cnf");
  const Bytes text = ReadFile(cnf_path);
  const auto cnf = set_support::ParseConfiguration(std::string(text.begin(), text.end()));
  EXPECT_TRUE(cnf.unread.empty()) << cnf.unread.front();
  EXPECT_LT(cnf.longest_line, 256u);
  ASSERT_EQ(cnf.comments.size(), 1u);
  EXPECT_NE(cnf.comments[0].find("zoraven"), std::string::npos);
  int files = 1;
  for (const auto& [cel, palette] : c.palette_of) files = std::max(files, palette + 1);
  ASSERT_EQ(cnf.palettes.size(), static_cast<size_t>(files));
  EXPECT_EQ(cnf.border, 0);
  std::vector<int> objects;
  std::vector<std::string> true_color;
  for (const auto& cel : cnf.cels) {
    // A 32-bit cel names no palette; a palette cel names its palette file.
    const auto kiss = set_support::ReadKissCel(ReadFile(cnf_path.parent_path() / cel.file));
    ASSERT_TRUE(kiss) << cel.file;
    const auto expected = c.palette_of.find(cel.file);
    EXPECT_EQ(cel.palette, kiss->bits == 32                 ? -1
                           : expected == c.palette_of.end() ? 0
                                                            : expected->second)
        << cel.file;
    if (kiss->bits == 32) true_color.push_back(cel.file);
    EXPECT_EQ(cel.pages, "0") << cel.file;
    objects.push_back(cel.object);
    EXPECT_EQ(cnf.places.at(0).at(cel.object), std::make_pair(0, 0)) << cel.file;
  }
  std::sort(objects.begin(), objects.end());
  EXPECT_EQ(std::unique(objects.begin(), objects.end()), objects.end()) << "objects repeat";
  std::sort(true_color.begin(), true_color.end());
  EXPECT_EQ(true_color, c.true_color);
  std::string why;
  const Shown shown = set_support::ShowSet(cnf_path.parent_path(), cnf, why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(shown.size(), c.shown.size());
  size_t differing = 0;
  for (const auto& [place, color] : c.shown) {
    const auto it = shown.find(place);
    if (it == shown.end()) {
      ++differing;
      continue;
    }
    const Color& got = it->second;
    if (std::abs(got.r - color.r) + std::abs(got.g - color.g) + std::abs(got.b - color.b) >
        c.bound) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << c.shown.size() << " pixels";
  // The largest screen is the play area; at most 15 colours give 4-bit cels.
  uint32_t width = 0;
  uint32_t height = 0;
  for (const auto& [place, color] : c.shown) {
    width = std::max(width, place.first + 1);
    height = std::max(height, place.second + 1);
  }
  EXPECT_GE(cnf.width, width);
  EXPECT_GE(cnf.height, height);
  const std::vector<Color> first =
      set_support::ReadKissPalette(ReadFile(cnf_path.parent_path() / cnf.palettes[0]));
  const size_t colors = first.size();
  if (c.args[2] != "-p") {
    for (const std::string& name : cnf.palettes) {
      const auto palette = set_support::ReadKissPalette(ReadFile(cnf_path.parent_path() / name));
      ASSERT_FALSE(palette.empty()) << name;
      EXPECT_EQ(palette[0], c.background) << name;
    }
  }
  std::vector<Color> distinct;
  for (const auto& [place, color] : c.shown) {
    if (std::find(distinct.begin(), distinct.end(), color) == distinct.end())
      distinct.push_back(color);
  }
  if (c.args[2] != "-p" && c.true_color.empty() && files == 1 && c.bound == 0) {
    EXPECT_EQ(colors, distinct.size() <= 15 ? 16u : 256u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SetRun, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return info.param.name; });

// ---- Picture bombs and names a configuration cannot hold ---------------------------------

// A GIF of two colours whose images claim the given sizes, each with the data of one pixel
// of colour 1 (clear, 1, end in 3-bit codes); `before` stands ahead of the first image.
Bytes ClaimGif(const std::vector<std::pair<uint16_t, uint16_t>>& sizes, const Bytes& before = {}) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), before.begin(), before.end());
  for (const auto& [width, height] : sizes) {
    const Bytes image = {0x2C,
                         0,
                         0,
                         0,
                         0,
                         static_cast<uint8_t>(width),
                         static_cast<uint8_t>(width >> 8),
                         static_cast<uint8_t>(height),
                         static_cast<uint8_t>(height >> 8),
                         0,
                         0x02,
                         0x02,
                         0x4C,
                         0x01,
                         0x00};
    gif.insert(gif.end(), image.begin(), image.end());
  }
  gif.push_back(0x3B);
  return gif;
}

uint32_t Crc32(const Bytes& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A PNG whose header claims width x height of 8-bit indices, with nothing after it but IEND:
// a reader that goes past the header fails on the missing data.
Bytes ClaimPng(uint32_t width, uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&png](const char* type, const Bytes& data) {
    const auto length = static_cast<uint32_t>(data.size());
    png.insert(png.end(), {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uint32_t crc = Crc32(png, start);
    png.insert(png.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
  };
  const auto be = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  Bytes header = be(width);
  const Bytes rest = be(height);
  header.insert(header.end(), rest.begin(), rest.end());
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8-bit indices
  chunk("IHDR", header);
  chunk("PLTE", {0, 0, 0, 255, 255, 255});
  chunk("IEND", {});
  return png;
}

std::function<void(const fs::path&)> Writes(const char* name, const Bytes& bytes) {
  return [name, bytes](const fs::path& dir) { WriteFile(dir / name, bytes); };
}

std::string TooLarge(const char* name, const char* size, const char* limit = "268435456") {
  return std::string(name) + ": " + size + " pixels are more than the " + limit +
         " that a picture may hold; --max-pixels N sets the limit (0: none)\n";
}

std::string ControlLine(const char* what, const char* listed, const char* control,
                        const char* source) {
  return std::string("The ") + what + " name " + listed + " holds the control character " +
         control + ", which a configuration line cannot hold: rename " + source + "\n";
}

// Each is refused before anything is written, with the line that says why.
const std::vector<SetCase> kBombAndNameCases = {
    {"AGifImagePastTheLimit", false, Writes("big.gif", ClaimGif({{16385, 16384}})),
     {"--set", "s", "big"}, 1, {}, "big.gif... " + TooLarge("big.gif", "16385 x 16384"), "", {}},
    {"TheSingleFileRunRefusesItToo", false, Writes("big.gif", ClaimGif({{20000, 20000}})),
     {"big"}, 1, {}, "big.gif... " + TooLarge("big.gif", "20000 x 20000"), "", {}},
    // At the limit the picture is read, and a set then refuses its missing pixels.
    {"AGifImageAtTheLimitIsRead", false, Writes("edge.gif", ClaimGif({{16384, 16384}})),
     {"--set", "s", "edge"}, 1, {},
     "edge.gif... edge.gif: the image data end after 1 of 268435456 pixels\n", "", {}},
    {"MaxPixelsZeroLiftsTheLimit", false, Writes("big.gif", ClaimGif({{20000, 20000}})),
     {"--set", "s", "--max-pixels", "0", "big"}, 1, {},
     "big.gif... big.gif: the image data end after 1 of 400000000 pixels\n", "", {}},
    {"MaxPixelsSetsTheLimit", false, Writes("small.gif", ClaimGif({{10, 11}})),
     {"--max-pixels=109", "--set", "s", "small"}, 1, {},
     "small.gif... " + TooLarge("small.gif", "10 x 11", "109"), "", {}},
    // Each image of a set's GIF is checked before it is read, the later ones too.
    {"ALaterImagePastTheLimit", false,
     Writes("anim.gif", ClaimGif({{1, 1}, {1, 1}, {30000, 9000}})), {"--set", "s", "anim"}, 1, {},
     "anim.gif... " + TooLarge("anim.gif", "30000 x 9000"), "", {}},
    // The single-file run reads the first image only.
    {"TheSingleFileRunPassesOverLaterImages", false,
     Writes("anim.gif", ClaimGif({{1, 1}, {30000, 9000}})), {"anim"}, 0, {"anim.cel", "anim.kcf"},
     "anim.gif... anim.cel... anim.kcf... done.\n", "anim.gif holds 2 images", {}},
    // A descriptor's bytes inside an extension's data are no image.
    {"ASizeInsideAnExtensionIsNoImage", false,
     Writes("ext.gif", ClaimGif({{1, 1}}, {0x21, 0xFF, 10, 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0, 0})),
     {"ext"}, 0, {"ext.cel", "ext.kcf"}, "ext.gif... ext.cel... ext.kcf... done.\n", "", {}},
    {"APngPastTheLimit", true, Writes("big.png", ClaimPng(20000, 20000)), {"--set", "s", "big"}, 1,
     {}, "big.png... " + TooLarge("big.png", "20000 x 20000"), "", {}},
    {"ThePngOfTheSingleFileRun", true, Writes("big.png", ClaimPng(65535, 4097)), {"big.png"}, 1,
     {}, "big.png... " + TooLarge("big.png", "65535 x 4097"), "", {}},
    // A newline, CR, VT, FF or DEL would break the configuration's line.
    {"ANewlineInACelName", false, Writes("a\nb.gif", ClaimGif({{1, 1}})),
     {"--set", "s", "a\nb"}, 1, {},
     "a\nb.gif... " + ControlLine("cel", "a\\x0Ab.cel", "\\x0A", "a\\x0Ab.gif"), "", {}},
    {"AVerticalTabInACelName", false, Writes("a\vb.gif", ClaimGif({{1, 1}})),
     {"--set", "s", "a\vb"}, 1, {},
     "a\vb.gif... " + ControlLine("cel", "a\\x0Bb.cel", "\\x0B", "a\\x0Bb.gif"), "", {}},
    {"ACarriageReturnInName", false, Writes("a.gif", ClaimGif({{1, 1}})),
     {"--set", "sub/s\r", "a"}, 1, {},
     "a.gif... " + ControlLine("palette file", "s\\x0D.kcf", "\\x0D", "sub/s\\x0D"), "", {}},
    {"AFormFeedInNameWithP", false,
     [](const fs::path& dir) {
       WriteFile(dir / "a.gif", ClaimGif({{1, 1}}));
       WriteFile(dir / "set.kcf", KissPaletteFile({kBlack, kWhite}));
     },
     {"--set", "s\f", "-p", "set", "a"}, 1, {},
     "a.gif... " + ControlLine("palette file", "s\\x0C.kcf", "\\x0C", "s\\x0C"), "", {}},
    {"ADeleteInPsName", false,
     [](const fs::path& dir) {
       WriteFile(dir / "a.gif", ClaimGif({{1, 1}}));
       WriteFile(dir / "p\x7F.kcf", KissPaletteFile({kBlack, kWhite}));
     },
     {"--set", "s", "-p", "p\x7F", "a"}, 1, {},
     "a.gif... p\x7F.kcf... " + ControlLine("palette file", "p\\x7F.kcf", "\\x7F", "it"), "",
     {}},
};

INSTANTIATE_TEST_SUITE_P(BombsAndNames, SetRun, ::testing::ValuesIn(kBombAndNameCases),
                         [](const auto& info) { return info.param.name; });

// Options that cannot go together, or a colour that is none: the usage text, a line that
// names the option, status 2 and nothing written.
TEST(SetRun, RefusesOptionsThatCannotGoTogether) {
  struct Case {
    std::vector<std::string> args;
    const char* err;  // "" when the mistake only brings the usage text
  };
  for (const Case& c : {
           Case{{"--set", "s", "-p", "set.kcf", "--background", "#102030", "anim"},
                "--background colours new palette files; -p's palette file keeps its own colour 0"},
           Case{
               {"--set", "s", "-p", "set.kcf", "--one-palette", "anim"},
               "-p maps every picture onto its one palette file; --one-palette has no use with it"},
           Case{{"--dither", "anim"},
                "--one-palette, --dither, --verbose and --background go with --set"},
           Case{{"--to-gif", "--one-palette", "anim.cel"},
                "--one-palette, --dither, --verbose and --background go with --set"},
           Case{{"--set", "s", "--background", "#12345", "anim"}, ""},
           Case{{"--set", "s", "--background", "#12345G", "anim"}, ""},
           Case{{"--set", "s", "--background=", "anim"}, ""},
       }) {
    TempDir dir;
    ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
    const auto result = RunZoraven(c.args, dir.path());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out.rfind("ZORAVEN <GIF filename>", 0), 0u) << result.out;
    if (c.err[0] != '\0') {
      EXPECT_EQ(result.err, std::string("zoraven: ") + c.err + "\n");
    }
    EXPECT_EQ(testing_support::ListDir(dir.path()), std::vector<std::string>{"anim.gif"});
  }
}

// --background takes #rrggbb in either case, or the digits alone.
TEST(SetRun, TakesTheBackgroundInEitherCase) {
  for (const char* given : {"#A0b0C0", "a0B0c0"}) {
    TempDir dir;
    ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
    ASSERT_EQ(RunZoraven({"--set", "s", "--background", given, "anim"}, dir.path()).status, 0);
    const auto palette = set_support::ReadKissPalette(ReadFile(dir / "s.kcf"));
    ASSERT_FALSE(palette.empty());
    EXPECT_EQ(palette[0], (Color{0xA0, 0xB0, 0xC0})) << given;
  }
}

// The single-file run maps a true-colour picture of 400 colours onto a set's palette file
// too: each pixel onto the colour it was moved off, and the picture's line says how.
TEST(SingleFileRun, MapsATrueColourPictureOntoTheSetsPaletteFile) {
  if (!kPNG) GTEST_SKIP() << "built without PNG input";
  TempDir dir;
  ASSERT_TRUE(WriteTrueColor(dir / "q.png", Jittered));
  WriteFile(dir / "set.kcf", KissPaletteFile({kBlack, kYellow, kGreen, kBlue, kSkin}));
  const auto result = RunZoraven({"q.png", "-p", "set.kcf"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "q.png... set.kcf... q.cel... done.\n");
  EXPECT_NE(result.err.find("not in set.kcf took the nearest colour by CIELAB difference"),
            std::string::npos)
      << result.err;
  const auto cel = set_support::ReadKissCel(ReadFile(dir / "q.cel"));
  ASSERT_TRUE(cel);
  ASSERT_EQ(cel->bits, 4);
  ASSERT_EQ(cel->width * cel->height, 400u);
  const auto palette = set_support::ReadKissPalette(ReadFile(dir / "set.kcf"));
  size_t off = 0;
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      const Color got = palette.at(cel->indices[y * 20 + x]);
      const Color want = Jittered(x, y);
      off += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b) > 9;
    }
  }
  EXPECT_EQ(off, 0u);
}

// The doll's configuration, line for line: the play area, the palette file, the cels top
// first with an object each, and every object at 0,0.
TEST(SetRun, WritesTheStartingConfiguration) {
  TempDir dir;
  ASSERT_TRUE(set_support::WriteGif(dir / "anim.gif", 20, 25, kAnimation));
  ASSERT_TRUE(set_support::WriteGif(dir / "body.gif", 40, 30, {Doll().body}));
  // "body" comes first and so lies lowest: its cel is the last line, under the three images of
  // anim, the last of which is on top. The play area 40,30 is the larger screen. The comment line
  // counts two pictures, not the four images, while the objects and the places on the last line
  // count four.
  ASSERT_EQ(RunZoraven({"--set", "doll", "body", "anim"}, dir.path()).status, 0);
  const Bytes text = ReadFile(dir / "doll.cnf");
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "; KiSS set made by zoraven " ZORAVEN_VERSION_TEXT
            " from 2 pictures\n"
            "(40,30)\n"
            "%doll.kcf\n"
            "[0\n"
            "#0 anim-3.cel *0 :0\n"
            "#1 anim-2.cel *0 :0\n"
            "#2 anim.cel *0 :0\n"
            "#3 body.cel *0 :0\n"
            "$0 0,0 0,0 0,0 0,0\n");
}

// ---- The single-file run's messages -------------------------------------------------------

struct MessageCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::vector<std::string> args;
  int status;
  std::string err;  // a line standard error must hold
};

// One, two and three steps below 17, 34, 51 (#112233), the colour it has to be mapped onto.
const Color kNearBlue{16, 32, 48};

// `err` is searched for anywhere in standard error, so other lines may stand around it. An
// expected text that ends in a line break also fixes where its line ends.
const std::vector<MessageCase> kMessageCases = {
    {"PaletteWithoutZHintsAtTheTransparentColour",
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "x.gif", 20, 25, {kAnimation[1]}));
       // Makes set.kcf from the picture itself, so that the tested run has a palette file for -p.
       // Neither run gets -z, which is what the hint is about.
       ASSERT_EQ(RunZoraven({"x", "set"}, dir).status, 0);
     },
     {"x", "-p", "set.kcf"},
     0,
     "zoraven: hint: x.gif marks colour 2 (#FF00FF) transparent; -z makes it colour 0"},
    {"OnlyTheFirstOfSeveralImages",
     [](const fs::path& dir) {
       ASSERT_TRUE(set_support::WriteGif(dir / "x.gif", 20, 25, kAnimation));
     },
     {"x"},
     0,
     "zoraven: x.gif holds 3 images; only the first was converted (--set converts each)\n"},
    {"SeveralNames",
     [](const fs::path&) {},
     {"a", "b", "c"},
     2,
     "zoraven: one GIF per run; --set NAME builds a set of several pictures\n"},
    {"EachNearestColourNamed",
     [](const fs::path& dir) {
       // Three pixels of the near blue and one white, neither of them in s.kcf. This fixes the
       // counts in the two expected lines, including the singular "1 pixel".
       ASSERT_TRUE(set_support::WriteGif(
           dir / "x.gif", 4, 1,
           {{0, 0, 4, 1, {kBlack, kNearBlue, kWhite}, -1, [](uint32_t x, uint32_t) {
               return static_cast<uint8_t>(x < 3 ? 1 : 2);
             }}}));
       // Its single pixel uses colour 1, so #112233 is the one drawn colour of the palette file
       // made below, and both colours of x.gif end on it.
       ASSERT_TRUE(set_support::WriteGif(
           dir / "s.gif", 1, 1, {{0, 0, 1, 1, {kBlack, {17, 34, 51}}, -1, [](uint32_t, uint32_t) {
                                    return uint8_t{1};
                                  }}}));
       ASSERT_EQ(RunZoraven({"s"}, dir).status, 0);
     },
     {"x", "-p", "s.kcf"},
     0,
     "zoraven:   #102030 (3 pixels) took colour 1, #112233\nzoraven:   #FFFFFF (1 pixel) took "
     "colour 1, #112233\n"},
    {"AJpegIsNamed",
     [](const fs::path& dir) {
       // The name still ends in .gif, so only the first bytes can tell what the file is. The BMP
       // and the cel below are disguised in the same way.
       WriteFile(dir / "x.gif", {0xFF, 0xD8, 0xFF, 0xE0});
     },
     {"x"},
     1,
     "zoraven: x.gif is a JPEG image, not a GIF\n"},
    {"ABmpIsNamed",
     [](const fs::path& dir) {
       WriteFile(dir / "x.gif", {'B', 'M', 0x36, 0});
     },
     {"x"},
     1,
     "zoraven: x.gif is a BMP image, not a GIF\n"},
    {"ACelIsNamed",
     [](const fs::path& dir) {
       // Cels and palette files both begin with "KiSS"; the byte after it tells them apart, 0x20
       // here and 0x10 in the next case, where the name says .cel but the content is a palette
       // file.
       WriteFile(dir / "x.gif", {'K', 'i', 'S', 'S', 0x20, 4});
     },
     {"x"},
     1,
     "zoraven: x.gif is a KiSS cel, not a GIF\n"},
    {"APaletteFileIsNamed",
     [](const fs::path& dir) {
       WriteFile(dir / "x.cel", {'K', 'i', 'S', 'S', 0x10, 24});
     },
     {"x.cel"},
     1,
     "zoraven: x.cel is a KiSS palette file, not a GIF\n"},
};

class SingleFileMessage : public ::testing::TestWithParam<MessageCase> {};

// Looks at the status and standard error only; the files that a successful run writes are not
// checked here.
TEST_P(SingleFileMessage, SaysWhatTheArtistNeeds) {
  const MessageCase& c = GetParam();
  TempDir dir;
  c.make(dir.path());
  const auto result = RunZoraven(c.args, dir.path());
  EXPECT_EQ(result.status, c.status) << result.out;
  EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Messages, SingleFileMessage, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return info.param.name; });

// The single-file run with --truecolor: one 32-bit cel of the picture's pixels that are not
// wholly transparent, at 0,0 or with /t at its place, and no palette file.
TEST(SingleFileTrueColor, WritesOne32BitCelAndNoPaletteFile) {
  if (!kPNG) GTEST_SKIP() << "built without PNG input";
  TempDir dir;
  MakeTrueColorDoll(dir.path());
  struct Case {
    std::vector<std::string> args;
    const char* cel;
    std::function<Rgba(uint32_t, uint32_t)> pixel;  // the picture's, at its place
    uint32_t width;
    uint32_t height;
    bool place;  // the cel keeps its place
  };
  const Layer body = Doll().body;
  const auto body_pixel = [&body](uint32_t x, uint32_t y) -> Rgba {
    const uint8_t index = body.index(x, y);
    return {body.colors[index], static_cast<uint8_t>(index == body.transparent ? 0 : 255)};
  };
  for (const Case& c :
       {Case{{"--truecolor", "soft.png"}, "soft", SoftPixel, kSoftWidth, kSoftHeight, false},
        Case{{"--truecolor", "-t", "body"}, "body", body_pixel, 40, 30, true}}) {
    const auto result = RunZoraven(c.args, dir.path());
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string picture =
        c.args.back().find('.') == std::string::npos ? c.args.back() + ".gif" : c.args.back();
    EXPECT_EQ(result.out, picture + "... " + c.cel + ".cel... done.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(dir / (std::string(c.cel) + ".kcf"))) << c.cel;
    const auto cel = set_support::ReadKissCel(ReadFile(dir / (std::string(c.cel) + ".cel")));
    ASSERT_TRUE(cel) << c.cel;
    EXPECT_EQ(cel->bits, 32);
    // The box of the pixels of alpha above 0.
    uint32_t left = c.width;
    uint32_t top = c.height;
    uint32_t right = 0;
    uint32_t bottom = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        if (c.pixel(x, y).alpha == 0) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_EQ(cel->width, right - left + 1) << c.cel;
    ASSERT_EQ(cel->height, bottom - top + 1) << c.cel;
    EXPECT_EQ(cel->xoff, c.place ? left : 0) << c.cel;
    EXPECT_EQ(cel->yoff, c.place ? top : 0) << c.cel;
    size_t differing = 0;
    for (uint32_t y = 0; y < cel->height; ++y) {
      for (uint32_t x = 0; x < cel->width; ++x) {
        const Rgba want = c.pixel(left + x, top + y);
        const Rgba got = cel->pixels[y * cel->width + x];
        const bool same = want.alpha == 0 ? got.alpha == 0 && got.color == Color{}
                                          : got.alpha == want.alpha && got.color == want.color;
        differing += same ? 0 : 1;
      }
    }
    EXPECT_EQ(differing, 0u) << c.cel;
  }
}

// What a set's memory may take beyond the single-file run on its largest picture.
constexpr long kSetMemorySlackKib = 16L * 1024;

// Three pictures of 4000 x 4000 of one kind, named `stem` and 1 to 3: one written, then
// copied.
void WriteLargePictures(const fs::path& dir, const std::string& stem, bool png) {
  constexpr uint16_t kSide = 4000;
  const std::string extension = png ? ".png" : ".gif";
  const fs::path first = dir / (stem + "1" + extension);
  // A clear frame around it, so that the cel is trimmed too.
  const auto clear = [](uint32_t x, uint32_t y) {
    return x < 100 || y < 100 || x >= kSide - 100 || y >= kSide - 100;
  };
  if (!png) {
    const Layer layer{0, 0, kSide, kSide, {kBlack, kGreen}, 0, [&](uint32_t x, uint32_t y) {
                        return static_cast<uint8_t>(clear(x, y) ? 0 : 1);
                      }};
    ASSERT_TRUE(set_support::WriteGif(first, kSide, kSide, {layer}));
  } else {
#if defined(ZORAVEN_HAVE_SPNG)
    std::vector<uint8_t> rgba(size_t{kSide} * kSide * 4);
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        uint8_t* pixel = &rgba[(size_t{y} * kSide + x) * 4];
        const Color c = (x / 8 + y / 8) % 2 == 0 ? kBlue : kWhite;
        pixel[0] = c.r;
        pixel[1] = c.g;
        pixel[2] = c.b;
        pixel[3] = clear(x, y) ? 0 : 255;
      }
    }
    ASSERT_TRUE(set_support::WritePng(first, kSide, kSide, {}, {}, rgba));
#endif
  }
  for (const char* n : {"2", "3"}) {
    std::string name = stem;
    name.append(n).append(extension);
    fs::copy_file(first, dir / name);
  }
}

// A GIF whose descriptor claims 65535 x 65535 pixels and whose data hold one.
void WriteClaims(const fs::path& dir) {
  const Bytes claim = {'G',  'I',  'F',  '8',  '9', 'a',  0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0,
                       0,    0,    0,    0,    255, 255,  255,  0x2C, 0,    0,    0,    0,
                       0xFF, 0xFF, 0xFF, 0xFF, 0,   0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B};
  for (const char* name : {"claim1.gif", "claim2.gif", "claim3.gif"}) WriteFile(dir / name, claim);
}

// A set's peak memory follows its largest picture, however many it holds: a set of one
// and a set of three stay within 16 MiB of the single-file run on the largest, for large
// true-colour and indexed pictures and for a size claim whose data hold almost nothing.
TEST(SetMemory, FollowsTheLargestPicture) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory follows no picture";
  struct Case {
    const char* what;
    bool needs_png;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> options;
    std::string stem;
    int status;
  };
  const Case cases[] = {
      {"true-colour PNGs",
       true,
       [](const fs::path& dir) { WriteLargePictures(dir, "rgba", true); },
       {},
       "rgba",
       0},
      {"indexed GIFs",
       false,
       [](const fs::path& dir) { WriteLargePictures(dir, "gif", false); },
       {},
       "gif",
       0},
      // The data end after one pixel: the set refuses it, the single-file run converts it
      // with status 1.
      {"size claims", false, WriteClaims, {"--max-pixels", "0"}, "claim", 1},
  };
  for (const Case& c : cases) {
    if (c.needs_png && !kPNG) continue;
    TempDir dir;
    c.make(dir.path());
    std::vector<std::string> args = c.options;
    args.push_back(c.stem + "1");
    const auto single = RunZoraven(args, dir.path());
    EXPECT_EQ(single.status, c.status) << c.what << ": " << single.out;
    for (const size_t count : {1, 3}) {
      args = {"--set", "s"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      for (size_t n = 1; n <= count; ++n) args.push_back(c.stem + std::to_string(n));
      const auto set = RunZoraven(args, dir.path());
      EXPECT_EQ(set.status, c.status) << c.what << ", " << count << ": " << set.out;
      EXPECT_LE(set.max_rss_kib, single.max_rss_kib + kSetMemorySlackKib)
          << c.what << ", a set of " << count << " (single-file run: " << single.max_rss_kib
          << " KiB)";
    }
  }
}

}  // namespace
