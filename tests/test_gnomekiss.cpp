// GnomeKiss, a KiSS viewer, as a real client of --set: under Xvfb it opens the doll's
// configuration through its File > Open dialog (driven with xdotool), and every pixel of the
// play area in a screenshot (ImageMagick's import) is held to the four pictures composed at
// their places; a soft-edged drawing as a 32-bit cel is held to its composite over the cel
// under it, within the viewer's rounding; a set of several palette files exactly, and a
// soft-edged drawing reduced into palette cels within 48 of it cut at the threshold. Skipped
// without gnomekiss, Xvfb, xdotool and import, or without PNG input or colour reduction
// where the set needs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "set_support.h"
#include "support.h"
#include "viewer_support.h"

using set_support::Color;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using viewer_support::kPatience;
using viewer_support::kScreenHeight;
using viewer_support::kScreenWidth;
using viewer_support::MissingProgram;
using viewer_support::Viewer;
using viewer_support::WaitFor;

namespace fs = std::filesystem;

namespace {

// The play area as a screenshot shows it, held to `expected` (width x height, row after row):
// the place where its corners and its centre are within `bound` (red, green and blue
// differences summed) and most of its pixels are, how many are, and the largest difference.
struct PlayArea {
  bool found = false;
  size_t within = 0;
  int largest = 0;
  int x = 0;
  int y = 0;
};

int Difference(const Color& a, const Color& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

PlayArea FindPlayArea(const Bytes& rgb, const std::vector<Color>& expected, int width, int height,
                      int bound) {
  PlayArea best;
  if (rgb.empty()) return best;
  const auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
    return Color{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  const auto near = [&](int x, int y, int px, int py) {
    return Difference(at(x + px, y + py), expected[static_cast<size_t>(py) * width + px]) <= bound;
  };
  for (int y = 0; y + height <= kScreenHeight; ++y) {
    for (int x = 0; x + width <= kScreenWidth; ++x) {
      if (!near(x, y, 0, 0) || !near(x, y, width - 1, height - 1) ||
          !near(x, y, width / 2, height / 2)) {
        continue;
      }
      PlayArea area{true, 0, 0, x, y};
      for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
          const int d =
              Difference(at(x + px, y + py), expected[static_cast<size_t>(py) * width + px]);
          area.largest = std::max(area.largest, d);
          area.within += d <= bound ? 1 : 0;
        }
      }
      if (area.within > best.within) best = area;
    }
  }
  return best;
}

// The width of the status bar's text, from its first dark column to its last. The bar runs
// along the bottom of the viewer's window, below the play area, on the window's light
// background; the screen past the window is dark.
int StatusTextWidth(const Bytes& rgb, const PlayArea& area) {
  const auto light = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
    return rgb[i] + rgb[i + 1] + rgb[i + 2] >= 600;
  };
  const auto dark = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
    return rgb[i] + rgb[i + 1] + rgb[i + 2] < 300;
  };
  const int top = area.y + 35;  // below the play area of 30 rows
  int right = area.x;
  while (right < kScreenWidth && light(right, top)) ++right;
  int bottom = top;
  while (bottom < kScreenHeight && light(area.x, bottom)) ++bottom;
  int first = kScreenWidth;
  int last = -1;
  for (int y = top; y < bottom; ++y) {
    for (int x = area.x; x < right; ++x) {
      if (!dark(x, y)) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  return last < first ? 0 : last - first + 1;
}

TEST(GnomeKiss, ShowsTheDollSetAsThePicturesComposed) {
#if !defined(ZORAVEN_HAVE_SPNG)
  GTEST_SKIP() << "built without PNG input; the doll holds two PNGs";
#endif
  if (const std::string missing = viewer_support::MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir dir;
  const set_support::Doll doll;
  ASSERT_TRUE(doll.Write(dir.path()));
  const auto run = RunZoraven({"--set", "doll", "body", "shirt", "skirt.png", "hat"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  Viewer viewer(dir / "home");
  ASSERT_EQ(viewer.failure(), "");
  ASSERT_TRUE(viewer.Open(dir / "doll.cnf", "doll\\.cnf")) << viewer.failure();

  // The play area shows colour 0 of the palette file where no cel is; the four pictures
  // composed at their places everywhere else.
  const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / "doll.kcf"));
  ASSERT_FALSE(palette.empty());
  const set_support::Shown composed = doll.Composed();
  std::vector<Color> expected(size_t{40} * 30, palette[0]);
  for (const auto& [place, color] : composed)
    expected[size_t{place.second} * 40 + place.first] = color;

  PlayArea area;
  const bool found = WaitFor(kPatience, [&] {
    area = FindPlayArea(viewer.Screenshot(dir / "shot.rgb"), expected, 40, 30, 0);
    return area.within == expected.size();
  });
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the composed doll";
  // The closing note's figure: every pixel of the play area compared.
  std::printf(
      "GnomeKiss shows the doll: %zu of %zu play-area pixels sampled are equal (%zu drawn)\n",
      area.within, expected.size(), composed.size());
}

// A soft-edged drawing on a transparent background over a GIF, with --truecolor=auto: the GIF
// a palette cel, the drawing a 32-bit cel that GnomeKiss draws over what lies under it, alpha
// and all, its status bar calling the set CKiSS. The same drawing as a palette cel, cut at the
// alpha threshold, is opened first: its status bar says only the configuration's name.
TEST(GnomeKiss, ShowsASoftTrueColourDrawingAs32BitCels) {
#if !defined(ZORAVEN_HAVE_SPNG)
  GTEST_SKIP() << "built without PNG input; the drawing is a PNG";
#endif
  if (const std::string missing = viewer_support::MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  constexpr int kWidth = 40;
  constexpr int kHeight = 30;
  // A red disc round a blue square, its edge soft over four pixels.
  const auto pixel = [](uint32_t x, uint32_t y) -> set_support::Rgba {
    if (x >= 14 && x < 26 && y >= 10 && y < 20) return {set_support::kBlue, 255};
    const double d = std::hypot(x + 0.5 - 20.0, y + 0.5 - 15.0);
    const double a = std::clamp((13.0 - d) / 4.0, 0.0, 1.0);
    return {{200, 40, 60}, static_cast<uint8_t>(std::lround(a * 255))};
  };
  TempDir dir;
  for (const char* sub : {"palette", "truecolor"}) {
    fs::create_directory(dir / sub);
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const set_support::Rgba p = pixel(x, y);
        rgba.insert(rgba.end(), {p.color.r, p.color.g, p.color.b, p.alpha});
      }
    }
#if defined(ZORAVEN_HAVE_SPNG)
    ASSERT_TRUE(set_support::WritePng(dir / sub / "soft.png", kWidth, kHeight, {}, {}, rgba));
#endif
    ASSERT_TRUE(set_support::WriteGif(dir / sub / "body.gif", 40, 30, {set_support::Doll().body}));
  }
  const auto palette_run = RunZoraven({"--set", "doll", "body", "soft.png"}, dir / "palette");
  ASSERT_EQ(palette_run.status, 0) << palette_run.out << palette_run.err;
  const auto run =
      RunZoraven({"--set", "doll", "--truecolor=auto", "body", "soft.png"}, dir / "truecolor");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_EQ(ReadFile(dir / "truecolor" / "soft.cel").at(5), 32) << "soft.cel is no 32-bit cel";

  // The composite: the body over colour 0, the drawing blended over them.
  const std::vector<Color> palette =
      set_support::ReadKissPalette(ReadFile(dir / "truecolor" / "doll.kcf"));
  ASSERT_FALSE(palette.empty());
  set_support::Shown shown;
  set_support::PaintGif(shown, {set_support::Doll().body});
  set_support::PaintRgba(shown, 0, 0, kWidth, kHeight, pixel, palette[0]);
  std::vector<Color> expected(size_t{kWidth} * kHeight, palette[0]);
  for (const auto& [place, color] : shown) {
    expected[size_t{place.second} * kWidth + place.first] = color;
  }
  // The palette set, cut at alpha 128, shows the drawing's pixels of alpha 128 and above
  // in their own colours, and what lies under the others.
  set_support::Shown cut_shown;
  set_support::PaintGif(cut_shown, {set_support::Doll().body});
  set_support::Paint(
      cut_shown, 0, 0, kWidth, kHeight,
      [&](uint32_t x, uint32_t y) { return pixel(x, y).alpha < 128; },
      [&](uint32_t x, uint32_t y) { return pixel(x, y).color; });
  std::vector<Color> cut(expected.size(), palette[0]);
  for (const auto& [place, color] : cut_shown)
    cut[size_t{place.second} * kWidth + place.first] = color;

  Viewer viewer(dir / "home");
  ASSERT_EQ(viewer.failure(), "");
  ASSERT_TRUE(viewer.Open(dir / "palette" / "doll.cnf", "palette/doll\\.cnf")) << viewer.failure();
  Bytes screen;
  PlayArea palette_area;
  WaitFor(kPatience, [&] {
    screen = viewer.Screenshot(dir / "shot.rgb");
    palette_area = FindPlayArea(screen, cut, kWidth, kHeight, 0);
    return palette_area.found;
  });
  ASSERT_TRUE(palette_area.found) << "no place on the screen shows the palette set";
  const int palette_status = StatusTextWidth(screen, palette_area);

  ASSERT_TRUE(viewer.Open(dir / "truecolor" / "doll.cnf", "truecolor/doll\\.cnf"))
      << viewer.failure();
  // Two roundings, the viewer's and the composite's, part them by a few steps at most.
  constexpr int kBound = 6;
  PlayArea area;
  const bool found = WaitFor(kPatience, [&] {
    screen = viewer.Screenshot(dir / "shot.rgb");
    area = FindPlayArea(screen, expected, kWidth, kHeight, kBound);
    return area.within == expected.size();
  });
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the composite within " << kBound << ": "
                     << area.within << " of " << expected.size() << " pixels, largest "
                     << area.largest;
  // " (CKiSS)" after the same name is drawn some 40 pixels wide.
  EXPECT_GT(StatusTextWidth(screen, area), palette_status + 25)
      << "the status bar does not grow by \" (CKiSS)\"";
  std::printf(
      "GnomeKiss shows the soft drawing as 32-bit cels: %zu of %zu play-area pixels sampled "
      "within %d of the composite (largest difference %d)\n",
      area.within, expected.size(), kBound, area.largest);
}

// Two GIFs of 200 colours each, side by side on a 32 x 16 screen, over a third that shares
// the first one's: two palette files, every cel exact.
TEST(GnomeKiss, ShowsASetOfSeveralPaletteFilesExactly) {
  if (const std::string missing = MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  std::vector<Color> expected(size_t{32} * 16, set_support::kWhite);
  const auto many = [](int count, uint8_t blue, uint16_t x) {
    set_support::Layer layer{x, 0, 16, 16, {set_support::kBlack}, 0, nullptr};
    for (int n = 1; n < 256; ++n) {
      layer.colors.push_back({static_cast<uint8_t>(n), static_cast<uint8_t>(n / 3), blue});
    }
    layer.index = [count](uint32_t px, uint32_t py) {
      const uint32_t n = py * 16 + px + 1;
      return static_cast<uint8_t>(n <= static_cast<uint32_t>(count) ? n : 0);
    };
    return layer;
  };
  const std::vector<set_support::Layer> pictures = {many(200, 1, 0), many(200, 2, 16),
                                                    many(50, 1, 0)};
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".gif";
    ASSERT_TRUE(set_support::WriteGif(dir / name, 32, 16, {pictures[i]}));
  }
  set_support::Shown shown;
  set_support::PaintGif(shown, pictures);
  for (const auto& [place, color] : shown)
    expected[size_t{place.second} * 32 + place.first] = color;
  const auto run = RunZoraven({"--set", "multi", "a", "b", "c"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(fs::exists(dir / "multi-2.kcf"));
  // The top-left corner is the first colour of a and c, which the play area is found by.
  Viewer viewer(dir / "home");
  ASSERT_EQ(viewer.failure(), "");
  ASSERT_TRUE(viewer.Open(dir / "multi.cnf", "multi\\.cnf")) << viewer.failure();
  PlayArea area;
  const bool found = WaitFor(kPatience, [&] {
    area = FindPlayArea(viewer.Screenshot(dir / "shot.rgb"), expected, 32, 16, 0);
    return area.within == expected.size();
  });
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the two palette files' cels exactly";
  std::printf("GnomeKiss shows the set of two palette files: %zu of %zu pixels within 0\n",
              area.within, expected.size());
}

#if defined(ZORAVEN_HAVE_SPNG) && defined(ZORAVEN_HAVE_LIQ)
// A soft-edged drawing in true colour: a disc of a radial blend, its edge anti-aliased into
// alpha, on a clear ground. Each pixel's colour and its alpha, 4 bytes.
std::vector<uint8_t> SoftDisc(int width, int height) {
  std::vector<uint8_t> rgba;
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  const double radius = std::min(width, height) / 2.0 - 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Coverage of the pixel by the disc, from 4 x 4 samples.
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x + (sx + 0.5) / 4 - cx;
          const double dy = y + (sy + 0.5) / 4 - cy;
          inside += dx * dx + dy * dy <= radius * radius;
        }
      }
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
      rgba.push_back(static_cast<uint8_t>(40 + 200 * std::min(1.0, d)));
      rgba.push_back(static_cast<uint8_t>(200 - 150 * std::min(1.0, d)));
      rgba.push_back(static_cast<uint8_t>(60 + (x * 3) % 120));
      rgba.push_back(static_cast<uint8_t>(inside * 255 / 16));
    }
  }
  return rgba;
}

