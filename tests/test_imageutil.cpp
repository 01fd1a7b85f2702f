// Image utilities: swapping and remapping colour indices, copying rectangles with clipping,
// and drawing past the transparent colour.
#include <gtest/gtest.h>

#include <vector>

#include "agif.h"
#include "support.h"
#include "write_support.h"

using testing_support::ImagePtr;
using testing_support::MakeImage;

namespace {

using Grid = std::vector<std::vector<int>>;  // [x][y]

// Widens the pixels to int in a grid indexed [x][y] like image->pixels, so two whole images can be
// compared with one EXPECT_EQ.
Grid Pixels(const gifimgtype* image) {
  Grid g(image->width, std::vector<int>(image->height));
  for (uint32_t x = 0; x < image->width; ++x)
    for (uint32_t y = 0; y < image->height; ++y) g[x][y] = image->pixels[x][y];
  return g;
}

// One row of pixels.
ImagePtr Row(const std::vector<int>& values) {
  // The cast keeps only the low byte of each value, so the lists passed in should stay within 0 to
  // 255 to read back unchanged through RowOf.
  return MakeImage(static_cast<uint16_t>(values.size()), 1,
                   [&](uint32_t x, uint32_t) { return static_cast<uint8_t>(values[x]); });
}

// Reads only y = 0, which is the whole image for those built by Row.
std::vector<int> RowOf(const gifimgtype* image) {
  std::vector<int> row;
  for (uint32_t x = 0; x < image->width; ++x) row.push_back(image->pixels[x][0]);
  return row;
}

// Source pixel (x, y) holds 100 + 10 * x + y; destination pixels hold 1.
uint8_t SourceValue(uint32_t x, uint32_t y) {
  // For the 10 x 10 sources used below the largest value is 100 + 90 + 9 = 199, so nothing wraps,
  // each pixel is distinct, and none equals the destination's 1.
  return static_cast<uint8_t>(100 + 10 * x + y);
}

}  // namespace

