// The GIF writer: the exact bytes of each block, the local table rule, refusal of an image
// without a palette, the stream's error state, round trips through the library's reader, and
// giflib as an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "support.h"
#include "write_support.h"

#if defined(ZORAVEN_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

using testing_support::Bytes;
using testing_support::ImagePtr;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::PalettePtr;
using testing_support::TempDir;
using testing_support::Written;
// clang-tidy 14 sees no use of an operator brought in by a using-declaration.
using testing_support::operator+;  // NOLINT(misc-unused-using-decls)

namespace {

// Copies up to `count` bytes starting at `from`. The end is clamped to the size of `b` and a start
// past it gives an empty result, so a stream that came out too short shows up as a failed
// comparison instead of a read out of range. Passing the whole size as `count`, as in Slice(out,
// 8, out.size()), means "everything from byte 8 on".
Bytes Slice(const Bytes& b, size_t from, size_t count) {
  if (from > b.size()) return {};
  const auto at = [&b](size_t k) { return b.begin() + static_cast<std::ptrdiff_t>(k); };
  return {at(from), at(std::min(b.size(), from + count))};
}

// The colour table bytes of the first `entries` entries of a palette.
Bytes Table(const gifpaltype* palette, int entries) {
  return testing_support::ColourTable(entries, [palette](int n) {
    const RGBtype& c = palette->color[n];
    return testing_support::Rgb{c.red, c.green, c.blue};
  });
}

// The record borrows `palette`, so the caller's PalettePtr has to outlive it. The background index
// is fixed at 9, a value the expected header bytes in WriteGlobal's test repeat; change both
// together.
gifglbltype Screen(uint16_t width, uint16_t height, gifpaltype* palette, uint8_t resolution) {
  gifglbltype g{};
  g.width = width;
  g.height = height;
  g.bgcolor = 9;
  g.resolution = resolution;
  g.palette = palette;
  return g;
}

}  // namespace

