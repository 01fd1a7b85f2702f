// The converter's writers: the bounding box, the cel, the 4-bit packer, the palette file,
// and output files that appear complete or not at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "agif.h"
#include "box.h"
#include "cel.h"
#include "kcf.h"
#include "kiss.h"
#include "output_file.h"
#include "stages.h"
#include "support.h"
#include "write_support.h"

using testing_support::Bytes;
using testing_support::ListDir;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::Pixel;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::Written;
// clang-tidy 14 sees no use of an operator brought in by a using-declaration.
using testing_support::operator+;  // NOLINT(misc-unused-using-decls)

namespace {

using Image = testing_support::ImagePtr;
using Palette = testing_support::PalettePtr;

Bytes CelHeader(uint8_t bits, uint16_t width, uint16_t height, uint16_t xoff, uint16_t yoff) {
  Bytes header(32, 0);
  const Bytes start{'K', 'i', 'S', 'S', 0x20, bits};
  std::copy(start.begin(), start.end(), header.begin());
  zoraven::PutWord(header.data() + 8, width);
  zoraven::PutWord(header.data() + 10, height);
  zoraven::PutWord(header.data() + 12, xoff);
  zoraven::PutWord(header.data() + 14, yoff);
  return header;
}

// The bytes of the cel of `box` in the matrix image, packed here one pixel at a time: the
// header (offsets 0), then the box's rows; at 4 bits a pair (a, b) is the byte
// ((a x 16) mod 256) | (b mod 16), and a row of odd width ends with a pad pixel 0.
Bytes ExpectedCel(const gifimgtype* image, const zoraven::BoundingBox& box, bool four_bits) {
  const auto width = static_cast<uint16_t>(box.hix - box.lowx + 1);
  const auto height = static_cast<uint16_t>(box.hiy - box.lowy + 1);
  Bytes cel = CelHeader(four_bits ? 4 : 8, width, height, 0, 0);
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    if (!four_bits) {
      for (uint32_t x = box.lowx; x <= box.hix; ++x) cel.push_back(image->pixels[x][y]);
      continue;
    }
    for (uint32_t x = box.lowx; x <= box.hix; x += 2) {
      const unsigned a = image->pixels[x][y];
      const unsigned b = x + 1 <= box.hix ? image->pixels[x + 1][y] : 0;
      cel.push_back(static_cast<uint8_t>(((a * 16) % 256) | (b % 16)));
    }
  }
  return cel;
}

// The box of the matrix image's pixels, as the converter finds it in their rows.
bool BoxOf(const gifimgtype* image, zoraven::BoundingBox& box) {
  testing_support::MatrixRows rows(image);
  return zoraven::FindBoundingBox(rows.get(), box);
}

// The cel that the converter writes of the matrix image's pixels, from their rows, cut to
// their box.
Bytes CelOf(const gifimgtype* image, uint8_t notrim) {
  testing_support::MatrixRows rows(image);
  zoraven::BoundingBox box;
  EXPECT_TRUE(zoraven::FindBoundingBox(rows.get(), box));
  return Written(
      [&](FILE* fp) { EXPECT_TRUE(zoraven::WriteCEL(image, rows.get(), box, fp, notrim)); });
}

}  // namespace

TEST(BoundingBox, IsTheSmallestRectangleOfNonZeroPixels) {
  Palette palette = MakePalette(16);
  struct Case {
    const char* what;
    uint16_t width, height;
    std::vector<Pixel> set;
    zoraven::BoundingBox box;
  };
  for (const Case& c : {
           Case{"one pixel", 8, 8, {{3, 4, 9}}, {3, 4, 3, 4}},
           Case{"corners", 6, 5, {{0, 4, 1}, {5, 0, 2}}, {0, 0, 5, 4}},
           Case{"rows from different columns",
                9,
                9,
                {{2, 7, 1}, {6, 1, 1}, {4, 5, 1}},
                {2, 1, 6, 7}},
           Case{"last pixel", 300, 2, {{299, 1, 255}}, {299, 1, 299, 1}},
       }) {
    Image image = MakeImage(c.width, c.height, palette.get(), c.set);
    zoraven::BoundingBox box;
    ASSERT_TRUE(BoxOf(image.get(), box)) << c.what;
    EXPECT_EQ(box.lowx, c.box.lowx) << c.what;
    EXPECT_EQ(box.lowy, c.box.lowy) << c.what;
    EXPECT_EQ(box.hix, c.box.hix) << c.what;
    EXPECT_EQ(box.hiy, c.box.hiy) << c.what;
  }
}

