// The image block reader: the block scan, graphic control values, the descriptor and its
// local table, and streams cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agif.h"
#include "agif_internal.h"
#include "gifcode.h"
#include "lzw_streams.h"
#include "support.h"

// clang-tidy 14 sees no use of an operator brought in by a using-declaration.
using testing_support::operator+;  // NOLINT(misc-unused-using-decls)
using testing_support::Bytes;
using testing_support::MemoryStream;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// 1 x 1 image data holding the value 0.
const Bytes kOnePixelData{0x02, 0x02, 0x44, 0x01, 0x00};

// An image descriptor at (1, 2) of the given size and packed byte.
Bytes Descriptor(uint16_t width, uint16_t height, uint8_t packed, uint16_t left = 1,
                 uint16_t top = 2) {
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  return {0x2C,      lo(left),  hi(left),   lo(top),    hi(top),
          lo(width), hi(width), lo(height), hi(height), packed};
}

// A colour table of `entries` entries where entry n is (n, 255 - n, 7).
Bytes Table(int entries) {
  return testing_support::ColourTable(entries, [](int n) {
    return testing_support::Rgb{static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n), 7};
  });
}

// A global record with a 4-entry palette, or none, and the blocks after the header.
struct Reading {
  gifglbltype* global = AllocateGlobal();
  gifimgtype* image = nullptr;
  long offset = 0;  // where the stream was left

  explicit Reading(const Bytes& blocks, bool global_table = true) {
    if (global_table) {
      global->palette = AllocatePalette();
      global->palette->totalcolors = 4;
    }
    FILE* fp = MemoryStream(blocks);
    image = ReadImage(global, fp);
    offset = std::ftell(fp);
    std::fclose(fp);
  }
  ~Reading() {
    if (image != nullptr && image->palette != global->palette) DeallocatePalette(image->palette);
    DeallocateImage(image);
    DeallocateGlobal(global);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
};

}  // namespace

// ---- Graphic control extensions ----------------------------------------------------------

struct ControlCase {
  const char* name;
  Bytes extensions;  // before the descriptor
  uint8_t disposal;
  uint16_t delay;
  int16_t transparent;
};

class ImageReaderControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ImageReaderControl, KeepsTheValuesForTheImage) {
  const ControlCase& c = GetParam();
  Reading r(c.extensions + Descriptor(1, 1, 0) + kOnePixelData);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->disposal, c.disposal);
  EXPECT_EQ(r.image->delay, c.delay);
  EXPECT_EQ(r.image->transparent, c.transparent);
  EXPECT_EQ(r.image->control, c.extensions.empty() ? 0 : 1);
  EXPECT_EQ(r.image->xoff, 1);  // the real descriptor was found
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ImageReaderControl,
    ::testing::Values(
        ControlCase{"None", {}, 0, 1000, -1},
        ControlCase{"Transparent", {0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x05, 0x00}, 2, 10, 5},
        // The index byte is consumed even with the flag clear: a 0x2C there is no block.
        ControlCase{"FlagClear", {0x21, 0xF9, 0x04, 0x08, 0x0A, 0x00, 0x2C, 0x00}, 2, 10, -1},
        // Block size 3: disposal and delay still come from the next three bytes; the rest
        // of the block is scanned as ordinary bytes.
        ControlCase{"BlockSize3", {0x21, 0xF9, 0x03, 0x09, 0x0A, 0x00, 0x05, 0x00}, 2, 10, -1},
        // A later extension overwrites disposal and delay; a clear flag keeps the index.
        ControlCase{"Several",
                    {0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x05, 0x00, 0x21, 0xF9, 0x04, 0x04, 0x14,
                     0x00, 0x06, 0x00},
                    1,
                    20,
                    5},
        ControlCase{"LaterTransparentWins",
                    {0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x05, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x0A,
                     0x01, 0xFF, 0x00},
                    0,
                    266,
                    255}),
    [](const auto& info) { return info.param.name; });

// ---- The looping extension ---------------------------------------------------------------

struct LoopCase {
  const char* name;
  Bytes extensions;  // before the descriptor
  int32_t loop;
};

class ImageReaderLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ImageReaderLoop, KeepsTheFirstLoopingCount) {
  const LoopCase& c = GetParam();
  Reading r(c.extensions + Descriptor(1, 1, 0) + kOnePixelData);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.global->loop, c.loop);
  EXPECT_EQ(r.image->xoff, 1);
}

// The application block: its name, then the sub-blocks given.
Bytes Application(const char* name, const Bytes& sub_blocks) {
  Bytes bytes{0x21, 0xFF, 0x0B};
  bytes.insert(bytes.end(), name, name + 11);
  return bytes + sub_blocks + Bytes{0x00};
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ImageReaderLoop,
    ::testing::Values(
        LoopCase{"None", {}, -1}, LoopCase{"Forever", Application("NETSCAPE2.0", {3, 1, 0, 0}), 0},
        LoopCase{"Count", Application("NETSCAPE2.0", {3, 1, 0x34, 0x12}), 0x1234},
        LoopCase{"OlderName", Application("ANIMEXTS1.0", {3, 1, 3, 0}), 3},
        LoopCase{
            "FirstKept",
            Application("NETSCAPE2.0", {3, 1, 5, 0}) + Application("NETSCAPE2.0", {3, 1, 9, 0}), 5},
        // A buffering sub-block (id 2) before the count, and a cut sub-block, are passed over.
        LoopCase{"CountAfterOtherSubBlock",
                 Application("NETSCAPE2.0", {5, 2, 0, 1, 0, 0, 3, 1, 4, 0}), 4},
        LoopCase{"ShortSubBlock", Application("NETSCAPE2.0", {2, 1, 7}), -1},
        LoopCase{"OtherApplication", Application("XMP DataXMP", {3, 1, 7, 0}), -1}),
    [](const auto& info) { return info.param.name; });

// ---- The block scan ----------------------------------------------------------------------

struct ScanCase {
  const char* name;
  Bytes blocks;
  bool found;
};

class ImageReaderScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ImageReaderScan, FindsTheFirstDescriptor) {
  const ScanCase& c = GetParam();
  Reading r(c.blocks);
  if (!c.found) {
    EXPECT_EQ(r.image, nullptr);
    return;
  }
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->xoff, 1);
  EXPECT_EQ(r.image->yoff, 2);
  EXPECT_EQ(r.offset, static_cast<long>(c.blocks.size()) - 1);  // before the trailer
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ImageReaderScan,
    ::testing::Values(ScanCase{"TrailerOnly", {0x3B}, false}, ScanCase{"Empty", {}, false},
                      ScanCase{"ExtensionsOnly", {0x21, 0xFE, 0x01, 0x2C, 0x00, 0x3B}, false},
                      // Sub-blocks are skipped by their lengths: 0x2C and 0x21 inside are data.
                      ScanCase{"Comment",
                               Bytes{0x21, 0xFE, 0x03, 0x2C, 0x21, 0x2C, 0x01, 0x21, 0x00} +
                                   Descriptor(1, 1, 0) + kOnePixelData + Bytes{0x3B},
                               true},
                      ScanCase{"Application",
                               Bytes{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2',
                                     '.', '0', 0x03, 0x01, 0x2C, 0x00, 0x00} +
                                   Descriptor(1, 1, 0) + kOnePixelData + Bytes{0x3B},
                               true},
                      // Stray bytes and even a trailer before the descriptor are passed over.
                      ScanCase{"StrayBytesAndTrailer",
                               Bytes{0x00, 0x3B, 0x17, 0xFF} + Descriptor(1, 1, 0) + kOnePixelData +
                                   Bytes{0x3B},
                               true},
                      ScanCase{"ExtensionCutShort", {0x21, 0xFE, 0x05, 0x01}, false}),
    [](const auto& info) { return info.param.name; });

// ---- The descriptor ----------------------------------------------------------------------

