// The artist's workflow as functions: the GIF's transparent colour made colour 0, an image
// mapped onto a set's palette, and the GIF of a cel read back through the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "palette_map.h"
#include "support.h"
#include "to_gif.h"
#include "transparency.h"
#include "write_support.h"

using testing_support::Bytes;
using testing_support::ImagePtr;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::PalettePtr;
using testing_support::TempDir;

namespace {

bool SameRGB(const RGBtype& a, const RGBtype& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Pixel values row by row.
std::vector<uint8_t> Pixels(const gifimgtype* image) {
  std::vector<uint8_t> values;
  // An image's pixels are indexed column first, as pixels[x][y], while the other overload reads
  // row[y][x]. Both push y in the outer loop, so the two vectors have the same order and can be
  // compared directly.
  for (uint32_t y = 0; y < image->height; ++y)
    for (uint32_t x = 0; x < image->width; ++x) values.push_back(image->pixels[x][y]);
  return values;
}

std::vector<uint8_t> Pixels(const gifrowstype& rows) {
  std::vector<uint8_t> values;
  for (uint32_t y = 0; y < rows.height; ++y)
    for (uint32_t x = 0; x < rows.width; ++x) values.push_back(rows.row[y][x]);
  return values;
}

}  // namespace

TEST(TransparentColor, BecomesColourZeroInPixelsAndPalette) {
  PalettePtr palette = MakePalette(16);
  ImagePtr image = MakeImage(4, 2, [](uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(y == 0 ? (x == 1 ? 0 : 5) : x + 2);  // 5 0 5 5 / 2 3 4 5
  });
  image->palette = palette.get();
  image->transparent = 5;
  // Both colours are copied before the call, because the swap rewrites the palette in place and
  // the old values would be gone by the time they are compared.
  const RGBtype zero = palette->color[0];
  const RGBtype five = palette->color[5];
  testing_support::MatrixRows rows(image.get());
  EXPECT_EQ(zoraven::MakeTransparentColorZero(image.get(), rows.get()),
            zoraven::TransparentSwap::kSwapped);
  // Every 5 has become 0 and the single 0 has become 5; 2, 3 and 4 keep their values. The palette
  // entries trade places in the same way, so each pixel still shows the colour it had.
  EXPECT_EQ(Pixels(rows.get()), (std::vector<uint8_t>{0, 5, 0, 0, 2, 3, 4, 0}));
  EXPECT_TRUE(SameRGB(palette->color[0], five));
  EXPECT_TRUE(SameRGB(palette->color[5], zero));
  EXPECT_EQ(image->transparent, 0);
}

TEST(TransparentColor, LeftAloneWhenThereIsNoneToSwap) {
  PalettePtr palette = MakePalette(16);
  struct Case {
    int16_t transparent;
    zoraven::TransparentSwap result;
  };
  // The palette has 16 colours, so 16 is the first index outside it and 255 the highest a pixel
  // can hold. With -1 the image has no transparent colour at all.
  for (const Case& c :
       {Case{-1, zoraven::TransparentSwap::kNone}, Case{0, zoraven::TransparentSwap::kAlreadyZero},
        Case{16, zoraven::TransparentSwap::kOutsideTable},
        Case{255, zoraven::TransparentSwap::kOutsideTable}}) {
    ImagePtr image =
        MakeImage(3, 3, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + 3 * y); });
    image->palette = palette.get();
    image->transparent = c.transparent;
    testing_support::MatrixRows rows(image.get());
    EXPECT_EQ(zoraven::MakeTransparentColorZero(image.get(), rows.get()), c.result)
        << c.transparent;
    // The pixels are 0 to 8, so colour 0 occurs among them and a stray swap would show here as
    // well as in the palette.
    EXPECT_EQ(Pixels(rows.get()), Pixels(image.get())) << c.transparent;
    EXPECT_EQ(image->transparent, c.transparent);
    // Green is colour 0 as MakePalette made it. The four cases share one palette, so a swap made
    // in one of them would still be visible in those after it.
    EXPECT_TRUE(SameRGB(palette->color[0], {0, 255, 0}));
  }
}