// Only the pixels that the data filled count: the first `stored` in the order the data fill
// them. Every other pixel here is non-zero, so a look past them shows.
TEST(BoundingBox, LooksOnlyAtThePixelsTheDataFilled) {
  Palette palette = MakePalette(16);
  struct Case {
    const char* what;
    uint16_t width, height;
    bool interlace;
    uint32_t stored;
    std::vector<Pixel> set;  // the stored pixels that are not 0
    bool found;
    zoraven::BoundingBox box;
  };
  for (const Case& c : {
           Case{"nothing stored", 6, 5, false, 0, {}, false, {}},
           Case{
               "part of the first row", 6, 5, false, 4, {{1, 0, 3}, {3, 0, 4}}, true, {1, 0, 3, 0}},
           Case{"into the third row", 6, 5, false, 14, {{1, 2, 3}, {0, 1, 1}}, true, {0, 1, 1, 2}},
           // Rows 0 and 8 (pass 1), 4 (pass 2), then 2 columns of row 2 (pass 3).
           Case{"interlaced, into the third pass",
                4,
                10,
                true,
                14,
                {{3, 8, 1}, {1, 2, 2}},
                true,
                {1, 2, 3, 8}},
           Case{"interlaced, a whole pass", 4, 10, true, 8, {{2, 8, 5}}, true, {2, 8, 2, 8}},
           Case{"all of it", 3, 3, true, 9, {{2, 1, 7}}, true, {2, 1, 2, 1}},
       }) {
    Image image = MakeImage(c.width, c.height, palette.get());
    for (uint32_t x = 0; x < c.width; ++x)
      for (uint32_t y = 0; y < c.height; ++y) image->pixels[x][y] = 0xEE;
    image->interlace = c.interlace ? 1 : 0;
    // Clear what the data filled, then set its non-zero pixels.
    std::vector<uint32_t> rows;
    if (c.interlace) {
      for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (uint32_t y = first; y < c.height; y += step) rows.push_back(y);
    } else {
      for (uint32_t y = 0; y < c.height; ++y) rows.push_back(y);
    }
    for (uint32_t i = 0; i < c.stored; ++i) image->pixels[i % c.width][rows[i / c.width]] = 0;
    for (const Pixel& p : c.set) image->pixels[p.x][p.y] = p.value;
    // The rows the data stored, and colour past them where the data never reached.
    testing_support::MatrixRows stored_rows(image.get(), c.stored);
    for (uint32_t k = c.stored; k < uint32_t{c.width} * c.height; ++k)
      stored_rows.get().block[k] = 0xEE;

    zoraven::BoundingBox box;
    ASSERT_EQ(zoraven::FindBoundingBox(stored_rows.get(), box), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(box.lowx, c.box.lowx) << c.what;
    EXPECT_EQ(box.lowy, c.box.lowy) << c.what;
    EXPECT_EQ(box.hix, c.box.hix) << c.what;
    EXPECT_EQ(box.hiy, c.box.hiy) << c.what;
  }
}

namespace {

// The box by the plain rule: the pixels that the data filled, one by one in the order the
// data fill them.
bool PlainBox(const gifimgtype* image, uint32_t stored, zoraven::BoundingBox& box) {
  std::vector<uint32_t> rows;
  if (image->interlace) {
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (uint32_t y = first; y < image->height; y += step) rows.push_back(y);
  } else {
    for (uint32_t y = 0; y < image->height; ++y) rows.push_back(y);
  }
  const uint32_t pixels = uint32_t{image->width} * image->height;
  bool found = false;
  for (uint32_t i = 0; i < std::min(stored, pixels); ++i) {
    const uint32_t x = i % image->width;
    const uint32_t y = rows[i / image->width];
    if (image->pixels[x][y] == 0) continue;
    if (!found)
      box = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x),
             static_cast<uint16_t>(y)};
    found = true;
    box.lowx = std::min<uint16_t>(box.lowx, static_cast<uint16_t>(x));
    box.hix = std::max<uint16_t>(box.hix, static_cast<uint16_t>(x));
    box.lowy = std::min<uint16_t>(box.lowy, static_cast<uint16_t>(y));
    box.hiy = std::max<uint16_t>(box.hiy, static_cast<uint16_t>(y));
  }
  return found;
}

}  // namespace