TEST(ImageReader, TakesPositionSizeAndInterlaceOnTheGlobalPalette) {
  Reading r(Descriptor(2, 1, 0x40, 16, 8) + lzw_streams::Encode({1, 3}, 2) + Bytes{0x3B});
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->xoff, 16);
  EXPECT_EQ(r.image->yoff, 8);
  EXPECT_EQ(r.image->width, 2);
  EXPECT_EQ(r.image->height, 1);
  EXPECT_EQ(r.image->interlace, 1);
  EXPECT_EQ(r.image->palette, r.global->palette);
  EXPECT_EQ(r.image->pixels[0][0], 1);
  EXPECT_EQ(r.image->pixels[1][0], 3);
}

struct LocalTableCase {
  const char* name;
  uint8_t packed;
  bool global_table;
  int entries;  // local table entries
};

class ImageReaderLocalTable : public ::testing::TestWithParam<LocalTableCase> {};

// The image carries its local table, and the decoder starts after it.
TEST_P(ImageReaderLocalTable, AttachesTheTableToTheImage) {
  const LocalTableCase& c = GetParam();
  Reading r(Descriptor(1, 1, c.packed) + Table(c.entries) + lzw_streams::Encode({5}, 8),
            c.global_table);
  ASSERT_NE(r.image, nullptr);
  ASSERT_NE(r.image->palette, nullptr);
  EXPECT_NE(r.image->palette, r.global->palette);
  EXPECT_EQ(r.image->palette->totalcolors, c.entries);
  const RGBtype& last = r.image->palette->color[c.entries - 1];
  EXPECT_EQ(last.red, c.entries - 1);
  EXPECT_EQ(last.green, 256 - c.entries);
  EXPECT_EQ(last.blue, 7);
  EXPECT_EQ(r.image->interlace, 0);
  EXPECT_EQ(r.image->pixels[0][0], 5);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ImageReaderLocalTable,
                         ::testing::Values(LocalTableCase{"Size7", 0x87, true, 256},
                                           LocalTableCase{"Size0NoGlobal", 0xA0, false, 2},
                                           LocalTableCase{"Size3", 0x83, true, 16}),
                         [](const auto& info) { return info.param.name; });

TEST(ImageReader, NoTableAnywhereGivesANullPalette) {
  Reading r(Descriptor(1, 1, 0) + kOnePixelData, false);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->palette, nullptr);
}

struct EmptyCase {
  const char* name;
  uint16_t width;
  uint16_t height;
};

class ImageReaderEmpty : public ::testing::TestWithParam<EmptyCase> {};

// Nothing is stored, and the data are read through.
TEST_P(ImageReaderEmpty, ReadsThroughTheData) {
  const EmptyCase& c = GetParam();
  const Bytes blocks =
      Descriptor(c.width, c.height, 0) + lzw_streams::Encode({1, 2, 3}, 2) + Bytes{0x3B};
  Reading r(blocks);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->width, c.width);
  EXPECT_EQ(r.image->height, c.height);
  EXPECT_EQ(r.offset, static_cast<long>(blocks.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ImageReaderEmpty,
                         ::testing::Values(EmptyCase{"WidthZero", 0, 3},
                                           EmptyCase{"HeightZero", 3, 0},
                                           EmptyCase{"BothZero", 0, 0}),
                         [](const auto& info) { return info.param.name; });

// ---- Streams cut short and memory that runs out ------------------------------------------

// Missing descriptor values count as 0.
TEST(ImageReader, ADescriptorCutShortTakesZeros) {
  Reading r({0x2C, 0x10, 0x00, 0x08});
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->xoff, 16);
  EXPECT_EQ(r.image->yoff, 8);
  EXPECT_EQ(r.image->width, 0);
  EXPECT_EQ(r.image->height, 0);
  EXPECT_EQ(r.image->interlace, 0);
}