namespace {

// Builds a palette that starts with `colors` and is black from there on. `total` may be larger
// than the list, and then the black filler counts as real entries of the table: 5 colours with a
// total of 8 make entries 5, 6 and 7 black.
PalettePtr PaletteOf(const std::vector<RGBtype>& colors, int16_t total) {
  PalettePtr palette = MakePalette(0);
  for (RGBtype& color : palette->color) color = {0, 0, 0};
  std::copy(colors.begin(), colors.end(), palette->color);
  palette->totalcolors = total;
  return palette;
}

// A 1-row image whose pixel x is value[x], with `palette`.
ImagePtr Row(const std::vector<uint8_t>& values, gifpaltype* palette) {
  ImagePtr image = MakeImage(static_cast<uint16_t>(values.size()), 1,
                             [&](uint32_t x, uint32_t) { return values[x]; });
  // The image only borrows the palette, so the PalettePtr behind it has to outlive the image's
  // use.
  image->palette = palette;
  return image;
}

constexpr RGBtype kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255}, kGrey{128, 128, 128};

}  // namespace

TEST(MapOntoPalette, ExactColoursTakeTheirIndexInTheFile) {
  PalettePtr drawn = PaletteOf({kBlack, kRed, kGreen, kBlue, kWhite}, 8);
  struct Case {
    const char* what;
    std::vector<RGBtype> file;
    std::vector<uint8_t> expected;  // the pixels 0 1 2 3 4 1 after mapping
  };
  // In the reordered case red is pixel value 1 and stands at 4 in the file, so 1 becomes 4; green
  // goes from 2 to 3, blue from 3 to 2 and white from 4 to 1. Pixel 0 stays 0 although the file's
  // colour 0 is grey. In the last case red stands at 0 and 4, and a drawn red must take 4, since
  // index 0 is kept for the pixels that were 0.
  for (const Case& c : {
           Case{"the same order keeps every index",
                {kBlack, kRed, kGreen, kBlue, kWhite},
                {0, 1, 2, 3, 4, 1}},
           Case{"a reordered file is mapped back",
                {kGrey, kWhite, kBlue, kGreen, kRed},
                {0, 4, 3, 2, 1, 4}},
           Case{"the lowest of two equal entries",
                {kGrey, kRed, kRed, kBlue, kGreen, kWhite},
                {0, 1, 4, 3, 5, 1}},
           Case{"a colour equal to colour 0 avoids it",
                {kRed, kGreen, kBlue, kWhite, kRed},
                {0, 4, 1, 2, 3, 4}},
       }) {
    PalettePtr file = PaletteOf(c.file, 16);
    ImagePtr image = Row({0, 1, 2, 3, 4, 1}, drawn.get());
    testing_support::MatrixRows rows(image.get());
    const zoraven::NearestColors nearest =
        zoraven::MapOntoPalette(image.get(), file.get(), rows.get());
    EXPECT_EQ(Pixels(rows.get()), c.expected) << c.what;
    // Pixel 0 is not counted as a near match even where the file's colour 0 differs from the drawn
    // one, so these cases report nothing.
    EXPECT_EQ(nearest.colors, 0u) << c.what;
    EXPECT_EQ(nearest.pixels, 0u) << c.what;
    // Mapping rewrites the indices only; the image goes on pointing at the palette it was drawn
    // with.
    EXPECT_EQ(image->palette, drawn.get());
  }
}