// The search that tests many rows at a time finds the box that the plain rule gives: every
// width up to 40, heights about the 32-row blocks, sparse and dense colour, a lone pixel on
// each edge, sequential and interlaced, whole and partial data.
TEST(BoundingBox, MatchesThePixelByPixelRule) {
  Palette palette = MakePalette(16);
  std::mt19937 random(13);
  for (uint16_t width = 1; width <= 40; ++width) {
    for (const uint16_t height : {1, 2, 7, 31, 32, 33, 63, 64, 65, 97, 130}) {
      const uint32_t pixels = uint32_t{width} * height;
      for (int pattern = 0; pattern < 8; ++pattern) {
        Image image = MakeImage(width, height, palette.get());
        const auto put = [&](uint32_t x, uint32_t y) {
          image->pixels[x][y] = static_cast<uint8_t>(1 + random() % 255);
        };
        if (pattern < 4) {
          // None, a few, some and half of the pixels coloured.
          const uint32_t in_1000 = std::array<uint32_t, 4>{0, 3, 30, 500}[pattern];
          for (uint32_t x = 0; x < width; ++x)
            for (uint32_t y = 0; y < height; ++y)
              if (random() % 1000 < in_1000) put(x, y);
        } else {
          // One pixel on the top, bottom, left or right edge.
          const uint32_t x = random() % width;
          const uint32_t y = random() % height;
          const uint32_t edge = pattern - 4;
          put(edge == 2   ? 0
              : edge == 3 ? width - 1
                          : x,
              edge == 0   ? 0
              : edge == 1 ? height - 1
                          : y);
        }
        for (const int8_t interlace : {int8_t{0}, int8_t{1}}) {
          image->interlace = interlace;
          for (const uint32_t stored :
               {UINT32_MAX, pixels, static_cast<uint32_t>(random() % (pixels + 1)),
                static_cast<uint32_t>(random() % (pixels + 1))}) {
            zoraven::BoundingBox want{};
            const bool found = PlainBox(image.get(), stored, want);
            const std::string what = std::to_string(width) + "x" + std::to_string(height) +
                                     " pattern " + std::to_string(pattern) + " interlace " +
                                     std::to_string(interlace) + " stored " +
                                     std::to_string(stored);
            testing_support::MatrixRows rows(image.get(), stored);
            zoraven::BoundingBox from_rows{};
            ASSERT_EQ(zoraven::FindBoundingBox(rows.get(), from_rows), found) << what << " rows";
            if (!found) continue;
            ASSERT_EQ(std::tie(from_rows.lowx, from_rows.lowy, from_rows.hix, from_rows.hiy),
                      std::tie(want.lowx, want.lowy, want.hix, want.hiy))
                << what << " rows";
            if (stored < pixels) continue;  // the matrix's unreached pixels may hold colour
            palette->totalcolors = (pattern % 2) ? 256 : 16;
            const Bytes cel =
                Written([&](FILE* fp) { zoraven::WriteCEL(image.get(), rows.get(), want, fp, 0); });
            ASSERT_EQ(cel, ExpectedCel(image.get(), want, pattern % 2 == 0)) << what << " cel";
          }
        }
      }
    }
  }
}