// A file cut after any byte: no image before the image separator; from there on the image,
// its descriptor values and local table as far as their bytes go (missing bytes count as 0),
// and its pixels as far as the data go. The data are all literal codes, one pixel each, so
// that the pixels stored are the codes the cut leaves a bit of: a code it cuts short still
// counts, its missing bits 0, and the rest of the image stays 0.
TEST(ImageReader, EveryCutGivesTheImageAsFarAsItsBytesGo) {
  // No two pixels in a row come twice: the encoder makes no string longer than one pixel.
  const std::vector<uint8_t> values{0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 4, 6, 0, 3, 6, 1, 4, 7, 2, 5};
  const std::vector<lzw_streams::Code> codes = lzw_streams::EncodeCodes(values, 3);
  ASSERT_EQ(codes.size(), values.size() + 2);  // the clear code, the literals, the end code
  std::vector<size_t> first_bit;               // of each literal, in the data's bits
  auto bit = static_cast<size_t>(codes[0].bits);
  for (size_t k = 1; k <= values.size(); ++k) {
    ASSERT_EQ(codes[k].value, values[k - 1]);
    first_bit.push_back(bit);
    bit += static_cast<size_t>(codes[k].bits);
  }
  const Bytes control{0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x03, 0x00};
  const Bytes comment{0x21, 0xFE, 0x02, 'h', 'i', 0x00};
  const Bytes head = control + comment;
  const Bytes descriptor = Descriptor(5, 4, 0xC2);  // interlaced, a local table of 8
  const Bytes table = Table(8);
  const Bytes data = lzw_streams::SubBlocks(3, lzw_streams::PackCodes(codes), 3);
  const Bytes file = head + descriptor + table + data + Bytes{0x3B};
  const size_t data_at = head.size() + descriptor.size() + table.size();
  constexpr uint32_t kDataRows[] = {0, 2, 1, 3};  // the image rows in the order of the data

  for (size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    Reading r(Bytes(file.begin(), file.begin() + static_cast<long>(length)));
    if (length <= head.size()) {
      EXPECT_EQ(r.image, nullptr);
      continue;
    }
    ASSERT_NE(r.image, nullptr);
    const uint32_t stored = LWZPixelsStored();
    const auto at = [&](size_t k) -> uint32_t { return k < length ? file[k] : 0; };
    const auto word = [&](size_t k) { return at(k) | at(k + 1) << 8; };
    const size_t d = head.size();
    EXPECT_EQ(r.image->xoff, word(d + 1));
    EXPECT_EQ(r.image->yoff, word(d + 3));
    ASSERT_EQ(r.image->width, word(d + 5));
    ASSERT_EQ(r.image->height, word(d + 7));
    EXPECT_EQ(r.image->interlace, (at(d + 9) & 0x40) != 0 ? 1 : 0);
    EXPECT_EQ(r.image->transparent, 3);
    EXPECT_EQ(r.image->delay, 10);
    ASSERT_NE(r.image->palette, nullptr);
    if ((at(d + 9) & 0x80) == 0) {
      EXPECT_EQ(r.image->palette, r.global->palette);
    } else {
      ASSERT_NE(r.image->palette, r.global->palette);
      EXPECT_EQ(r.image->palette->totalcolors, 8);
      for (size_t n = 0; n < 8; ++n) {
        const RGBtype& c = r.image->palette->color[n];
        const size_t from = d + descriptor.size() + 3 * n;
        EXPECT_EQ(std::tie(c.red, c.green, c.blue),
                  std::tuple(at(from), at(from + 1), at(from + 2)))
            << "entry " << n;
      }
    }

    // The data's bytes that the cut leaves, past the code size byte and the length bytes.
    size_t data_bytes = 0;
    for (size_t k = data_at + 1; k < length && file[k] != 0; k += 1 + file[k])
      data_bytes += std::min<size_t>(file[k], length - k - 1);
    const uint32_t pixels = uint32_t{r.image->width} * r.image->height;
    uint32_t reached = 0;
    while (pixels > 0 && reached < values.size() && first_bit[reached] < 8 * data_bytes) ++reached;
    EXPECT_EQ(stored, reached);
    for (uint32_t k = 0; k < pixels; ++k) {
      const uint32_t x = k % 5;
      const uint32_t y = r.image->interlace != 0 ? kDataRows[k / 5] : k / 5;
      uint32_t want = 0;
      if (k < reached) {
        const size_t present = 8 * data_bytes - first_bit[k];
        want = present >= static_cast<size_t>(codes[k + 1].bits)
                   ? values[k]
                   : values[k] & ((1u << present) - 1);
      }
      ASSERT_EQ(r.image->pixels[x][y], want) << "pixel " << k << " of the data";
    }
  }
}