// The drawing reduced into palette cels: each pixel of alpha 128 and above within 48 of its
// colour, the others the play area's white.
TEST(GnomeKiss, ShowsASoftDrawingAsReducedPaletteCels) {
  if (const std::string missing = MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  const std::vector<uint8_t> rgba = SoftDisc(kWidth, kHeight);
  ASSERT_TRUE(set_support::WritePng(dir / "disc.png", kWidth, kHeight, {}, {}, rgba));
  const auto run = RunZoraven({"--set", "soft", "disc.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("disc.png: "), std::string::npos);
  EXPECT_NE(run.err.find("colours reduced to the "), std::string::npos) << run.err;
  std::vector<Color> expected;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    expected.push_back(rgba[i + 3] >= 128 ? Color{rgba[i], rgba[i + 1], rgba[i + 2]}
                                          : set_support::kWhite);
  }
  Viewer viewer(dir / "home");
  ASSERT_EQ(viewer.failure(), "");
  ASSERT_TRUE(viewer.Open(dir / "soft.cnf", "soft\\.cnf")) << viewer.failure();
  PlayArea area;
  const bool found = WaitFor(kPatience, [&] {
    area = FindPlayArea(viewer.Screenshot(dir / "shot.rgb"), expected, kWidth, kHeight, 48);
    return area.within == expected.size();
  });
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the drawing within 48 of each pixel";
  std::printf("GnomeKiss shows the reduced drawing: %zu of %zu pixels within 48\n", area.within,
              expected.size());
}
#endif

}  // namespace