namespace {

// What `body` wrote into a stream over a file's descriptor, read back from the file.
Bytes WrittenToFile(const std::function<void(FILE*)>& body) {
  FILE* fp = std::tmpfile();
  if (fp == nullptr) throw std::runtime_error("tmpfile");
  body(fp);
  std::fflush(fp);
  std::rewind(fp);
  Bytes bytes;
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, fp)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(fp);
  return bytes;
}

}  // namespace

// A cel whose rows go straight to the stream's descriptor holds the bytes that the stream's
// own buffer gives: packed and unpacked rows, boxes of whole rows (one piece in memory) and
// boxes that cut them, odd widths, interlaced rows, more rows than one writev takes and more
// packed bytes than the packing buffer holds. What the stream held before comes first, and
// the stream goes on after the cel.
TEST(CelWriter, StraightToTheDescriptorAsThroughTheStream) {
  struct Case {
    uint16_t width, height;
    int colors;
    zoraven::BoundingBox box;
    uint8_t interlace;
  };
  const std::vector<Case> cases{
      {1, 1, 16, {0, 0, 0, 0}, 0},
      {7, 5, 256, {1, 1, 5, 3}, 1},
      {301, 1100, 16, {0, 0, 300, 1099}, 0},
      {301, 1100, 16, {1, 2, 298, 1097}, 1},
      {301, 1100, 16, {3, 0, 299, 1099}, 0},
      {200, 1100, 256, {0, 0, 199, 1099}, 0},
      {200, 1100, 256, {0, 0, 199, 1099}, 1},
      {200, 1100, 256, {5, 3, 190, 1090}, 0},
  };
  std::mt19937 random(29);
  for (const Case& c : cases) {
    Palette palette = MakePalette(c.colors);
    Image image = MakeImage(c.width, c.height, [&](uint32_t, uint32_t) {
      return static_cast<uint8_t>(random() % static_cast<unsigned>(c.colors));
    });
    image->palette = palette.get();
    image->interlace = static_cast<int8_t>(c.interlace);
    testing_support::MatrixRows rows(image.get());
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                             std::to_string(c.colors) + " colours, box from " +
                             std::to_string(c.box.lowx) + "," + std::to_string(c.box.lowy) +
                             " interlace " + std::to_string(c.interlace);
    const Bytes through_stream =
        Written([&](FILE* fp) { zoraven::WriteCEL(image.get(), rows.get(), c.box, fp, 1); });
    ASSERT_GT(through_stream.size(), 32u) << what;
    const Bytes straight = WrittenToFile([&](FILE* fp) {
      std::fputs("ab", fp);
      EXPECT_TRUE(zoraven::WriteCEL(image.get(), rows.get(), c.box, fp, 1)) << what;
      std::fputc('z', fp);
    });
    const Bytes framed = Bytes{'a', 'b'} + through_stream + Bytes{'z'};
    ASSERT_EQ(straight, framed) << what;
  }
}

// A descriptor that takes no byte, or only part of the cel, makes the cel's result false;
// what a short write took is the cel's start.
TEST(CelWriter, AFailedWriteToTheDescriptorIsReported) {
  Palette palette = MakePalette(256);
  Image image =
      MakeImage(400, 300, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y); });
  image->palette = palette.get();
  testing_support::MatrixRows rows(image.get());
  const zoraven::BoundingBox box{1, 0, 398, 299};
  if (FILE* full = std::fopen("/dev/full", "wb")) {
    EXPECT_FALSE(zoraven::WriteCEL(image.get(), rows.get(), box, full, 0));
    std::fclose(full);
  }
  const Bytes whole =
      Written([&](FILE* fp) { zoraven::WriteCEL(image.get(), rows.get(), box, fp, 0); });
  TempDir dir;
  const auto path = dir / "SHORT.cel";
  constexpr rlim_t kLimit = 50000;
  const auto child = RunInChild([&] {
    // Past the file size limit a write stops short, and the next one fails.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr || setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    const bool written = zoraven::WriteCEL(image.get(), rows.get(), box, fp, 0);
    std::fclose(fp);
    std::_Exit(written ? 1 : 0);
  });
  EXPECT_EQ(child.status, 0);
  const Bytes start(whole.begin(), whole.begin() + kLimit);
  EXPECT_EQ(ReadFile(path), start);
}