TEST(ImageReader, NoMemoryForTheImageOrItsLocalTableGivesNull) {
  // Allocations: image, column array, column array and one column, local palette.
  for (long successes : {0L, 4L}) {
    SCOPED_TRACE(successes);
    gifglbltype* global = AllocateGlobal();
    FILE* fp = MemoryStream(Descriptor(1, 1, 0x80) + Table(2) + kOnePixelData);
    agif::InjectAllocationFailure(successes);
    gifimgtype* image = ReadImage(global, fp);
    agif::InjectAllocationFailure(-1);
    EXPECT_EQ(image, nullptr);
    std::fclose(fp);
    DeallocateGlobal(global);
  }
}

TEST(ImageReader, ReadsTheFirstImageOfAFile) {
  TempDir dir;
  const Bytes header{'G', 'I', 'F', '8', '9', 'a', 0x03, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00};
  WriteFile(dir / "t.gif", header + Table(2) + Descriptor(3, 1, 0) +
                               lzw_streams::Encode({1, 0, 1}, 2) + Descriptor(1, 1, 0) +
                               kOnePixelData + Bytes{0x3B});
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, (dir / "t.gif").c_str());
  ASSERT_NE(fp, nullptr);
  gifimgtype* image = ReadImage(global, fp);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->pixels[0][0], 1);
  EXPECT_EQ(image->pixels[1][0], 0);
  EXPECT_EQ(image->pixels[2][0], 1);
  EXPECT_EQ(image->palette, global->palette);
  EXPECT_EQ(std::fgetc(fp), 0x2C);  // left at the second image
  std::fclose(fp);
  DeallocateImage(image);
  DeallocateGlobal(global);
}

// ---- The images after the first ----------------------------------------------------------

// Three images: the second with a local table and its own graphic control values, the third
// without any, then data after the trailer that are no image of the stream.
TEST(ImageReader, ReadsTheImagesAfterTheFirstWithTheirOwnControlValues) {
  const Bytes second_control{0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x03, 0x00};
  const Bytes blocks = Descriptor(1, 1, 0) + kOnePixelData + second_control +
                       Bytes{0x21, 0xFE, 0x01, 0x2C, 0x00} + Descriptor(2, 1, 0x81, 5, 6) +
                       Table(4) + lzw_streams::Encode({3, 2}, 2) + Descriptor(1, 1, 0, 7, 8) +
                       lzw_streams::Encode({1}, 2) + Bytes{0x3B} + Descriptor(1, 1, 0) +
                       kOnePixelData;
  gifglbltype* global = AllocateGlobal();
  global->palette = AllocatePalette();
  global->palette->totalcolors = 4;
  FILE* fp = MemoryStream(blocks);
  gifimgtype* first = ReadImage(global, fp);
  ASSERT_NE(first, nullptr);
  gifimgtype* second = ReadNextImage(global, fp);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->xoff, 5);
  EXPECT_EQ(second->yoff, 6);
  EXPECT_EQ(second->transparent, 3);
  EXPECT_EQ(second->disposal, 2);
  EXPECT_EQ(second->delay, 10);
  EXPECT_NE(second->palette, global->palette);
  EXPECT_EQ(second->pixels[0][0], 3);
  EXPECT_EQ(second->pixels[1][0], 2);
  gifimgtype* third = ReadNextImage(global, fp);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->xoff, 7);
  EXPECT_EQ(third->transparent, -1);  // the second image's values do not carry over
  EXPECT_EQ(third->delay, 1000);
  EXPECT_EQ(third->palette, global->palette);
  EXPECT_EQ(third->pixels[0][0], 1);
  EXPECT_EQ(ReadNextImage(global, fp), nullptr);  // the trailer ends the stream
  std::fclose(fp);
  DeallocatePalette(second->palette);
  for (gifimgtype* image : {first, second, third}) DeallocateImage(image);
  DeallocateGlobal(global);
}