TEST(WriteGlobal, WritesTheScreenDescriptorAndTheGlobalTable) {
  struct Case {
    const char* what;
    int colors;  // -1: no palette
    // The packed byte is 0x80 for a global table, the low three bits of `resolution` at bits 4 to
    // 6, 0x08 for sorted, and the table size in the low three bits. Resolution 7 with 5 colours
    // gives 0x80 | 0x70 | 2 = 0xF2, while resolution 8 has its low three bits clear and leaves
    // that field 0.
    uint8_t sorted, resolution, packed;
    // Table length in the stream, 2 << (packed & 7) where there is a palette: 0xF2 gives 2 << 2 =
    // 8. A palette with 0 colours in use still gets the smallest table, 2 entries.
    int entries;
  };
  const Case cases[] = {
      {"no palette, new record", -1, 0, 8, 0x00, 0},
      {"no palette, resolution 5", -1, 0, 5, 0x50, 0},
      {"5 colours in 8 entries", 5, 0, 7, 0xF2, 8},
      {"0 colours in 2 entries, sorted", 0, 8, 0, 0x88, 2},
      {"256 colours, resolution 8", 256, 0, 8, 0x87, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PalettePtr palette = c.colors < 0 ? nullptr : MakePalette(c.colors);
    if (palette) {
      palette->sorted = c.sorted;
      // Entries past those in use are written as the array holds them.
      for (int n = std::max(c.colors, 0); n < 256; ++n) palette->color[n] = {7, 8, 9};
    }
    // Width and height have four different bytes, so a swap of byte order or of the two fields
    // changes the output. The low byte goes first: 0x0102 is written as 02 01.
    const gifglbltype global = Screen(0x0102, 0x0304, palette.get(), c.resolution);
    const Bytes out = Written([&](FILE* fp) { WriteGlobal(&global, fp); });
    Bytes expected{'G', 'I', 'F', '8', '9', 'a', 0x02, 0x01, 0x04, 0x03, c.packed, 9, 0};
    if (palette) expected = expected + Table(palette.get(), c.entries);
    EXPECT_EQ(out, expected);
  }
}

TEST(WriteNSLoop, WritesTheLoopingExtension) {
  // Everything up to the count is constant: 0x0B is the length of the 11 character name, 0x03 the
  // length of the data sub-block and 0x01 its first byte. The count follows low byte first, then a
  // zero that ends the extension.
  const Bytes fixed{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                    'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
  // A count of 0 still writes the whole extension; it is not a request to leave it out.
  EXPECT_EQ(Written([](FILE* fp) { WriteNSLoop(0, fp); }), (fixed + Bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(Written([](FILE* fp) { WriteNSLoop(0x1234, fp); }), (fixed + Bytes{0x34, 0x12, 0x00}));
}

TEST(WriteImage, GraphicControlExtensionCarriesTransparencyDisposalAndDelay) {
  struct Case {
    int16_t transparent;
    uint8_t disposal;
    uint16_t delay;
    Bytes expected;
  };
  // The fourth byte is disposal << 2, plus 1 when there is a transparent index: disposal 2 with
  // index 0 gives 8 | 1 = 0x09, and 7 with 255 gives 0x1D. The delay follows low byte first, 1000
  // = 0x03E8 as E8 03, then the index. Transparent -1 clears the flag and writes index 0, which is
  // why index 0 needs a case of its own.
  const Case cases[] = {
      {-1, 0, 1000, {0x21, 0xF9, 0x04, 0x00, 0xE8, 0x03, 0x00, 0x00}},
      {0, 2, 1000, {0x21, 0xF9, 0x04, 0x09, 0xE8, 0x03, 0x00, 0x00}},
      {-1, 0, 0, {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {255, 7, 0xFFFF, {0x21, 0xF9, 0x04, 0x1D, 0xFF, 0xFF, 0xFF, 0x00}},
      {300, 0, 1, {0x21, 0xF9, 0x04, 0x01, 0x01, 0x00, 0x2C, 0x00}},  // low 8 bits of 300
      {-1, 9, 1, {0x21, 0xF9, 0x04, 0x04, 0x01, 0x00, 0x00, 0x00}},   // 9 cut to its 3 bits
  };
  PalettePtr palette = MakePalette(2);
  const gifglbltype global = Screen(1, 1, palette.get(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transparent << " " << int(c.disposal));
    ImagePtr image = MakeImage(1, 1, [](uint32_t, uint32_t) { return 0; });
    image->palette = palette.get();
    image->transparent = c.transparent;
    image->disposal = c.disposal;
    image->delay = c.delay;
    // The extension is the first thing WriteImage writes and is 8 bytes long. It is expected even
    // when there is nothing to say, as in the case with no transparency, disposal 0 and delay 0.
    EXPECT_EQ(Slice(Written([&](FILE* fp) { WriteImage(&global, image.get(), fp); }), 0, 8),
              c.expected);
  }
}

TEST(WriteImage, DescriptorAndLocalTableFollowThePaletteObject) {
  PalettePtr global_palette = MakePalette(2);
  const gifglbltype global = Screen(40, 30, global_palette.get(), 0);
  // A local table is chosen by comparing palette pointers, not colours. kSameColours pins this
  // down: a separate palette object whose colours equal the global ones still gets its own table,
  // hence 0x80 in its packed byte.
  enum Kind { kShared, kOwn, kSameColours };
  struct Case {
    const char* what;
    Kind kind;
    int colors;
    uint8_t sorted;
    int8_t interlace;
    // 0x80 marks a local table, 0x40 interlacing, 0x20 a sorted table, and the low three bits give
    // the table size, so 5 colours give 0x80 | 2 = 0x82. Sorted is a plain yes or no: the values 8
    // and 1 both set the same bit.
    uint8_t packed;
    int entries;  // of the local table
  };
  const Case cases[] = {
      {"shared", kShared, 2, 0, 0, 0x00, 0},
      {"shared, interlaced", kShared, 2, 0, 1, 0x40, 0},
      {"own sorted 2 colours", kOwn, 2, 8, 0, 0xA0, 2},
      {"own sorted 2 colours, interlaced", kOwn, 2, 1, 1, 0xE0, 2},
      {"own 5 colours", kOwn, 5, 0, 0, 0x82, 8},
      {"own with the global's colours", kSameColours, 2, 0, 0, 0x80, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PalettePtr own = MakePalette(c.colors);
    own->sorted = c.sorted;
    ImagePtr image =
        MakeImage(3, 2, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) % 2); });
    image->palette = c.kind == kShared ? global_palette.get() : own.get();
    image->interlace = c.interlace;
    // Offsets with four different bytes, for the same reason as the screen size: 0x0A0B has to
    // appear as 0B 0A, and x before y.
    image->xoff = 0x0A0B;
    image->yoff = 0x0C0D;
    const Bytes out = Written([&](FILE* fp) { EXPECT_TRUE(WriteImage(&global, image.get(), fp)); });
    const Bytes descriptor{0x2C, 0x0B, 0x0A, 0x0D, 0x0C, 0x03, 0x00, 0x02, 0x00, c.packed};
    // The compressed data is taken from WriteLWZImage itself, so this test checks what surrounds
    // it and not the compression, which the round trips cover. The image must be fully set up
    // before this call, as both outputs come from the same record.
    const Bytes data = Written([&](FILE* fp) { WriteLWZImage(image.get(), fp); });
    // Skips the 8 bytes of the graphic control extension. In the shared cases `entries` is 0, so
    // the descriptor is followed directly by the data.
    EXPECT_EQ(Slice(out, 8, out.size()), descriptor + Table(own.get(), c.entries) + data);
  }
}

// The rows road writes the matrix road's bytes: the record as ReadImageRows leaves it (no
// matrix, size 0), the pixels through a row table, in rows that follow each other and in rows
// stored bottom up.
TEST(WriteImageRows, WritesWriteImagesBytes) {
  PalettePtr global_palette = MakePalette(5);
  const gifglbltype global = Screen(80, 60, global_palette.get(), 0);
  PalettePtr own = MakePalette(40);
  // A fixed seed repeats the same pixels on each run, so a failure can be reproduced.
  std::mt19937 rng(5);
  for (const bool local : {false, true}) {
    for (const int8_t interlace : {int8_t{0}, int8_t{1}}) {
      for (const bool bottom_up : {false, true}) {
        const int colors = local ? 40 : 5;
        ImagePtr image = MakeImage(37, 23, [&](uint32_t, uint32_t) {
          return static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % colors);
        });
        image->palette = local ? own.get() : global_palette.get();
        image->interlace = interlace;
        image->xoff = 3;
        image->transparent = 0;
        std::vector<uint8_t> block(size_t{image->width} * image->height);
        std::vector<uint8_t*> table(image->height);
        for (uint32_t y = 0; y < image->height; ++y) {
          // Bottom up, image row 0 is the last row of the block: with 23 rows, y = 0 maps to 22
          // and y = 22 to 0. A writer that walked the block instead of the row table would emit
          // the picture upside down and fail here.
          const uint32_t at = bottom_up ? image->height - 1 - y : y;
          table[y] = block.data() + size_t{at} * image->width;
          // The matrix is indexed by column first, pixels[x][y], the row table by row first, so
          // this copy transposes.
          for (uint32_t x = 0; x < image->width; ++x) table[y][x] = image->pixels[x][y];
        }
        const gifrowstype rows{image->width, image->height, 0, 0, block.data(), table.data()};
        // The copy keeps the same palette pointer, which matters because that pointer decides
        // whether a local table is written. Clearing the pixels below touches the copy alone;
        // `image` keeps its matrix.
        gifimgtype record = *image;
        // With the record's own size at 0, the right descriptor can come out only if the size is
        // taken from `rows`.
        record.width = 0;
        record.height = 0;
        record.pixels = nullptr;
        const Bytes expected =
            Written([&](FILE* fp) { EXPECT_TRUE(WriteImage(&global, image.get(), fp)); });
        const Bytes out =
            Written([&](FILE* fp) { EXPECT_TRUE(WriteImageRows(&global, &record, &rows, fp)); });
        EXPECT_EQ(out, expected) << (local ? "local table" : "global table")
                                 << (interlace != 0 ? ", interlaced" : "")
                                 << (bottom_up ? ", rows bottom up" : "");
      }
    }
  }
  // An all-zero record has no palette, so the rows road must refuse it as WriteImage does.
  // `result` starts as true so that the false checked below has to come from the call.
  gifimgtype none = {};
  const gifrowstype empty{};
  bool result = true;
  EXPECT_TRUE(
      Written([&](FILE* fp) { result = WriteImageRows(&global, &none, &empty, fp); }).empty());
  EXPECT_FALSE(result);
}

TEST(WriteImage, AnImageWithoutPaletteIsRefusedAndNothingWritten) {
  // The global palette is null as well, so the two pointers are equal. That must not pass for an
  // image sharing the global table, as there would be no colours at all.
  const gifglbltype global = Screen(1, 1, nullptr, 0);
  ImagePtr image = MakeImage(1, 1, [](uint32_t, uint32_t) { return 0; });
  bool result = true;
  EXPECT_TRUE(Written([&](FILE* fp) { result = WriteImage(&global, image.get(), fp); }).empty());
  EXPECT_FALSE(result);
}

TEST(EndGIF, WritesTheTrailerClosesAndReportsStreamErrors) {
  EXPECT_EQ(Written([](FILE* fp) { EXPECT_EQ(EndGIF(fp), 0); }, true), (Bytes{0x3B}));

  // A write that fails at once: the stream is open for reading only.
  TempDir dir;
  // The file has to exist before it can be opened for reading; its being empty does not matter.
  testing_support::WriteFile(dir / "r.gif", {});
  FILE* read_only = std::fopen((dir / "r.gif").c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  // No result is looked at here: a failed write is remembered in the stream's error flag, and
  // EndGIF has to turn that into EOF at the end. Callers can thus write several blocks and check
  // once.
  WriteNSLoop(3, read_only);
  EXPECT_NE(std::ferror(read_only), 0);
  EXPECT_EQ(EndGIF(read_only), EOF);

  // A device that is full: buffered writes fail when they reach it, at the encoder's flush
  // or at the close.
  FILE* full = std::fopen("/dev/full", "wb");
  // Skipping here leaves the checks above in force, as they have already run.
  if (full == nullptr) GTEST_SKIP() << "no /dev/full on this system";
  PalettePtr palette = MakePalette(2);
  const gifglbltype global = Screen(1, 1, palette.get(), 0);
  ImagePtr image = MakeImage(1, 1, [](uint32_t, uint32_t) { return 0; });
  image->palette = palette.get();
  WriteGlobal(&global, full);
  WriteImage(&global, image.get(), full);
  // The whole output is a few dozen bytes, which would normally still sit in the stdio buffer. The
  // error is visible before the close because WriteImage's encoder flushes.
  EXPECT_NE(std::ferror(full), 0);
  EXPECT_EQ(EndGIF(full), EOF);
}

TEST(RoundTrip, WrittenStreamsReadBackWithTheirPixelsPalettesAndControlValues) {
  struct Case {
    uint16_t width, height;
    int colors;
    bool local, interlace;
  };
  // The sizes cross the limits of the fields: 300 needs a second byte, 33000 and 40000 do not fit
  // a signed 16-bit number. Colour counts such as 3, 5 and 129 are not powers of two, so their
  // tables are padded, 129 to 256 entries.
  const Case cases[] = {
      {1, 1, 2, false, false},     {1, 1, 2, true, true},      {7, 5, 3, false, true},
      {255, 3, 16, true, false},   {1, 300, 256, false, true}, {300, 1, 129, true, false},
      {97, 61, 256, true, true},   {33, 17, 5, false, false},  {40000, 1, 4, true, false},
      {1, 33000, 64, false, true}, {2, 17000, 32, true, true}};
  TempDir dir;
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colours " << c.colors
                                    << " local " << c.local << " interlace " << c.interlace);
    PalettePtr global_palette = MakePalette(c.local ? 4 : c.colors);
    PalettePtr local_palette = MakePalette(c.colors);
    // Makes the local colours differ from the global ones, so reading the wrong table is noticed.
    // The product wraps at 256: n = 86 gives 258, stored as 2.
    for (int n = 0; n < c.colors; ++n) local_palette->color[n].green = static_cast<uint8_t>(n * 3);
    // The extra 9 columns make room for the x offset below. The y offset of 258 gets no such room,
    // so the image may lie below the screen, and the reader is expected to return it unchanged.
    gifglbltype global =
        Screen(static_cast<uint16_t>(c.width + 9), c.height, global_palette.get(), 6);
    int value = 0;
    ImagePtr image = MakeImage(c.width, c.height, [&](uint32_t, uint32_t) {
      // About one call in three keeps the previous value, giving runs among the noise; `value`
      // therefore has to live outside the lambda.
      if (random() % 3 != 0) value = static_cast<int>(random() % c.colors);
      return static_cast<uint8_t>(value);
    });
    image->palette = c.local ? local_palette.get() : global_palette.get();
    image->interlace = c.interlace ? 1 : 0;
    image->xoff = 9;
    image->yoff = 0x0102;
    // Covers both forms: the last colour in use as transparent, or -1 for none, which must come
    // back as -1 and not as index 0.
    image->transparent = c.local ? static_cast<int16_t>(c.colors - 1) : int16_t{-1};
    image->disposal = 3;
    image->delay = 0x0A0B;

    const std::string path = (dir / "r.gif").string();
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    WriteGlobal(&global, out);
    WriteNSLoop(2, out);
    ASSERT_TRUE(WriteImage(&global, image.get(), out));
    // EndGIF closes the stream, so the bytes have reached the file before ReadGIF opens it by
    // name, and no fclose follows.
    ASSERT_EQ(EndGIF(out), 0);

    gifglbltype* read_global = nullptr;
    FILE* in = ReadGIF(&read_global, path.c_str());
    ASSERT_NE(in, nullptr);
    gifimgtype* read = ReadImage(read_global, in);
    std::fclose(in);
    ASSERT_NE(read, nullptr);

    EXPECT_EQ(read_global->width, global.width);
    EXPECT_EQ(read_global->height, global.height);
    EXPECT_EQ(read_global->resolution, 6);
    ASSERT_NE(read_global->palette, nullptr);
    // The reader knows the size of the table, not how many colours were in use: 5 colours come
    // back as 2 << 2 = 8. The comparison of the colours below is therefore limited to the original
    // count.
    EXPECT_EQ(read_global->palette->totalcolors, 2 << CountPaletteBits(global_palette.get()));
    EXPECT_EQ(Table(read_global->palette, global_palette->totalcolors),
              Table(global_palette.get(), global_palette->totalcolors));

    EXPECT_EQ(read->xoff, image->xoff);
    EXPECT_EQ(read->yoff, image->yoff);
    EXPECT_EQ(read->width, image->width);
    EXPECT_EQ(read->height, image->height);
    EXPECT_EQ(read->interlace != 0, c.interlace);
    EXPECT_EQ(read->transparent, image->transparent);
    EXPECT_EQ(read->disposal, image->disposal);
    EXPECT_EQ(read->delay, image->delay);
    ASSERT_NE(read->palette, nullptr);
    // Without a local table the image is handed the global palette object itself, so pointer
    // identity tells which table was read.
    EXPECT_EQ(read->palette != read_global->palette, c.local);
    EXPECT_EQ(read->palette->totalcolors, 2 << CountPaletteBits(image->palette));
    EXPECT_EQ(Table(read->palette, c.colors), Table(image->palette, c.colors));

    // The sizes are compared first because the loop uses the written image's bounds to index the
    // one read back. Each memcmp covers one column of `height` bytes.
    bool same = read->width == image->width && read->height == image->height;
    for (uint32_t x = 0; x < image->width && same; ++x)
      same = std::memcmp(read->pixels[x], image->pixels[x], image->height) == 0;
    EXPECT_TRUE(same) << "the pixels differ";

    // A shared palette belongs to the global record and must not be freed twice. The test needs
    // `read_global` alive, so the global record goes last.
    if (read->palette != read_global->palette) DeallocatePalette(read->palette);
    DeallocateImage(read);
    DeallocateGlobal(read_global);
  }
}

#if defined(ZORAVEN_HAVE_GIFLIB)

namespace {

// Opens and decodes a whole file in the constructor and closes it in the destructor, so references
// into `gif`, such as its saved images, are valid only while this object lives. A null `gif` means
// the open failed; a non-null one with a nonzero `error` means decoding did. Tests check both
// before using the contents.
struct GiflibFile {
  GifFileType* gif = nullptr;
  int error = 0;
  explicit GiflibFile(const std::string& path) {
    gif = DGifOpenFileName(path.c_str(), &error);
    // DGifSlurp reports just success or failure; the reason is kept in the file object.
    if (gif != nullptr && DGifSlurp(gif) != GIF_OK) error = gif->Error;
  }
  ~GiflibFile() {
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

}  // namespace

TEST(GiflibReads, StreamsWrittenByTheLibrary) {
  struct Case {
    uint16_t width, height;
    int colors;
    bool local, interlace;
  };
  const Case cases[] = {{1, 1, 2, false, false},     {7, 5, 3, true, true},
                        {255, 3, 16, false, true},   {1, 300, 256, true, false},
                        {300, 1, 200, false, false}, {97, 61, 256, true, true},
                        {40000, 1, 4, false, false}, {1, 33000, 64, true, true}};
  TempDir dir;
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colours " << c.colors
                                    << " local " << c.local << " interlace " << c.interlace);
    PalettePtr global_palette = MakePalette(c.local ? 2 : c.colors);
    PalettePtr local_palette = MakePalette(c.colors);
    // Gives the local table its own blue values, 255 for colour 0, 254 for colour 1 and so on; the
    // comparison of blue below then tells the two tables apart.
    for (int n = 0; n < c.colors; ++n) local_palette->color[n].blue = static_cast<uint8_t>(~n);
    gifglbltype global = Screen(c.width, c.height, global_palette.get(), 7);
    // Runs of one value now and then, so that strings grow long as well as short.
    int value = 0;
    ImagePtr image = MakeImage(c.width, c.height, [&](uint32_t, uint32_t) {
      if (random() % 4 != 0) value = static_cast<int>(random() % c.colors);
      return static_cast<uint8_t>(value);
    });
    image->palette = c.local ? local_palette.get() : global_palette.get();
    image->interlace = c.interlace ? 1 : 0;
    image->transparent = static_cast<int16_t>(c.colors - 1);
    image->disposal = 2;
    image->delay = 77;

    const std::string path = (dir / "w.gif").string();
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    WriteGlobal(&global, fp);
    WriteNSLoop(5, fp);
    ASSERT_TRUE(WriteImage(&global, image.get(), fp));
    ASSERT_EQ(EndGIF(fp), 0);

    GiflibFile file(path);
    ASSERT_NE(file.gif, nullptr) << file.error;
    ASSERT_EQ(file.error, 0);
    ASSERT_EQ(file.gif->ImageCount, 1);
    const SavedImage& saved = file.gif->SavedImages[0];
    EXPECT_EQ(saved.ImageDesc.Width, c.width);
    EXPECT_EQ(saved.ImageDesc.Height, c.height);
    EXPECT_EQ(saved.ImageDesc.Interlace, c.interlace);
    // The raster comes back row by row in display order.
    bool same = true;
    // giflib stores rows one after another while the matrix is held by columns, so pixel (x, y) is
    // at y * width + x on one side and at [x][y] on the other.
    for (uint32_t y = 0; y < c.height && same; ++y)
      for (uint32_t x = 0; x < c.width && same; ++x)
        same = saved.RasterBits[static_cast<size_t>(y) * c.width + x] == image->pixels[x][y];
    EXPECT_TRUE(same) << "the indices differ";

    // giflib keeps a local table with its image and the global one with the file.
    const ColorMapObject* map = c.local ? saved.ImageDesc.ColorMap : file.gif->SColorMap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->ColorCount, 2 << CountPaletteBits(image->palette));
    for (int n = 0; n < c.colors; ++n) {
      EXPECT_EQ(map->Colors[n].Red, image->palette->color[n].red);
      EXPECT_EQ(map->Colors[n].Blue, image->palette->color[n].blue);
    }
    GraphicsControlBlock gcb{};
    // Searches the extension blocks saved with image 0 for the graphic control block; the looping
    // extension written earlier is among them and is passed over.
    ASSERT_EQ(DGifSavedExtensionToGCB(file.gif, 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DisposalMode, 2);
    EXPECT_EQ(gcb.DelayTime, 77);
    EXPECT_EQ(gcb.TransparentColor, c.colors - 1);
  }
}

TEST(GiflibReads, TheLoopingExtensionAsALoopCount) {
  TempDir dir;
  PalettePtr palette = MakePalette(2);
  gifglbltype global = Screen(1, 1, palette.get(), 0);
  ImagePtr image = MakeImage(1, 1, [](uint32_t, uint32_t) { return 1; });
  image->palette = palette.get();
  // 0 checks that a zero count is still present in the file, 0x1234 the byte order and 0xFFFF the
  // full 16-bit range.
  for (uint16_t loop : {0, 1, 0x1234, 0xFFFF}) {
    SCOPED_TRACE(loop);
    const std::string path = (dir / "loop.gif").string();
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    WriteGlobal(&global, fp);
    WriteNSLoop(loop, fp);
    // giflib attaches an extension to the image that follows it, so an image has to be written
    // after the loop count for it to turn up in SavedImages[0].
    WriteImage(&global, image.get(), fp);
    ASSERT_EQ(EndGIF(fp), 0);

    GiflibFile file(path);
    ASSERT_NE(file.gif, nullptr);
    ASSERT_EQ(file.error, 0);
    ASSERT_EQ(file.gif->ImageCount, 1);
    // The application block, then its data sub-block 1, count low, count high.
    const SavedImage& saved = file.gif->SavedImages[0];
    // No 16-bit count equals -1, so a missing extension cannot be mistaken for a count of 0.
    int count = -1;
    // Looks at neighbouring pairs of blocks, hence the bound on k + 1; with fewer than two blocks
    // the loop does not run.
    for (int k = 0; k + 1 < saved.ExtensionBlockCount; ++k) {
      const ExtensionBlock& app = saved.ExtensionBlocks[k];
      const ExtensionBlock& data = saved.ExtensionBlocks[k + 1];
      // Both lengths are checked before the bytes are read. For 0x1234 the data bytes are 01 34
      // 12, giving 0x34 | 0x12 << 8.
      if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
          std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 &&
          data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 && data.Bytes[0] == 1)
        count = data.Bytes[1] | data.Bytes[2] << 8;
    }
    EXPECT_EQ(count, loop);
  }
}

#else

// Configure leaves the checks above out, and says so, where giflib is not installed; only
// there: a build that finds giflib's header but not the library, or loses the definition
// that turns them on, has silently lost its independent reader.
TEST(GiflibReads, AreLeftOutOnlyWithoutGiflib) {
#if __has_include(<gif_lib.h>)
  constexpr bool kGiflibHeader = true;
#else
  constexpr bool kGiflibHeader = false;
#endif
  EXPECT_FALSE(kGiflibHeader) << "gif_lib.h is installed, yet the tests were built without giflib";
}

#endif