TEST(BoundingBox, NoneWithoutANonZeroPixel) {
  Palette palette = MakePalette(16);
  for (const auto& [width, height] :
       std::vector<std::pair<uint16_t, uint16_t>>{{5, 4}, {0, 4}, {4, 0}, {0, 0}}) {
    Image image = MakeImage(width, height, palette.get());
    zoraven::BoundingBox box;
    EXPECT_FALSE(BoxOf(image.get(), box)) << width << "x" << height;
  }
}

// A pair of pixels is one byte, the left one high, each cut to its low 4 bits.
TEST(CelPixel, PacksPairsLeftHighAndMasksBothNibbles) {
  Palette palette = MakePalette(16);
  struct Case {
    uint8_t left, right, byte;
  };
  for (const Case& c : {Case{0x07, 0x05, 0x75}, Case{0x12, 0x03, 0x23}, Case{0x01, 0x21, 0x11},
                        Case{0xFF, 0xFF, 0xFF}, Case{0x00, 0xF0, 0x00}, Case{0x0F, 0x00, 0xF0}}) {
    Image image = MakeImage(2, 1, [&](uint32_t x, uint32_t) { return x == 0 ? c.left : c.right; });
    image->palette = palette.get();
    testing_support::MatrixRows rows(image.get());
    const Bytes bytes = Written([&](FILE* fp) {
      zoraven::WriteCEL(image.get(), rows.get(), {0, 0, 1, 0}, fp, 0);
    });
    EXPECT_EQ(bytes, CelHeader(4, 2, 1, 0, 0) + Bytes{c.byte})
        << int(c.left) << "," << int(c.right);
  }
}

TEST(Cel, HeaderAndRows) {
  Palette two = MakePalette(2);
  Palette sixteen = MakePalette(16);
  Palette thirty_two = MakePalette(32);
  Palette full = MakePalette(256);
  struct Case {
    const char* what;
    gifpaltype* palette;
    uint16_t width, height, xoff, yoff;
    uint8_t notrim;
    std::vector<Pixel> set;
    Bytes expected;
  };
  const std::vector<Pixel> dot{{3, 4, 9}};
  for (const Case& c : {
           Case{"dot, 4 bits: one byte with the pad pixel", sixteen.get(), 8, 8, 10, 20, 0, dot,
                CelHeader(4, 1, 1, 0, 0) + Bytes{0x90}},
           Case{"dot with /t keeps its place", sixteen.get(), 8, 8, 10, 20, 1, dot,
                CelHeader(4, 1, 1, 13, 24) + Bytes{0x90}},
           Case{"dot, 8 bits", thirty_two.get(), 8, 8, 10, 20, 0, dot,
                CelHeader(8, 1, 1, 0, 0) + Bytes{0x09}},
           Case{"offsets wrap at 65536", two.get(), 8, 8, 65535, 65530, 1, dot,
                CelHeader(4, 1, 1, 2, 65534) + Bytes{0x90}},
           Case{"odd width 5 takes 3 bytes a row, zeros inside stay",
                two.get(),
                9,
                4,
                0,
                0,
                0,
                {{2, 1, 1}, {6, 1, 1}, {4, 2, 1}},
                CelHeader(4, 5, 2, 0, 0) + Bytes{0x10, 0x00, 0x10, 0x00, 0x10, 0x00}},
           Case{"even width 4: no pad",
                sixteen.get(),
                6,
                3,
                0,
                0,
                0,
                {{1, 0, 0xA}, {2, 0, 0xB}, {3, 0, 0xC}, {4, 0, 0xD}, {4, 1, 0xE}},
                CelHeader(4, 4, 2, 0, 0) + Bytes{0xAB, 0xCD, 0x00, 0x0E}},
           Case{"a right pixel above 15 keeps out of its neighbour's nibble",
                sixteen.get(),
                2,
                1,
                0,
                0,
                0,
                {{0, 0, 0x01}, {1, 0, 0x21}},
                CelHeader(4, 2, 1, 0, 0) + Bytes{0x11}},
           Case{"edges set: untrimmed, offsets with /t are the image's own",
                full.get(),
                3,
                3,
                4,
                5,
                1,
                {{1, 0, 200}, {0, 1, 1}, {2, 1, 2}, {1, 2, 255}},
                CelHeader(8, 3, 3, 4, 5) + Bytes{0, 200, 0, 1, 0, 2, 0, 255, 0}},
       }) {
    Image image = MakeImage(c.width, c.height, c.palette, c.set);
    image->xoff = c.xoff;
    image->yoff = c.yoff;
    EXPECT_EQ(CelOf(image.get(), c.notrim), c.expected) << c.what;
  }
}