TEST(MapOntoPalette, MissingColoursTakeTheNearestOtherThanZero) {
  // Pixels: black (colour 0), dark red twice, near-white, and a black that is no colour 0.
  PalettePtr drawn = PaletteOf({kBlack, {200, 10, 10}, {250, 250, 250}, kBlack}, 4);
  std::vector<RGBtype> colors{kBlack, kGrey, kRed};
  // The filler is white because black filler would give the drawn black at index 3 an exact match,
  // and the search for a nearest colour would not be reached.
  colors.resize(16, kWhite);
  PalettePtr file = PaletteOf(colors, 16);
  ImagePtr image = Row({0, 1, 1, 2, 3}, drawn.get());
  testing_support::MatrixRows rows(image.get());
  const zoraven::NearestColors nearest =
      zoraven::MapOntoPalette(image.get(), file.get(), rows.get());
  // Black finds no entry but 0: its nearest among the rest is grey.
  EXPECT_EQ(Pixels(rows.get()), (std::vector<uint8_t>{0, 2, 2, 3, 1}));
  // Colours 1, 2 and 3 have no exact entry they may take. Colour 1 is used by two pixels, which
  // makes four pixels in all; pixel 0 is left out of both counts.
  EXPECT_EQ(nearest.colors, 3u);
  EXPECT_EQ(nearest.pixels, 4u);
  // The distance is the sum of the squared channel differences, without a root. Black to grey
  // gives 3 * 128 * 128 = 49152, less than the 65025 to red. Dark red to red is only 55 * 55 + 10
  // * 10 + 10 * 10 = 3225.
  EXPECT_EQ(nearest.largest_distance, 3u * 128 * 128);
}

TEST(MapOntoPalette, AFourBitFileGivesIndicesBelowSixteen) {
  PalettePtr drawn = MakePalette(256);
  PalettePtr file = MakePalette(16);
  // Entries past the file's 16 colours are no colours of it, even when they match.
  for (int n = 16; n < 256; ++n) file->color[n] = drawn->color[n];
  // x * 4 + y runs through 0 to 255 over the 64 x 4 pixels, so each colour of the drawn palette is
  // used exactly once.
  ImagePtr image =
      MakeImage(64, 4, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 4 + y); });
  image->palette = drawn.get();
  testing_support::MatrixRows rows(image.get());
  const zoraven::NearestColors nearest =
      zoraven::MapOntoPalette(image.get(), file.get(), rows.get());
  for (const uint8_t value : Pixels(rows.get())) EXPECT_LT(value, 16);
  // Colours 1 to 15 are the file's own; the other 240 are near ones.
  EXPECT_EQ(nearest.colors, 240u);
  EXPECT_EQ(rows.get().row[0][5], 15);  // colour 20's nearest among the file's is its last
  // The pixel at x 3, y 3 is 3 * 4 + 3 = 15, and the one at x 1, y 1 is 5. Both lie within the
  // first 16 colours, which the two palettes share, so they keep their index.
  EXPECT_EQ(rows.get().row[3][3], 15);
  EXPECT_EQ(rows.get().row[1][1], 5);
}

// ---- The GIF of a cel -------------------------------------------------------------------

namespace {

// The defaults are what a failed read leaves behind. With `colors` at 0 the count check in the
// test stops before the palette is indexed.
struct Decoded {
  uint16_t screen_width = 0, screen_height = 0;
  uint16_t xoff = 0, yoff = 0, width = 0, height = 0;
  int16_t transparent = -1;
  int16_t colors = 0;
  bool local_table = false;
  std::vector<RGBtype> palette;
  std::vector<uint8_t> pixels;  // row by row
};

// Takes the block through a file, since ReadGIF opens a path, and copies what the tests compare
// into plain values, so that the library's records can be released before returning.
Decoded Decode(const zoraven::MemoryBlock& gif) {
  TempDir dir;
  testing_support::WriteFile(dir / "cel.gif", Bytes(gif.data.get(), gif.data.get() + gif.size));
  gifglbltype* global = nullptr;
  FILE* in = ReadGIF(&global, (dir / "cel.gif").c_str());
  Decoded d;
  if (in == nullptr) return d;
  gifimgtype* image = ReadImage(global, in);
  std::fclose(in);
  d.screen_width = global->width;
  d.screen_height = global->height;
  if (image != nullptr) {
    d.xoff = image->xoff;
    d.yoff = image->yoff;
    d.width = image->width;
    d.height = image->height;
    d.transparent = image->transparent;
    // An image without a colour table of its own points at the global palette, so comparing the
    // pointers is enough to tell whether a local table was read. This has to happen while both
    // records still exist.
    d.local_table = image->palette != global->palette;
    d.colors = image->palette->totalcolors;
    d.palette.assign(image->palette->color, image->palette->color + d.colors);
    d.pixels = Pixels(image);
    DeallocateImage(image);
  }
  DeallocateGlobal(global);
  return d;
}

}  // namespace

