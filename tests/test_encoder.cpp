// The LZW encoder: byte-exact streams, code size, sub-blocks, code widths and table clears,
// the hash table's probing, and the row orders.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "support.h"
#include "write_support.h"

using testing_support::Bytes;
using testing_support::ImagePtr;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::PalettePtr;
using testing_support::Written;

namespace {

Bytes Encode(const gifimgtype* image) {
  return Written([&](FILE* fp) { WriteLWZImage(image, fp); });
}

// Packs codes of one width least significant bit first, padding the last byte with zeros.
Bytes Pack(const std::vector<int>& codes, int width) {
  Bytes out;
  uint32_t accum = 0;
  int bits = 0;
  for (int code : codes) {
    accum |= static_cast<uint32_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, accum >>= 8) out.push_back(accum & 0xFF);
  }
  if (bits > 0) out.push_back(accum & 0xFF);
  return out;
}

// A whole stream of one sub-block: code size, length, packed codes, terminator.
Bytes OneBlockStream(int code_size, const std::vector<int>& codes, int width) {
  const Bytes data = Pack(codes, width);
  Bytes out;
  out.push_back(static_cast<uint8_t>(code_size));
  out.push_back(static_cast<uint8_t>(data.size()));
  for (uint8_t b : data) out.push_back(b);
  out.push_back(0);
  return out;
}

// The parts of a stream: code size, the length of each sub-block, and their data joined.
struct Parsed {
  int code_size = -1;
  std::vector<int> blocks;
  Bytes data;
  bool ends_at_terminator = false;
};

Parsed Parse(const Bytes& stream) {
  Parsed p;
  if (stream.empty()) return p;
  p.code_size = stream[0];
  size_t at = 1;
  while (at < stream.size()) {
    const int n = stream[at++];
    if (n == 0) {
      p.ends_at_terminator = at == stream.size();
      break;
    }
    p.blocks.push_back(n);
    for (int k = 0; k < n && at < stream.size(); ++k) p.data.push_back(stream[at++]);
  }
  return p;
}

// Reads codes from packed data by a schedule of (count, width) runs.
std::vector<int> Unpack(const Bytes& data, const std::vector<std::pair<int, int>>& schedule) {
  std::vector<int> codes;
  size_t bit = 0;
  for (auto [count, width] : schedule) {
    for (int k = 0; k < count; ++k) {
      int code = 0;
      for (int b = 0; b < width; ++b, ++bit) {
        if (bit / 8 >= data.size()) return codes;
        code |= ((data[bit / 8] >> (bit % 8)) & 1) << b;
      }
      codes.push_back(code);
    }
  }
  return codes;
}

// A width x 1 image holding `values` in order.
ImagePtr Row(const std::vector<int>& values) {
  return MakeImage(static_cast<uint16_t>(values.size()), 1,
                   [&](uint32_t x, uint32_t) { return static_cast<uint8_t>(values[x]); });
}

}  // namespace

TEST(EncoderBytes, SmallImagesGiveTheirExactStreams) {
  struct Case {
    uint16_t width, height;
    Bytes expected;
  };
  // Empty images: the clear code and the end code (4, 5 at 3 bits) in one sub-block.
  const Case cases[] = {{1, 1, {0x02, 0x02, 0x44, 0x01, 0x00}},
                        {3, 1, {0x02, 0x02, 0x84, 0x0B, 0x00}},
                        {0, 0, {0x02, 0x01, 0x2C, 0x00}},
                        {5, 0, {0x02, 0x01, 0x2C, 0x00}},
                        {0, 5, {0x02, 0x01, 0x2C, 0x00}}};
  PalettePtr palette = MakePalette(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    ImagePtr image = MakeImage(c.width, c.height, [](uint32_t, uint32_t) { return 0; });
    image->palette = palette.get();
    EXPECT_EQ(Encode(image.get()), c.expected);
  }
}

TEST(EncoderBytes, CodeSizeFollowsTheColourCount) {
  const std::pair<int, int> cases[] = {{0, 2},  {1, 2},  {2, 2},   {3, 2},   {4, 2},   {5, 3},
                                       {16, 4}, {17, 5}, {128, 7}, {129, 8}, {256, 8}, {300, 2}};
  ImagePtr image = MakeImage(1, 1, [](uint32_t, uint32_t) { return 0; });
  for (auto [colors, code_size] : cases) {
    SCOPED_TRACE(colors);
    PalettePtr palette = MakePalette(colors);
    image->palette = palette.get();
    const Parsed p = Parse(Encode(image.get()));
    EXPECT_EQ(p.code_size, code_size);
    // Clear code, pixel 0, end code, all of width code_size + 1.
    const int clear = 1 << code_size;
    EXPECT_EQ(p.data, Pack({clear, 0, clear + 1}, code_size + 1));
  }
}

TEST(EncoderBytes, KeyZeroIsTakenAsFirstSlotAndFreeWhenProbed) {
  // 64 colours: code size 6, 7-bit codes, clear 64, end 65, first new code 66.
  // The string (16, 1) and the string (32, 2) both hash to slot 0, as does (0, 0), whose key
  // is 0. In the first sequence (0, 0) is probed to the next slot, and (32, 2) later takes
  // that slot over, so the second "0 0" is not found. In the second, (0, 0) holds slot 0
  // and (16, 1) probes past it, so the second "0 0" is found as code 66.
  struct Case {
    std::vector<int> pixels;
    std::vector<int> codes;
  };
  const Case cases[] = {{{16, 1, 0, 0, 32, 2, 0, 0}, {64, 16, 1, 0, 0, 32, 2, 0, 0, 65}},
                        {{0, 0, 16, 1, 0, 0}, {64, 0, 0, 16, 1, 66, 65}}};
  PalettePtr palette = MakePalette(64);
  for (const Case& c : cases) {
    ImagePtr image = Row(c.pixels);
    image->palette = palette.get();
    EXPECT_EQ(Encode(image.get()), OneBlockStream(6, c.codes, 7));
  }
}