TEST(ColorEdits, SwapAndRemapCompareAsIntegersAndStoreTheLowByte) {
  struct Case {
    const char* what;
    bool swap;
    int16_t a, b;
    std::vector<int> before, after;
  };
  // Pixels compare as 0 to 255 against signed arguments, so -1 matches none, not even 255.
  // Swapping -1 and 5 therefore turns each 5 into 255, the low byte of -1, and leaves the existing
  // 255 alone. Likewise 300 is stored as 300 - 256 = 44.
  const Case cases[] = {
      {"swap trades places", true, 1, 2, {1, 2, 3, 2, 1}, {2, 1, 3, 1, 2}},
      {"swap with itself", true, 4, 4, {4, 1, 4}, {4, 1, 4}},
      {"swap with -1", true, -1, 5, {5, 255, 0, 5}, {255, 255, 0, 255}},
      {"remap to 300 stores 44", false, 7, 300, {7, 1, 7}, {44, 1, 44}},
      {"remap of -1 matches nothing", false, -1, 3, {255, 0, 1}, {255, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImagePtr image = Row(c.before);
    if (c.swap) {
      SwapColors(image.get(), c.a, c.b);
    } else {
      RemapColors(image.get(), c.a, c.b);
    }
    EXPECT_EQ(RowOf(image.get()), c.after);
  }
}

TEST(CopyImage, CopiesTheRectangleClippedToBothImages) {
  struct Case {
    const char* what;
    uint16_t dest_w, dest_h, src_w, src_h;
    uint16_t xoff, yoff, xlow, ylow, xhigh, yhigh;
  };
  // xhigh and yhigh are inclusive: the first case copies source columns 3-5 and rows 4-6 to
  // columns 1-3 and rows 2-4. A low bound above its high bound, as in 5 to 4, copies nothing.
  const Case cases[] = {
      {"inside", 8, 8, 10, 10, 1, 2, 3, 4, 5, 6},
      {"10 x 10 to xoff 5 in 8 columns", 8, 12, 10, 10, 5, 0, 0, 0, 9, 9},
      {"bottom edge of dest", 12, 8, 10, 10, 0, 5, 0, 0, 9, 9},
      {"xoff beyond dest", 8, 8, 10, 10, 8, 0, 0, 0, 9, 9},
      {"empty rectangle", 8, 8, 10, 10, 0, 0, 5, 0, 4, 9},
      {"past the source", 20, 20, 4, 3, 2, 2, 1, 1, 65535, 65535},
      {"corner past the source", 20, 20, 4, 3, 0, 0, 4, 0, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImagePtr dest = MakeImage(c.dest_w, c.dest_h, [](uint32_t, uint32_t) { return 1; });
    ImagePtr src = MakeImage(c.src_w, c.src_h, SourceValue);
    CopyImage(dest.get(), src.get(), c.xoff, c.yoff, c.xlow, c.ylow, c.xhigh, c.yhigh);

    // Destination (dx, dy) receives source (xlow + dx - xoff, ylow + dy - yoff) when that lies
    // in the rectangle and in the source.
    Grid expected(c.dest_w, std::vector<int>(c.dest_h, 1));
    // Walks the destination rather than the source, so the destination clip comes from the loop
    // bounds. With xoff 5 and 8 columns, dx 5-7 takes source columns 0-2.
    for (int dx = c.xoff; dx < c.dest_w; ++dx)
      for (int dy = c.yoff; dy < c.dest_h; ++dy) {
        const int x = c.xlow + dx - c.xoff;
        const int y = c.ylow + dy - c.yoff;
        if (x <= c.xhigh && y <= c.yhigh && x < c.src_w && y < c.src_h)
          expected[dx][dy] = SourceValue(x, y);
      }
    EXPECT_EQ(Pixels(dest.get()), expected);
  }
}

TEST(CopyImage, WithinOneImageFollowsTheVisitingOrder) {
  // Copying columns 0-2 to 1-3 of the same row reads back what it has just written.
  ImagePtr image = Row({1, 2, 3, 4, 5});
  // Columns are visited in ascending x: column 1 receives 1, then column 2 reads that new 1, and
  // so does column 3 in turn. Copying through a temporary would give 1, 1, 2, 3, 5 instead.
  CopyImage(image.get(), image.get(), 1, 0, 0, 0, 2, 0);
  EXPECT_EQ(RowOf(image.get()), (std::vector<int>{1, 1, 1, 1, 5}));
}

TEST(DrawImage, DrawsAtTheSourceOffsetPastItsTransparentColour) {
  struct Case {
    const char* what;
    uint16_t src_w, src_h, xoff, yoff;
    int16_t transparent;
  };
  const Case cases[] = {
      {"no transparent colour", 3, 2, 1, 2, -1},
      {"transparent 0", 3, 2, 1, 2, 0},
      {"clipped at the right and bottom", 4, 4, 4, 3, -1},
      {"xoff beyond dest", 3, 3, 6, 0, -1},
      {"yoff beyond dest", 3, 3, 0, 5, -1},
      {"larger than dest", 9, 9, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImagePtr dest = MakeImage(6, 5, [](uint32_t, uint32_t) { return 9; });
    dest->transparent = 9;  // plays no part
    // Only the source's offset enters the expected position, so this nonzero value would expose a
    // DrawImage that added the destination's offset.
    dest->xoff = 3;
    ImagePtr src = MakeImage(c.src_w, c.src_h, [](uint32_t x, uint32_t y) {
      // Zeros alternate with values from 11 up to 97 in the 9 x 9 case, so no source pixel equals
      // the background 9 and every drawn pixel shows.
      return static_cast<uint8_t>((x + y) % 2 == 0 ? 0 : 10 + 10 * x + y);
    });
    src->xoff = c.xoff;
    src->yoff = c.yoff;
    src->transparent = c.transparent;
    Grid expected = Pixels(dest.get());
    for (int x = 0; x < c.src_w; ++x)
      for (int y = 0; y < c.src_h; ++y) {
        const int v = src->pixels[x][y];
        // v is 0 to 255, so a transparent value of -1 skips nothing, while 0 leaves the background
        // 9 wherever x + y is even.
        if (x + c.xoff < 6 && y + c.yoff < 5 && v != c.transparent)
          expected[x + c.xoff][y + c.yoff] = v;
      }
    DrawImage(dest.get(), src.get());
    EXPECT_EQ(Pixels(dest.get()), expected);
  }
}