TEST(CelGIF, TheCelOnAScreenOfItsOffsetPlusItsSize) {
  struct Case {
    int colors;
    int16_t transparent;
    uint16_t width, height, xoff, yoff;
  };
  // The last case reaches the limit of a 16-bit screen: 65465 + 70 = 65535. The others cover a
  // single pixel, an odd width with no transparent colour, and a small cel with both offsets set.
  for (const Case& c : {Case{16, 0, 5, 3, 7, 2}, Case{256, 0, 1, 1, 0, 0},
                        Case{256, -1, 33, 9, 100, 0}, Case{16, 0, 2, 70, 0, 65465}}) {
    PalettePtr palette = MakePalette(c.colors);
    ImagePtr cel = MakeImage(c.width, c.height, [&](uint32_t x, uint32_t y) {
      return static_cast<uint8_t>((x + 5 * y) % c.colors);
    });
    cel->xoff = c.xoff;
    cel->yoff = c.yoff;
    testing_support::MatrixRows rows(cel.get());
    ASSERT_TRUE(zoraven::FitsOnScreen(cel.get(), rows.get()));
    zoraven::MemoryBlock gif;
    // The palette and the transparent colour are passed as arguments, so the test sets neither on
    // the cel itself.
    ASSERT_TRUE(zoraven::EncodeCelGIF(cel.get(), rows.get(), palette.get(), c.transparent, gif));
    const Decoded d = Decode(gif);
    const std::string what = std::to_string(c.colors) + " colours, " + std::to_string(c.width) +
                             " x " + std::to_string(c.height);
    EXPECT_EQ(d.screen_width, c.xoff + c.width) << what;
    EXPECT_EQ(d.screen_height, c.yoff + c.height) << what;
    EXPECT_EQ(d.xoff, c.xoff) << what;
    EXPECT_EQ(d.yoff, c.yoff) << what;
    EXPECT_EQ(d.width, c.width) << what;
    EXPECT_EQ(d.height, c.height) << what;
    EXPECT_EQ(d.transparent, c.transparent) << what;
    EXPECT_FALSE(d.local_table) << what;
    // This one has to be an ASSERT, because the loop below indexes d.palette up to c.colors and
    // would run past a shorter table.
    ASSERT_EQ(d.colors, c.colors) << what;
    for (int n = 0; n < c.colors; ++n) EXPECT_TRUE(SameRGB(d.palette[n], palette->color[n])) << n;
    EXPECT_EQ(d.pixels, Pixels(cel.get())) << what;
  }
}

TEST(CelGIF, ChecksBeforeWriting) {
  ImagePtr cel = MakeImage(10, 2, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x); });
  testing_support::MatrixRows rows(cel.get());
  EXPECT_EQ(zoraven::HighestColor(rows.get()), 9);
  // The large value goes into the second row, so a scan of the first row alone would still answer
  // 9.
  rows.get().row[1][3] = 200;
  EXPECT_EQ(zoraven::HighestColor(rows.get()), 200);
  // The cel is 10 wide: 65525 + 10 = 65535 is the last sum that fits in 16 bits, and 65526 + 10 =
  // 65536 is one too many.
  cel->xoff = 65525;
  EXPECT_TRUE(zoraven::FitsOnScreen(cel.get(), rows.get()));
  cel->xoff = 65526;
  EXPECT_FALSE(zoraven::FitsOnScreen(cel.get(), rows.get()));
  // The horizontal offset is put back so that only the height can fail now: 65534 + 2 = 65536.
  cel->xoff = 0;
  cel->yoff = 65534;
  EXPECT_FALSE(zoraven::FitsOnScreen(cel.get(), rows.get()));
}