TEST(Cel, NoPaletteWritesNothing) {
  Image image = MakeImage(4, 4, nullptr, {{1, 1, 1}});
  testing_support::MatrixRows rows(image.get());
  EXPECT_TRUE(Written([&](FILE* fp) {
                EXPECT_FALSE(zoraven::WriteCEL(image.get(), rows.get(), {1, 1, 1, 1}, fp, 0));
              }).empty());
}

// The rows of boxes that cross blocks of rows and pages, and of every width up to 70, are
// byte for byte the cel packed here one pixel at a time.
TEST(Cel, RowsAreTheCelPackedPixelByPixel) {
  std::mt19937 random(7);
  struct Size {
    uint16_t width, height;
  };
  // Boxes that are not multiples of 8 and cross blocks of rows, inside a border of colour 0.
  constexpr uint32_t kLeft = 1;
  constexpr uint32_t kTop = 2;
  std::vector<Size> boxes = {Size{1, 1},    Size{7, 9},    Size{8, 8},
                             Size{9, 70},   Size{33, 131}, Size{3, 300},
                             Size{4096, 3}, Size{9001, 3}, Size{65533, 5}};
  // Every width up to 70 too: the compiled packer takes many pixels a step and the rest one
  // pair at a time.
  for (uint16_t width = 1; width <= 70; ++width) boxes.push_back(Size{width, 3});
  for (const int16_t colors : {int16_t{16}, int16_t{256}}) {
    for (const Size box : boxes) {
      Palette palette = MakePalette(colors);
      Image image = MakeImage(static_cast<uint16_t>(box.width + 2),
                              static_cast<uint16_t>(box.height + 5), palette.get());
      for (uint32_t x = 0; x < box.width; ++x)
        for (uint32_t y = 0; y < box.height; ++y)
          image->pixels[kLeft + x][kTop + y] = static_cast<uint8_t>(random());
      image->pixels[kLeft][kTop] = 1;  // the box's corners hold colour
      image->pixels[kLeft + box.width - 1][kTop + box.height - 1] = 1;
      const zoraven::BoundingBox expected_box{kLeft, kTop,
                                              static_cast<uint16_t>(kLeft + box.width - 1),
                                              static_cast<uint16_t>(kTop + box.height - 1)};
      const std::string what = std::to_string(colors) + " colours, box " +
                               std::to_string(box.width) + " x " + std::to_string(box.height);
      ASSERT_EQ(CelOf(image.get(), 0), ExpectedCel(image.get(), expected_box, colors <= 16))
          << what;
    }
  }
}