// The same stream read as rows: every image's record, pixels, stored count and the stream's
// position as the matrix reader gives them, and an image cut short by the end of the stream.
TEST(ImageReader, ReadsTheImagesAfterTheFirstAsRowsAsIntoTheMatrix) {
  const Bytes control{0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x03, 0x00};
  const Bytes whole = Descriptor(1, 1, 0) + kOnePixelData + control + Descriptor(2, 2, 0x81, 5, 6) +
                      Table(4) + lzw_streams::Encode({3, 2, 1, 0}, 2) +
                      Descriptor(3, 1, 0x40, 7, 8) + lzw_streams::Encode({1, 2, 3}, 2) +
                      Descriptor(4, 1, 0);
  const Bytes last = lzw_streams::Encode({1, 2, 3, 1}, 2);
  const Bytes blocks = whole + Bytes(last.begin(), last.begin() + 3);  // cut in its data
  gifglbltype* global = AllocateGlobal();
  global->palette = AllocatePalette();
  global->palette->totalcolors = 4;
  FILE* matrix_fp = MemoryStream(blocks);
  FILE* rows_fp = MemoryStream(blocks);
  gifimgtype* matrix = ReadImage(global, matrix_fp);
  gifrowstype rows{};
  gifimgtype* record = ReadImageRows(global, rows_fp, &rows);
  int n = 0;
  for (; matrix != nullptr; ++n) {
    SCOPED_TRACE(n);
    const uint32_t stored = LWZPixelsStored();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(rows.stored, stored);
    EXPECT_EQ(std::tie(rows.width, rows.height, rows.interlace),
              std::tie(matrix->width, matrix->height, matrix->interlace));
    EXPECT_EQ(std::tie(record->xoff, record->yoff, record->transparent, record->delay),
              std::tie(matrix->xoff, matrix->yoff, matrix->transparent, matrix->delay));
    EXPECT_EQ(record->palette == global->palette, matrix->palette == global->palette);
    for (int y = 0; y < matrix->height; ++y)
      for (int x = 0; x < matrix->width; ++x)
        EXPECT_EQ(rows.row[y][x], matrix->pixels[x][y]) << x << ", " << y;
    EXPECT_EQ(std::ftell(rows_fp), std::ftell(matrix_fp));
    if (matrix->palette != global->palette) DeallocatePalette(matrix->palette);
    if (record->palette != global->palette) DeallocatePalette(record->palette);
    DeallocateImage(matrix);
    DeallocateImage(record);
    DeallocateRows(&rows);
    matrix = ReadNextImage(global, matrix_fp);
    record = ReadNextImageRows(global, rows_fp, &rows);
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(rows.block, nullptr);
  std::fclose(matrix_fp);
  std::fclose(rows_fp);
  DeallocateGlobal(global);
}

// A bound on the pixels claimed: an image over it comes back with only its claim in the rows,
// nothing read past its size; one at the bound is read as without it.
TEST(ImageReader, RowsWithinABoundLeaveALargerClaimUnread) {
  const Bytes blocks = Descriptor(3, 2, 0) + lzw_streams::Encode({1, 2, 3, 1, 2, 3}, 2);
  for (const uint64_t bound : {uint64_t{5}, uint64_t{6}}) {
    SCOPED_TRACE(bound);
    gifglbltype* global = AllocateGlobal();
    global->palette = AllocatePalette();
    global->palette->totalcolors = 4;
    FILE* fp = MemoryStream(blocks);
    gifrowstype rows{};
    gifimgtype* image = ReadImageRowsWithin(global, fp, &rows, bound);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::tie(rows.width, rows.height), std::make_tuple(uint16_t{3}, uint16_t{2}));
    if (bound < 6) {
      EXPECT_EQ(rows.block, nullptr);
      EXPECT_EQ(rows.stored, 0u);
      EXPECT_EQ(std::ftell(fp), 9);  // the separator, the place and the size
    } else {
      ASSERT_NE(rows.block, nullptr);
      EXPECT_EQ(rows.stored, 6u);
      EXPECT_EQ(rows.row[1][2], 3);
    }
    DeallocateRows(&rows);
    DeallocateImage(image);
    std::fclose(fp);
    DeallocateGlobal(global);
  }
}