// -z and -p rewrite only the pixels that the data stored, the first `stored` bytes of the
// block, exactly as they rewrite an image of those pixels alone, and report the same: random
// images and palettes, sequential and interlaced, whole and cut short. The block past them
// holds colour that must stay.
TEST(RowsRoad, RewritesOnlyThePixelsStored) {
  // The fixed seed gives the same rounds on each run, so a failing round number can be reproduced.
  // Adding, removing or moving a call to random() changes every value drawn after it.
  std::mt19937 random(29);
  // 0xEE is 238: outside a 16-colour table, but a valid index in the 256-colour rounds, where a
  // mapping that ran too far could change it.
  constexpr uint8_t kUnreached = 0xEE;
  for (int round = 0; round < 60; ++round) {
    const auto width = static_cast<uint16_t>(1 + random() % 40);
    const auto height = static_cast<uint16_t>(1 + random() % 30);
    const uint32_t pixels = uint32_t{width} * height;
    const int colours = round % 2 ? 16 : 256;
    PalettePtr drawn = MakePalette(colours);
    for (int n = 0; n < colours; ++n)
      drawn->color[n] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                         static_cast<uint8_t>(random())};
    PalettePtr set = MakePalette(round % 3 ? 16 : 256);
    for (int n = 0; n < set->totalcolors; ++n)
      set->color[n] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                       static_cast<uint8_t>(random())};
    // Every fourth round stores the whole image. The others store between 0 and pixels - 1, so an
    // image with nothing stored is possible too.
    const uint32_t stored = round % 4 == 0 ? pixels : static_cast<uint32_t>(random() % pixels);
    const auto pixel = [&](uint32_t, uint32_t) { return static_cast<uint8_t>(random() % colours); };
    ImagePtr matrix = MakeImage(width, height, pixel);
    matrix->interlace = static_cast<int8_t>(round % 3 == 0);
    // The range is -1 to `colours`: no transparent colour, colour 0, an index within the table,
    // and one just past its end.
    matrix->transparent = static_cast<int16_t>(static_cast<int>(random() % (colours + 2)) - 1);
    testing_support::MatrixRows rows(matrix.get(), stored);
    uint8_t* block = rows.get().block;
    for (uint32_t k = stored; k < pixels; ++k) block[k] = kUnreached;
    // The stored pixels alone, as one row of an image of their own.
    std::vector<uint8_t> alone(block, block + stored);
    // The `row` member points to an array of row pointers; with a single row, the address of this
    // one pointer serves as that array.
    uint8_t* alone_row = alone.data();
    gifrowstype alone_rows{};
    // At most 40 * 30 = 1200 pixels are stored, so the count fits the 16-bit width.
    alone_rows.width = static_cast<uint16_t>(stored);
    alone_rows.height = 1;
    alone_rows.stored = stored;
    alone_rows.block = alone.data();
    alone_rows.row = &alone_row;
    const std::string what = "round " + std::to_string(round);

    // Each record gets a palette of its own. The swap writes to the palette, so with a shared one
    // the second call would undo the first.
    gifpaltype rows_palette = *drawn;
    gifpaltype alone_palette = *drawn;
    gifimgtype rows_record = *matrix;
    rows_record.palette = &rows_palette;
    gifimgtype alone_record = *matrix;
    alone_record.palette = &alone_palette;
    EXPECT_EQ(zoraven::MakeTransparentColorZero(&rows_record, rows.get()),
              zoraven::MakeTransparentColorZero(&alone_record, alone_rows))
        << what;
    EXPECT_EQ(rows_record.transparent, alone_record.transparent) << what;
    const zoraven::NearestColors by_rows =
        zoraven::MapOntoPalette(&rows_record, set.get(), rows.get());
    const zoraven::NearestColors alone_mapped =
        zoraven::MapOntoPalette(&alone_record, set.get(), alone_rows);
    EXPECT_EQ(std::tie(by_rows.colors, by_rows.pixels, by_rows.largest_distance),
              std::tie(alone_mapped.colors, alone_mapped.pixels, alone_mapped.largest_distance))
        << what;
    // The whole array is compared, beyond the 16 colours of the smaller palettes, so a write past
    // the table's end shows as well.
    for (int n = 0; n < 256; ++n)
      EXPECT_TRUE(SameRGB(rows_palette.color[n], alone_palette.color[n])) << what;
    for (uint32_t k = 0; k < stored; ++k) ASSERT_EQ(block[k], alone[k]) << what << " at " << k;
    for (uint32_t k = stored; k < pixels; ++k)
      ASSERT_EQ(block[k], kUnreached) << what << " at " << k;
  }
}