TEST(PaletteFile, HoldsTheColoursPaddedWithBlack) {
  struct Case {
    int16_t colors;
    uint16_t group;
  };
  for (const Case& c : {Case{2, 16}, Case{16, 16}, Case{32, 256}, Case{256, 256},
                        // Counts no reader gives: the table is never read past.
                        Case{0, 16}, Case{-1, 16}, Case{300, 256}}) {
    Palette palette = MakePalette(c.colors);
    for (int i = 0; i < 256; ++i) {
      palette->color[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i * 7)};
    }
    palette->color[1] = {255, 128, 0};
    Bytes expected(32, 0);
    const Bytes start{'K', 'i', 'S', 'S', 0x10, 0x18};
    std::copy(start.begin(), start.end(), expected.begin());
    zoraven::PutWord(expected.data() + 8, c.group);
    zoraven::PutWord(expected.data() + 10, 1);
    const int used = std::clamp<int>(c.colors, 0, 256);
    for (int i = 0; i < c.group; ++i) {
      const RGBtype rgb = i < used ? palette->color[i] : RGBtype{0, 0, 0};
      expected.insert(expected.end(), {rgb.red, rgb.green, rgb.blue});
    }
    const Bytes bytes =
        Written([&](FILE* fp) { EXPECT_TRUE(zoraven::WriteKCF(palette.get(), fp)); });
    EXPECT_EQ(bytes, expected) << c.colors << " colours";
    EXPECT_EQ(bytes.size(), c.group == 16 ? 80u : 800u);
    if (c.colors >= 2) {
      EXPECT_EQ(Bytes(bytes.begin() + 35, bytes.begin() + 38), (Bytes{255, 128, 0}));
    }
  }
  EXPECT_TRUE(Written([](FILE* fp) { EXPECT_FALSE(zoraven::WriteKCF(nullptr, fp)); }).empty());
}

// ---- Output files ---------------------------------------------------------------------------

namespace {

// A stream over a descriptor that accepts `budget` bytes and then fails, or fails on close.
struct Failing {
  long budget;  // bytes accepted before writes fail; -1 for no limit
  bool fail_close;
};
Failing failing{0, false};

struct Cookie {
  int fd;
  Failing mode;
};

ssize_t CookieWrite(void* cookie, const char* buf, size_t size) {
  auto* c = static_cast<Cookie*>(cookie);
  if (c->mode.budget >= 0 && static_cast<long>(size) > c->mode.budget) {
    if (c->mode.budget > 0) {
      const ssize_t n = write(c->fd, buf, static_cast<size_t>(c->mode.budget));
      c->mode.budget = 0;
      return n;
    }
    errno = ENOSPC;
    return -1;
  }
  if (c->mode.budget >= 0) c->mode.budget -= static_cast<long>(size);
  return write(c->fd, buf, size);
}

int CookieClose(void* cookie) {
  auto* c = static_cast<Cookie*>(cookie);
  const bool fail = c->mode.fail_close;
  close(c->fd);
  delete c;
  return fail ? -1 : 0;
}

FILE* OpenFailing(int fd) {
  cookie_io_functions_t io{};
  io.write = CookieWrite;
  io.close = CookieClose;
  return fopencookie(new Cookie{fd, failing}, "wb", io);
}

FILE* OpenNothing(int /*fd*/) {
  return nullptr;
}

const std::vector<Failing> kFailures{{0, false}, {100, false}, {5000, false}, {-1, true}};

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

bool Fill(FILE* fp, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i & 0xFF), fp);
  return true;
}

}  // namespace

TEST(OutputFile, FailedWriteLeavesTheEarlierFileAndNoTemporary) {
  TempDir dir;
  const Bytes earlier{'o', 'l', 'd'};
  WriteFile(dir / "OUT.cel", earlier);
  for (const Failing& mode : kFailures) {
    failing = mode;
    EXPECT_FALSE(zoraven::WriteOutputFile((dir / "OUT.cel").string(),
                                          [](FILE* fp) { return Fill(fp, 70000); }, OpenFailing))
        << mode.budget << " " << mode.fail_close;
    EXPECT_EQ(ReadFile(dir / "OUT.cel"), earlier);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"OUT.cel"});
  }
  // A stream that cannot be made, and a writer that gives up, leave nothing either.
  EXPECT_FALSE(zoraven::WriteOutputFile((dir / "NEW.cel").string(),
                                        [](FILE* fp) { return Fill(fp, 10); }, OpenNothing));
  EXPECT_FALSE(zoraven::WriteOutputFile((dir / "NEW.cel").string(), [](FILE*) { return false; }));
  EXPECT_FALSE(zoraven::WriteOutputFile((dir / "nowhere" / "NEW.cel").string(),
                                        [](FILE* fp) { return Fill(fp, 10); }));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"OUT.cel"});
}