struct CountCase {
  const char* name;
  Bytes rest;  // after the first image
  uint32_t count;
};

class ImageReaderCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ImageReaderCount, CountsTheImagesLeft) {
  const CountCase& c = GetParam();
  Reading r(Descriptor(1, 1, 0) + kOnePixelData + c.rest);
  FILE* fp = MemoryStream(Descriptor(1, 1, 0) + kOnePixelData + c.rest);
  gifimgtype* first = ReadImage(r.global, fp);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CountNextImages(fp), c.count);
  std::fclose(fp);
  DeallocateImage(first);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ImageReaderCount,
    ::testing::Values(CountCase{"None", {0x3B}, 0},
                      // Extension data and a local table are passed over by their lengths.
                      CountCase{"TwoMore",
                                Bytes{0x21, 0xFE, 0x02, 0x2C, 0x2C, 0x00} + Descriptor(1, 1, 0x81) +
                                    Table(4) + lzw_streams::Encode({3}, 2) + Descriptor(1, 1, 0) +
                                    kOnePixelData + Bytes{0x3B},
                                2},
                      CountCase{"AfterTheTrailerNothingCounts",
                                Bytes{0x3B} + Descriptor(1, 1, 0) + kOnePixelData, 0},
                      CountCase{"CutShortInTheTable", Descriptor(1, 1, 0x87) + Table(4), 0}),
    [](const auto& info) { return info.param.name; });

// ---- Reading as rows ----------------------------------------------------------------------

namespace {

// Reads the blocks after a header with a 4-entry global table both ways, ReadImage and
// ReadImageRows, and expects the same image, or none for both when `found` is false: record,
// pixels, stored count, stream position, and zeros past the pixels stored.
void ExpectRowsAsMatrix(const Bytes& blocks, bool found, const std::string& what) {
  SCOPED_TRACE(what);
  const Reading matrix(blocks);
  ASSERT_EQ(matrix.image != nullptr, found);
  const uint32_t stored = LWZPixelsStored();
  gifglbltype* global = AllocateGlobal();
  global->palette = AllocatePalette();
  global->palette->totalcolors = 4;
  FILE* fp = MemoryStream(blocks);
  gifrowstype rows;
  gifimgtype* image = ReadImageRows(global, fp, &rows);
  EXPECT_EQ(std::ftell(fp), matrix.offset);
  std::fclose(fp);
  ASSERT_EQ(image == nullptr, matrix.image == nullptr);
  if (image == nullptr) {
    EXPECT_EQ(rows.block, nullptr);
    EXPECT_EQ(rows.row, nullptr);
    DeallocateGlobal(global);
    return;
  }
  const gifimgtype& m = *matrix.image;
  EXPECT_EQ(image->width, 0);
  EXPECT_EQ(image->pixels, nullptr);
  EXPECT_EQ(rows.width, m.width);
  EXPECT_EQ(rows.height, m.height);
  EXPECT_EQ(rows.interlace, m.interlace);
  EXPECT_EQ(rows.stored, stored);
  EXPECT_EQ(LWZPixelsStored(), stored);
  EXPECT_EQ(std::tie(image->xoff, image->yoff, image->interlace, image->disposal,
                     image->transparent, image->delay),
            std::tie(m.xoff, m.yoff, m.interlace, m.disposal, m.transparent, m.delay));
  const bool local = m.palette != matrix.global->palette;
  ASSERT_EQ(image->palette != global->palette, local);
  if (local) {
    EXPECT_EQ(image->palette->totalcolors, m.palette->totalcolors);
    EXPECT_EQ(0, std::memcmp(image->palette->color, m.palette->color, sizeof m.palette->color));
    DeallocatePalette(image->palette);
  }
  for (uint32_t y = 0; y < rows.height; ++y)
    for (uint32_t x = 0; x < rows.width; ++x)
      ASSERT_EQ(rows.row[y][x], m.pixels[x][y]) << "pixel " << x << ", " << y;
  const size_t pixels = size_t{rows.width} * rows.height;
  for (size_t k = stored; k < pixels; ++k) ASSERT_EQ(rows.block[k], 0) << "past the stored, " << k;
  DeallocateRows(&rows);
  DeallocateImage(image);
  DeallocateGlobal(global);
}

}  // namespace

