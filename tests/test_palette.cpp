// Palette utilities: nearest and exact colour searches, copying, and colour-table size codes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "agif.h"
#include "support.h"
#include "write_support.h"

using testing_support::PalettePtr;

namespace {

constexpr RGBtype kBlack{0, 0, 0};
constexpr RGBtype kWhite{255, 255, 255};

// A palette of `totalcolors` in use whose 256 entries are all `fill`, with `entries` set.
PalettePtr Palette(int totalcolors, RGBtype fill,
                   const std::vector<std::pair<int, RGBtype>>& entries) {
  PalettePtr palette(AllocatePalette());
  palette->totalcolors = static_cast<int16_t>(totalcolors);
  for (RGBtype& c : palette->color) c = fill;
  for (auto [n, c] : entries) palette->color[n] = c;
  return palette;
}

}  // namespace

TEST(ClosestColor, FindsTheNearestEntryAmongAll256) {
  const RGBtype grey128{128, 128, 128};
  const RGBtype grey200{200, 200, 200};
  const RGBtype red{200, 0, 0};
  struct Case {
    const char* what;
    PalettePtr palette;
    RGBtype wanted;
    int16_t ignore;
    int16_t expected;
  };
  Case cases[] = {
      {"first exact match wins", Palette(256, kWhite, {{5, red}, {9, red}}), red, -1, 5},
      {"ignore passes over it", Palette(256, kWhite, {{5, red}, {9, red}}), red, 5, 9},
      {"ignore outside 0-255 passes over nothing", Palette(256, kWhite, {{5, red}}), red, 300, 5},
      // Distances 9075, 48387 and 195075 compare by their full 32-bit values.
      {"distances beyond 16 bits", Palette(3, kBlack, {{1, grey128}, {2, grey200}}), kWhite, -1, 2},
      // Entries past totalcolors are searched too.
      {"entries past totalcolors",
       Palette(4, kBlack, {{0, kWhite}, {1, red}, {2, grey128}, {3, grey200}}), kBlack, -1, 4},
      // 195075 never replaces the starting index 0, also when index 0 is passed over.
      {"greatest distance keeps index 0", Palette(256, kWhite, {}), kBlack, -1, 0},
      {"greatest distance keeps index 0 when ignored", Palette(256, kWhite, {}), kBlack, 0, 0},
      {"ties go to the lower index",
       Palette(256, kWhite, {{7, {10, 0, 0}}, {3, {0, 10, 0}}, {12, {0, 0, 10}}}), kBlack, -1, 3},
      {"strictly nearer wins", Palette(256, kWhite, {{3, {0, 10, 0}}, {12, {0, 0, 9}}}), kBlack, -1,
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ClosestColor(c.palette.get(), c.wanted.red, c.wanted.green, c.wanted.blue, c.ignore),
              c.expected);
  }
}

TEST(ExactColor, SearchesOnlyTheEntriesInUse) {
  const RGBtype red{200, 0, 0};
  struct Case {
    const char* what;
    PalettePtr palette;
    RGBtype wanted;
    int16_t expected;
  };
  Case cases[] = {
      {"lowest match wins", Palette(16, kWhite, {{4, red}, {2, red}}), red, 2},
      {"nothing in use", Palette(0, red, {}), red, -1},
      {"match past totalcolors is not found", Palette(8, kWhite, {{8, red}}), red, -1},
      {"negative count", Palette(-3, red, {}), red, -1},
      // A count past the array stops at entry 255 (the palette is a heap block of its own, so
      // the sanitizer build catches a read past it).
      {"count above 256 finds entry 255", Palette(300, kWhite, {{255, red}}), red, 255},
      {"count above 256 misses", Palette(300, kWhite, {}), red, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExactColor(c.palette.get(), c.wanted.red, c.wanted.green, c.wanted.blue), c.expected);
  }
}

TEST(CopyPalette, CopiesTheEntriesInUseAndLeavesTheRest) {
  const RGBtype red{200, 0, 0};
  struct Case {
    int16_t totalcolors;
    int copied;  // entries of dest that come from src
  };
  const Case cases[] = {{0, 0}, {5, 5}, {256, 256}, {300, 256}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalcolors);
    PalettePtr src = Palette(c.totalcolors, red, {});
    src->sorted = 8;
    PalettePtr dest = Palette(7, kWhite, {});
    CopyPalette(dest.get(), src.get());
    EXPECT_EQ(dest->totalcolors, c.totalcolors);
    EXPECT_EQ(dest->sorted, 8);
    for (int n = 0; n < 256; ++n) {
      const RGBtype want = n < c.copied ? red : kWhite;
      ASSERT_EQ(dest->color[n].red, want.red) << n;
      ASSERT_EQ(dest->color[n].green, want.green) << n;
    }
  }
}

TEST(CountPaletteBits, GivesTheSmallestTableSizeCode) {
  const std::pair<int, int> cases[] = {
      {-5, 0}, {0, 0},  {1, 0},  {2, 0},  {3, 1},  {4, 1},   {5, 2},   {8, 2},   {9, 3},  {16, 3},
      {17, 4}, {32, 4}, {33, 5}, {64, 5}, {65, 6}, {128, 6}, {129, 7}, {256, 7}, {300, 7}};
  for (auto [colors, code] : cases) {
    PalettePtr palette = Palette(colors, kBlack, {});
    EXPECT_EQ(CountPaletteBits(palette.get()), code) << colors;
  }
}