TEST(OutputFile, ReplacesCompleteWithTheUsualPermissions) {
  TempDir dir;
  const mode_t saved = umask(027);
  ASSERT_TRUE(zoraven::WriteOutputFile((dir / "NEW.kcf").string(),
                                       [](FILE* fp) { return Fill(fp, 70000); }));
  EXPECT_EQ(ModeOf(dir / "NEW.kcf"), 0640u);
  umask(022);
  ASSERT_TRUE(
      zoraven::WriteOutputFile((dir / "NEW2.kcf").string(), [](FILE* fp) { return Fill(fp, 3); }));
  EXPECT_EQ(ModeOf(dir / "NEW2.kcf"), 0644u);
  umask(saved);
  Bytes filled = ReadFile(dir / "NEW.kcf");
  ASSERT_EQ(filled.size(), 70000u);
  EXPECT_EQ(filled[69999], 69999 & 0xFF);

  // A file replaced keeps its permissions, as an opened and emptied one would.
  WriteFile(dir / "OLD.kcf", Bytes(500, 7));
  ASSERT_EQ(chmod((dir / "OLD.kcf").c_str(), 0600), 0);
  ASSERT_TRUE(
      zoraven::WriteOutputFile((dir / "OLD.kcf").string(), [](FILE* fp) { return Fill(fp, 2); }));
  EXPECT_EQ(ReadFile(dir / "OLD.kcf"), (Bytes{0, 1}));
  EXPECT_EQ(ModeOf(dir / "OLD.kcf"), 0600u);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"NEW.kcf", "NEW2.kcf", "OLD.kcf"}));
}

// The stages report a failed write with the file's name; the earlier file stays and no
// temporary is left. A failed palette file leaves the complete cel.
TEST(Stages, ReportAFailedWrite) {
  Palette palette = MakePalette(16);
  Image image = MakeImage(40, 40, palette.get(), {{3, 4, 9}, {39, 39, 1}});
  testing_support::MatrixRows rows(image.get());
  // Failing at once, after the 32-byte header, and on close.
  for (const Failing& mode : {Failing{0, false}, Failing{40, false}, Failing{-1, true}}) {
    TempDir dir;
    const Bytes earlier{'o', 'l', 'd'};
    WriteFile(dir / "PIC.cel", earlier);
    WriteFile(dir / "PAL.kcf", earlier);
    zoraven::RunOptions options;
    options.basename = (dir / "PIC").string();
    options.KCFname = (dir / "PAL").string();
    failing = mode;
    const auto cel = RunInChild([&] {
      const bool ok = zoraven::CelStage(image.get(), rows.get(), options, OpenFailing);
      std::fflush(stdout);
      std::_Exit(ok ? 0 : 1);
    });
    EXPECT_EQ(cel.out, "Unable to write to file " + options.basename + ".cel\n");
    EXPECT_EQ(cel.status, 1);
    EXPECT_EQ(ReadFile(dir / "PIC.cel"), earlier);

    const auto done = RunInChild([&] {
      const bool ok = zoraven::CelStage(image.get(), rows.get(), options) &&
                      zoraven::PaletteStage(palette.get(), options, OpenFailing);
      std::fflush(stdout);
      std::_Exit(ok ? 0 : 1);
    });
    EXPECT_EQ(done.out,
              options.basename + ".cel... Unable to write to file " + options.KCFname + ".kcf\n");
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(ReadFile(dir / "PIC.cel").size(), 32u + 36u * 19u);
    EXPECT_EQ(ReadFile(dir / "PAL.kcf"), earlier);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"PAL.kcf", "PIC.cel"}));
  }
}