TEST(ImageRows, GiveReadImagesImageAtEveryCut) {
  // Interlaced with a local table and a graphic control extension; sequential; no pixels.
  const Bytes interlaced =
      Bytes{0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x03, 0x00, 0x21, 0xFE, 0x02, 'h', 'i', 0x00} +
      Descriptor(5, 4, 0xC1) + Table(4) +
      lzw_streams::Encode({0, 1, 2, 3, 3, 3, 3, 3, 2, 1, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0}, 2, 3) +
      Bytes{0x3B};
  std::vector<uint8_t> values(size_t{40} * 9);
  for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<uint8_t>((k / 7) % 4);
  const Bytes sequential = Descriptor(40, 9, 0) + lzw_streams::Encode(values, 2, 2) + Bytes{0x3B};
  const Bytes empty = Descriptor(0, 3, 0) + kOnePixelData + Bytes{0x3B};
  // Each file, and where its image separator stands: a cut that leaves it gives the image.
  for (const auto& [name, file, separator] :
       {std::tuple{"interlaced", interlaced, size_t{14}},
        std::tuple{"sequential", sequential, size_t{0}}, std::tuple{"empty", empty, size_t{0}}})
    for (size_t length = 0; length <= file.size(); ++length)
      ExpectRowsAsMatrix(Bytes(file.begin(), file.begin() + static_cast<long>(length)),
                         length > separator,
                         std::string(name) + " cut at " + std::to_string(length));
}

// The block's memory is taken up only as pixels are stored; where there is none, the run
// ends through the matrix's messages.
TEST(ImageRows, NoMemoryForTheRowsEndsWithTheMatrixMessages) {
  // Allocations: image record, row table, block; a small block and one mapped on its own.
  for (const uint16_t width : {uint16_t{300}, uint16_t{20000}}) {
    for (const auto& [tries, message] :
         {std::pair{1L, "Can't Set Height1"}, std::pair{2L, "Can't Set Height2"}}) {
      const long successes = tries;
      const auto result = testing_support::RunInChild([&] {
        gifglbltype* global = AllocateGlobal();
        FILE* fp = MemoryStream(Descriptor(width, 200, 0) + kOnePixelData);
        gifrowstype rows;
        agif::InjectAllocationFailure(successes);
        ReadImageRows(global, fp, &rows);
        std::_Exit(0);
      });
      EXPECT_EQ(result.out, std::string(message) + "\n") << width;
      EXPECT_EQ(result.status, 1) << message << ", " << width;
    }
  }
}

// Blocks from 2 MiB on are mapped on their own: each reads as zeros over its whole size and
// the room behind it, and releasing some leaves the others whole.
TEST(ImageRows, LargeBlocksAreZeroedWholeAndReleasedAlone) {
  const std::pair<uint16_t, uint16_t> sizes[] = {{2048, 1024}, {4095, 1023}, {65535, 40},
                                                 {1000, 1000}, {2047, 1024}, {3000, 3001}};
  std::vector<gifrowstype> all(std::size(sizes));
  for (size_t i = 0; i < all.size(); ++i) AllocateRows(&all[i], sizes[i].first, sizes[i].second);
  for (size_t i = 0; i < all.size(); i += 2) DeallocateRows(&all[i]);
  for (size_t i = 1; i < all.size(); i += 2) {
    gifrowstype& rows = all[i];
    const size_t bytes = size_t{rows.width} * rows.height + GIF_ROWS_ROOM;
    ASSERT_NE(rows.block, nullptr) << i;
    for (size_t k = 0; k < bytes; ++k) ASSERT_EQ(rows.block[k], 0) << i << ", byte " << k;
    std::memset(rows.block, 0xA5, bytes);
    for (uint32_t y = 0; y < rows.height; ++y)
      ASSERT_EQ(rows.row[y], rows.block + size_t{y} * rows.width) << i << ", row " << y;
    DeallocateRows(&rows);
    EXPECT_EQ(rows.block, nullptr);
  }
}