TEST(EncoderRowOrder, RowsAreTakenInSequentialOrInterlacedOrder) {
  struct Case {
    uint16_t height;
    bool interlace;
    std::vector<int> rows;
  };
  const Case cases[] = {{10, true, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
                        {3, true, {0, 2, 1}},
                        {2, true, {0, 1}},
                        {1, true, {0}},
                        {5, true, {0, 4, 2, 1, 3}},
                        {10, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  // Every pixel differs from every other, so each is written as a literal code: 32 colours
  // give code size 5 and 6-bit codes, clear 32 and end 33. The columns are exactly as tall as
  // the image, so a row outside it would be caught by the sanitizer build.
  PalettePtr palette = MakePalette(32);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " interlace " << c.interlace);
    ImagePtr image = MakeImage(
        2, c.height, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(1 + 2 * y + x); });
    image->palette = palette.get();
    image->interlace = c.interlace ? 1 : 0;
    std::vector<int> codes{32};
    for (int y : c.rows) {
      codes.push_back(1 + 2 * y);
      codes.push_back(2 + 2 * y);
    }
    codes.push_back(33);
    EXPECT_EQ(Encode(image.get()), OneBlockStream(5, codes, 6));
  }
}

TEST(EncoderPackets, SubBlocksHold254BytesAndTheRemainderLast) {
  std::mt19937 random(7);
  PalettePtr palette = MakePalette(256);
  ImagePtr image =
      MakeImage(120, 120, [&](uint32_t, uint32_t) { return static_cast<uint8_t>(random()); });
  image->palette = palette.get();
  const Parsed p = Parse(Encode(image.get()));
  EXPECT_EQ(p.code_size, 8);
  ASSERT_GT(p.blocks.size(), 2u);
  for (size_t k = 0; k + 1 < p.blocks.size(); ++k) EXPECT_EQ(p.blocks[k], 254) << k;
  EXPECT_GE(p.blocks.back(), 1);
  EXPECT_LE(p.blocks.back(), 254);
  EXPECT_TRUE(p.ends_at_terminator);
}

TEST(EncoderCodes, WidthsGrowWithTheTableAndReturnAfterTheFullTableClear) {
  // Runs of odd steps through all 256 values: no pair of neighbours repeats, so every pixel
  // is written as a literal code and each code enters one string.
  std::vector<int> pixels;
  for (int step = 1; pixels.size() < 4000; step += 2)
    for (int k = 0; k < 256 && pixels.size() < 4000; ++k) pixels.push_back((k * step) % 256);
  PalettePtr palette = MakePalette(256);
  ImagePtr image = Row(pixels);
  image->palette = palette.get();
  const Parsed p = Parse(Encode(image.get()));
  ASSERT_EQ(p.code_size, 8);

  // Code j (after the clear code 0) is packed while the next free code is 257 + j: codes
  // 0-255 are 9 bits wide, 256-767 10 bits, 768-1791 11 bits, and from 1792 on 12 bits.
  // Code 3839 finds the table full (4096 codes); it and the clear code after it are 12 bits
  // wide, and the codes after the clear are 9 bits wide again.
  std::vector<int> expected{256};
  expected.insert(expected.end(), pixels.begin(), pixels.begin() + 3839);
  expected.push_back(256);
  expected.insert(expected.end(), pixels.begin() + 3839, pixels.end());
  expected.push_back(257);
  const std::vector<int> codes =
      Unpack(p.data, {{256, 9}, {512, 10}, {1024, 11}, {2049, 12}, {162, 9}});
  EXPECT_EQ(codes, expected);
  // Nothing after the end code but the zero bits of its last byte.
  EXPECT_EQ(p.data.size(), (256 * 9 + 512 * 10 + 1024 * 11 + 2049 * 12 + 162 * 9 + 7) / 8u);
}

TEST(EncoderState, EveryCallStartsAfresh) {
  // A large image first leaves the table, the width and the packet in use; a small image
  // after it must still give its exact stream.
  std::mt19937 random(3);
  PalettePtr big_palette = MakePalette(256);
  ImagePtr big =
      MakeImage(64, 64, [&](uint32_t, uint32_t) { return static_cast<uint8_t>(random()); });
  big->palette = big_palette.get();
  PalettePtr palette = MakePalette(2);
  ImagePtr small = MakeImage(3, 1, [](uint32_t, uint32_t) { return 0; });
  small->palette = palette.get();
  const Bytes first = Encode(big.get());
  EXPECT_EQ(Encode(small.get()), (Bytes{0x02, 0x02, 0x84, 0x0B, 0x00}));
  EXPECT_EQ(Encode(big.get()), first);
}

TEST(EncoderBytes, AnImageWithoutPaletteWritesNothing) {
  ImagePtr image = MakeImage(2, 2, [](uint32_t, uint32_t) { return 0; });
  EXPECT_TRUE(Encode(image.get()).empty());
}

TEST(EncoderBytes, APixelOfTheEndCodesValueEndsASubBlockAndCodingGoesOn) {
  // Two colours: clear 4, end 5, 3-bit codes. The pixel 5 is packed as the end code, which
  // writes out its byte and sub-block; the codes after it start on a new byte: 1, then 5.
  PalettePtr palette = MakePalette(2);
  ImagePtr image = Row({5, 1});
  image->palette = palette.get();
  EXPECT_EQ(Encode(image.get()), (Bytes{0x02, 0x01, 0x2C, 0x01, 0x29, 0x00}));
}
