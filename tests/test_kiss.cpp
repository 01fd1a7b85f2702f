// The KiSS formats read back: palette files and cels of both layouts, the 32-bit cel's
// colours, and every malformed file refused with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cel.h"
#include "kcf.h"
#include "kiss.h"
#include "kiss_reader.h"
#include "support.h"
#include "write_support.h"

using testing_support::Bytes;
using testing_support::MemoryStream;
using testing_support::Written;

namespace {

// unique_ptr calls its deleter only for a pointer that is not null, so fclose never gets a null
// stream here.
struct StreamCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// The words go in from byte 8, two bytes each, so at most 12 fit in the 32 bytes. A palette file
// gives colours per group and the number of groups; a cel gives width, height, x offset and y
// offset. Words left out stay 0, which is how the cels given only a size get offsets of 0.
Bytes KissHeader(uint8_t mark, uint8_t depth, std::vector<uint16_t> words) {
  Bytes header(32, 0);
  header[0] = 'K';
  header[1] = 'i';
  header[2] = 'S';
  header[3] = 'S';
  header[4] = mark;
  header[5] = depth;
  for (size_t i = 0; i < words.size(); ++i) zoraven::PutWord(header.data() + 8 + 2 * i, words[i]);
  return header;
}

// head is taken by value, so a caller's shared array such as `good` or `old_group` stays unchanged
// and can serve several cases.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// `count` colours of `bytes` bytes each, colour n made of bytes n + k.
Bytes Colors(size_t count, size_t bytes) {
  // Byte k of colour n is 3n + k modulo 256. With three bytes per colour the values run 0,1,2 then
  // 3,4,5, and colour 86 starts again at 2 (258 - 256).
  Bytes colors;
  for (size_t n = 0; n < count; ++n)
    for (size_t k = 0; k < bytes; ++k) colors.push_back(static_cast<uint8_t>(n * 3 + k));
  return colors;
}

// Reads the bytes through a stream that is closed on every return, whether the file is accepted or
// refused. The caller keeps ownership of the palette, which ReadKCF fills in place.
bool ReadPalette(const Bytes& file, gifpaltype* palette, zoraven::KissLayout& layout,
                 std::string& why) {
  Stream in(MemoryStream(file));
  return zoraven::ReadKCF(in.get(), palette, layout, why);
}

// The counterpart of ReadPalette for cels. The caller passes in the CelFile, so a test can also
// look at what a refused read left in it.
bool ReadCel(const Bytes& file, zoraven::CelFile& cel, std::string& why) {
  Stream in(MemoryStream(file));
  return zoraven::ReadCEL(in.get(), cel, why);
}

// Compares field by field, so the expected colours in the tests are always written in the order
// red, green, blue, whatever order the file stores them in.
bool SameRGB(const RGBtype& a, const RGBtype& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace

// Each accepted form of palette file must give the right layout, colour count and first colours.
// Of several groups only the first is read: with three groups of 16 the count is still 16, not 48.
TEST(ReadKCF, BothLayouts) {
  // 12-bit colours: red high and blue low in the first byte, green low in the second.
  const Bytes twelve{0xF0, 0x00, 0x0F, 0x00, 0x00, 0x0F, 0x12, 0x03};
  // Only the leading colours are listed in `first`; the entries from `colors` up to 255 are
  // checked separately for black.
  struct Case {
    const char* what;
    Bytes file;
    zoraven::KissLayout layout;
    int16_t colors;
    std::vector<RGBtype> first;  // the first colours expected
  };
  // 8 + 24 = 32 bytes, which is one group of 16 colours at two bytes each. It serves both as a
  // whole old-layout file and as the body behind a header. A 4-bit level v becomes 17v, so the
  // bytes 0x12 0x03 are red 17, green 51, blue 34.
  const Bytes old_group = Concat(twelve, Bytes(24, 0));
  for (const Case& c : {
           Case{"24 bits, 16 colours",
                Concat(KissHeader(0x10, 24, {16, 1}), Colors(16, 3)),
                zoraven::KissLayout::kHeader,
                16,
                {{0, 1, 2}, {3, 4, 5}}},
           Case{"24 bits, 256 colours",
                Concat(KissHeader(0x10, 24, {256, 1}), Colors(256, 3)),
                zoraven::KissLayout::kHeader,
                256,
                {{0, 1, 2}, {3, 4, 5}}},
           Case{"24 bits, the first of three groups",
                Concat(KissHeader(0x10, 24, {16, 3}), Colors(48, 3)),
                zoraven::KissLayout::kHeader,
                16,
                {{0, 1, 2}}},
           Case{"12 bits with a header",
                Concat(KissHeader(0x10, 12, {16, 1}), old_group),
                zoraven::KissLayout::kHeader,
                16,
                {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {17, 51, 34}}},
           Case{"12 bits, 256 colours with a header",
                Concat(KissHeader(0x10, 12, {256, 1}), Concat(twelve, Bytes(504, 0))),
                zoraven::KissLayout::kHeader,
                256,
                {{255, 0, 0}, {0, 0, 255}}},
           Case{"old layout",
                old_group,
                zoraven::KissLayout::kOld,
                16,
                {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {17, 51, 34}}},
           Case{"old layout, two groups",
                Concat(old_group, Bytes(32, 0x0F)),
                zoraven::KissLayout::kOld,
                16,
                {{255, 0, 0}}},
       }) {
    // The palette starts with 256 colours of its own, so an entry the reader fails to clear would
    // show up in the last loop below.
    testing_support::PalettePtr palette = testing_support::MakePalette(256);
    zoraven::KissLayout layout{};
    std::string why;
    // A refused file ends the test here, since the checks below make sense only for a palette that
    // was read. The reason is printed with the case.
    ASSERT_TRUE(ReadPalette(c.file, palette.get(), layout, why)) << c.what << ": " << why;
    EXPECT_EQ(layout, c.layout) << c.what;
    EXPECT_EQ(palette->totalcolors, c.colors) << c.what;
    for (size_t n = 0; n < c.first.size(); ++n) {
      EXPECT_TRUE(SameRGB(palette->color[n], c.first[n])) << c.what << ", colour " << n;
    }
    // Everything past the group read must be black. This also catches colours of a second or third
    // group spilling into the palette; for 256 colours the loop has nothing to check.
    for (int n = c.colors; n < 256; ++n) {
      EXPECT_TRUE(SameRGB(palette->color[n], {0, 0, 0})) << c.what << ", colour " << n;
    }
  }
}

// A palette file holds 16 or 256 colours per group, so the writer has to round up: 2 colours come
// back as 16 and 100 as 256. Only the colours that were really written are compared.
TEST(ReadKCF, ReadsWhatWriteKCFWrote) {
  for (const int colors : {2, 16, 100, 256}) {
    testing_support::PalettePtr written = testing_support::MakePalette(colors);
    const Bytes file = Written([&](FILE* fp) { zoraven::WriteKCF(written.get(), fp); });
    testing_support::PalettePtr read = testing_support::MakePalette(0);
    zoraven::KissLayout layout{};
    std::string why;
    ASSERT_TRUE(ReadPalette(file, read.get(), layout, why)) << why;
    EXPECT_EQ(read->totalcolors, colors <= 16 ? 16 : 256);
    for (int n = 0; n < colors; ++n) EXPECT_TRUE(SameRGB(read->color[n], written->color[n])) << n;
  }
}

// Most cases spoil one thing in a file that is otherwise well formed, and the exact text of the
// reason shows which check refused it. The cel case also has a depth no palette file has, yet the
// mark is what gets reported.
TEST(ReadKCF, RefusesWhatIsNoPaletteFile) {
  // 32 bytes of header and 16 x 3 bytes of colours make 80, the length the cases below fall short
  // of or exceed. With two groups the header calls for 32 + 2 x 48 = 128.
  const Bytes good = Concat(KissHeader(0x10, 24, {16, 1}), Colors(16, 3));
  // The length is right for an old-layout group, so only the content can give this file away. Byte
  // 5 is the second byte of colour 2, whose high nibble has to be 0 because green uses the low
  // one.
  Bytes high_nibble(32, 0);
  high_nibble[5] = 0x10;
  struct Case {
    const char* what;
    Bytes file;
    const char* why;
  };
  for (const Case& c : {
           Case{"empty", {}, "is not a KiSS palette file"},
           Case{"33 bytes without a header", Bytes(33, 0), "is not a KiSS palette file"},
           Case{"old layout with a high green nibble", high_nibble, "is not a KiSS palette file"},
           Case{"a short header", Bytes(good.begin(), good.begin() + 20),
                "is shorter than a KiSS header"},
           Case{"a cel", Concat(KissHeader(0x20, 4, {16, 1}), Colors(16, 3)),
                "is a KiSS cel, not a palette file"},
           Case{"mark 0x11", Concat(KissHeader(0x11, 24, {16, 1}), Colors(16, 3)),
                "is a KiSS file of mark 0x11, not a palette file"},
           Case{"16 bits per colour", Concat(KissHeader(0x10, 16, {16, 1}), Colors(16, 2)),
                "has 16 bits per colour; a palette file has 12 or 24"},
           Case{"32 colours", Concat(KissHeader(0x10, 24, {32, 1}), Colors(32, 3)),
                "counts 32 colours per group; a palette file has 16 or 256"},
           Case{"no group", KissHeader(0x10, 24, {16, 0}), "counts no colour group"},
           Case{"one byte short", Bytes(good.begin(), good.end() - 1),
                "is 79 bytes long; its header calls for 80"},
           Case{"one byte over", Concat(good, {0}), "is 81 bytes long; its header calls for 80"},
           Case{"a second group missing", Concat(KissHeader(0x10, 24, {16, 2}), Colors(16, 3)),
                "is 80 bytes long; its header calls for 128"},
       }) {
    // Five is a count no accepted file can give, so a reader that stored anything before refusing
    // would change it.
    testing_support::PalettePtr palette = testing_support::MakePalette(5);
    zoraven::KissLayout layout{};
    std::string why;
    EXPECT_FALSE(ReadPalette(c.file, palette.get(), layout, why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    EXPECT_EQ(palette->totalcolors, 5) << c.what << ": the palette is left as it was";
    EXPECT_TRUE(SameRGB(palette->color[4], {4, 251, 2})) << c.what;
  }
}

// Cels written by WriteCEL come back with their pixels, size and place.
TEST(ReadCEL, ReadsWhatWriteCELWrote) {
  // The sizes cover odd and even widths. With 16 colours a row of 5 pixels takes three bytes, the
  // last half used; with 8 pixels it takes four full ones.
  struct Case {
    int colors;
    uint16_t width, height, xoff, yoff;
  };
  for (const Case& c : {Case{16, 1, 1, 0, 0}, Case{16, 5, 3, 7, 9}, Case{16, 8, 2, 0, 0},
                        Case{256, 7, 4, 300, 2}, Case{256, 1, 9, 0, 0}}) {
    testing_support::PalettePtr palette = testing_support::MakePalette(c.colors);
    testing_support::ImagePtr image =
        testing_support::MakeImage(c.width, c.height, [&](uint32_t x, uint32_t y) {
          // Neighbours in a row differ by 7 and in a column by 3, modulo the colour count, so
          // swapped nibbles or a shifted row would show. In 16 colours the first row begins 1, 8,
          // 15, 6, 13.
          return static_cast<uint8_t>((x * 7 + y * 3 + 1) % c.colors);
        });
    // The image only borrows the palette; the PalettePtr above keeps ownership and has to outlive
    // the use of the image.
    image->palette = palette.get();
    image->xoff = c.xoff;
    image->yoff = c.yoff;
    // The image stores its pixels by column, while a cel is written row by row; this gives
    // WriteCEL the rows.
    testing_support::MatrixRows rows(image.get());
    // The far corner is inclusive: a 5 x 3 image has the box 0, 0, 4, 2. The subtraction is done
    // in int, so the casts are needed inside the braces.
    const zoraven::BoundingBox whole{0, 0, static_cast<uint16_t>(c.width - 1),
                                     static_cast<uint16_t>(c.height - 1)};
    const Bytes file =
        Written([&](FILE* fp) { zoraven::WriteCEL(image.get(), rows.get(), whole, fp, 1); });
    zoraven::CelFile cel;
    std::string why;
    ASSERT_TRUE(ReadCel(file, cel, why)) << why;
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_EQ(cel.layout, zoraven::KissLayout::kHeader);
    EXPECT_EQ(cel.header.bits_per_pixel, c.colors == 16 ? 4 : 8) << what;
    EXPECT_EQ(cel.pixels.rows.width, c.width) << what;
    EXPECT_EQ(cel.pixels.rows.height, c.height) << what;
    EXPECT_EQ(cel.image->xoff, c.xoff) << what;
    EXPECT_EQ(cel.image->yoff, c.yoff) << what;
    EXPECT_EQ(cel.transparent, 0);
    // A cel of 4 or 8 bits holds only indices; its colours come from a palette file, so none are
    // made here.
    EXPECT_FALSE(cel.colors);
    // The index order differs on the two sides: the cel is read as row[y][x], the image as
    // pixels[x][y].
    for (uint32_t x = 0; x < c.width; ++x)
      for (uint32_t y = 0; y < c.height; ++y)
        ASSERT_EQ(cel.pixels.rows.row[y][x], image->pixels[x][y])
            << what << " at " << x << "," << y;
  }
}

TEST(ReadCEL, OldLayoutHasFourBitsAndNoOffsets) {
  // 3 x 2: rows of two bytes, high nibble first, the last low nibble a pad.
  const Bytes file{3, 0, 2, 0, 0x12, 0x30, 0x45, 0x6F};
  zoraven::CelFile cel;
  std::string why;
  ASSERT_TRUE(ReadCel(file, cel, why)) << why;
  EXPECT_EQ(cel.layout, zoraven::KissLayout::kOld);
  EXPECT_EQ(cel.header.bits_per_pixel, 4);
  EXPECT_EQ(cel.image->xoff, 0);
  EXPECT_EQ(cel.image->yoff, 0);
  const uint8_t expected[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(cel.pixels.rows.row[y][x], expected[y][x]) << x << "," << y;
}

namespace {

// A 32-bit cel of `width` x `height` whose pixels, row by row, are `bgra`.
Bytes TrueColorCel(uint16_t width, uint16_t height, const Bytes& bgra) {
  // The fixed offsets 4 and 6 differ from each other and from 0, so swapped or dropped offsets
  // show. Each pixel is four bytes: blue, green, red, alpha.
  return Concat(KissHeader(0x20, 32, {width, height, 4, 6}), bgra);
}

}  // namespace

// Opaque colours get indices from 1 in the order they first appear, row by row, since 0 is kept
// for transparent pixels. Red, green and blue become 1, 2 and 3, and the second red pixel reuses
// 1.
TEST(ReadCEL, TrueColorBecomesAPaletteOfItsColours) {
  // Alpha 0 is colour 0 whatever its colour bytes; alpha 128 counts as opaque.
  const Bytes bgra{
      0,   0, 255, 255, /**/ 9, 9, 9,   0,   /**/ 0, 255, 0, 128,  // red, clear, green
      255, 0, 0,   255, /**/ 0, 0, 255, 255, /**/ 1, 2,   3, 0,    // blue, red, clear
  };
  zoraven::CelFile cel;
  std::string why;
  ASSERT_TRUE(ReadCel(TrueColorCel(3, 2, bgra), cel, why)) << why;
  EXPECT_EQ(cel.header.bits_per_pixel, 32);
  EXPECT_EQ(cel.transparent, 0);
  EXPECT_EQ(cel.image->transparent, 0);
  // Counts the pixels whose alpha is neither 0 nor 255; here that is the green one with 128.
  EXPECT_EQ(cel.partly_transparent, 1u);
  EXPECT_EQ(cel.image->xoff, 4);
  EXPECT_EQ(cel.image->yoff, 6);
  ASSERT_TRUE(cel.colors);
  // Three opaque colours and the transparent one. The two clear pixels have different colour bytes
  // but share index 0.
  EXPECT_EQ(cel.colors->totalcolors, 4);
  EXPECT_TRUE(SameRGB(cel.colors->color[1], {255, 0, 0}));
  EXPECT_TRUE(SameRGB(cel.colors->color[2], {0, 255, 0}));
  EXPECT_TRUE(SameRGB(cel.colors->color[3], {0, 0, 255}));
  const uint8_t expected[2][3] = {{1, 0, 2}, {3, 1, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(cel.pixels.rows.row[y][x], expected[y][x]) << x << "," << y;
}

// The limit is 256 entries including the transparent one, so a single clear pixel lowers the room
// for opaque colours to 255.
TEST(ReadCEL, TrueColorHoldsAtMost256Colours) {
  // 256 opaque colours fit when no pixel is transparent: colour 0 is then a real colour.
  Bytes full;
  // Only blue varies, so pixel n is colour n in order of appearance, and pixel 200 must have index
  // 200 and the colour 0, 7, 200.
  for (int n = 0; n < 256; ++n) full.insert(full.end(), {static_cast<uint8_t>(n), 7, 0, 255});
  zoraven::CelFile cel;
  std::string why;
  ASSERT_TRUE(ReadCel(TrueColorCel(256, 1, full), cel, why)) << why;
  EXPECT_EQ(cel.transparent, -1);
  EXPECT_EQ(cel.colors->totalcolors, 256);
  EXPECT_EQ(cel.pixels.rows.row[0][200], 200);
  EXPECT_TRUE(SameRGB(cel.colors->color[200], {0, 7, 200}));

  Bytes with_clear = full;
  with_clear.insert(with_clear.end(), {0, 0, 0, 0});
  EXPECT_FALSE(ReadCel(TrueColorCel(257, 1, with_clear), cel, why));
  EXPECT_EQ(why,
            "holds 256 opaque colours and transparent pixels; a GIF holds at most 256 colours, "
            "the transparent one included");
  // Green 8 in place of 7 makes the added pixel a 257th opaque colour, so this fails even though
  // no pixel is transparent.
  Bytes too_many = full;
  too_many.insert(too_many.end(), {0, 8, 0, 255});
  EXPECT_FALSE(ReadCel(TrueColorCel(257, 1, too_many), cel, why));
  EXPECT_EQ(why, "holds more than 256 colours; a GIF holds at most 256");
  // The same `cel` held an image after the first read, so this shows that a refused read does not
  // leave an old image behind.
  EXPECT_FALSE(cel.image);
}

// A cel's length must match its header exactly, neither shorter nor longer. The cases also cover
// files too short to judge, wrong marks and depths, and sizes without pixels.
TEST(ReadCEL, RefusesMalformedCels) {
  // 32 bytes of header and 3 x 2 pixels of one byte make 38. Dropping the last three bytes removes
  // one row and leaves 35.
  const Bytes good = Concat(KissHeader(0x20, 8, {3, 2, 0, 0}), Bytes(6, 1));
  struct Case {
    const char* what;
    Bytes file;
    const char* why;
  };
  // Rows of 4-bit pixels are padded to whole bytes: width 3 takes two bytes, so two rows need 4
  // and the file 36. Packed without padding the six pixels would fit in 3 bytes, which is the
  // 35-byte case refused here. The old-layout 3 x 2 cel needs 4 + 4 = 8 bytes and has 7.
  for (const Case& c : {
           Case{"empty", {}, "is too short for a KiSS cel"},
           Case{"three bytes", {1, 0, 1}, "is too short for a KiSS cel"},
           Case{"a short header", Bytes(good.begin(), good.begin() + 31),
                "is shorter than a KiSS header"},
           Case{"a palette file", Concat(KissHeader(0x10, 24, {16, 1}), Bytes(48, 0)),
                "is a KiSS palette file, not a cel"},
           Case{"mark 0", Concat(KissHeader(0x00, 8, {3, 2}), Bytes(6, 1)),
                "is a KiSS file of mark 0x00, not a cel"},
           Case{"16 bits per pixel", Concat(KissHeader(0x20, 16, {3, 2}), Bytes(12, 1)),
                "has 16 bits per pixel; a cel has 4, 8 or 32"},
           Case{"width 0", KissHeader(0x20, 8, {0, 2}), "holds no pixels (0 x 2)"},
           Case{"a row short", Bytes(good.begin(), good.end() - 3),
                "is 35 bytes long; a 3 x 2 cel of 8 bits per pixel takes 38"},
           Case{"a byte over", Concat(good, {0}),
                "is 39 bytes long; a 3 x 2 cel of 8 bits per pixel takes 38"},
           Case{"4 bits, odd width, the pad byte missing",
                Concat(KissHeader(0x20, 4, {3, 2}), Bytes(3, 1)),
                "is 35 bytes long; a 3 x 2 cel of 4 bits per pixel takes 36"},
           Case{"32 bits short", Concat(KissHeader(0x20, 32, {2, 1}), Bytes(7, 255)),
                "is 39 bytes long; a 2 x 1 cel of 32 bits per pixel takes 40"},
           Case{"old layout, length off",
                {3, 0, 2, 0, 0x12, 0x30, 0x45},
                "is not a KiSS cel: it has no KiSS header, and its length does not fit the old "
                "layout"},
           Case{"old layout, no pixels",
                {0, 0, 0, 0},
                "is not a KiSS cel: it has no KiSS header, and its length does not fit the old "
                "layout"},
       }) {
    zoraven::CelFile cel;
    std::string why;
    EXPECT_FALSE(ReadCel(c.file, cel, why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    EXPECT_FALSE(cel.image) << c.what;
  }
}
