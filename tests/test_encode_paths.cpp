// The two encoding paths side by side: WriteLWZImage, which gathers rows in blocks and packs
// codes in bulk, against the pixel-at-a-time reference, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "reference_encoder.h"
#include "support.h"
#include "write_support.h"

using testing_support::Bytes;
using testing_support::ImagePtr;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::PalettePtr;
using testing_support::Written;

namespace {

void ExpectSameBytes(const gifimgtype* image, const std::string& what) {
  const Bytes fast = Written([&](FILE* fp) { WriteLWZImage(image, fp); });
  const Bytes reference = Written([&](FILE* fp) { gifcode::WriteLWZImageReference(image, fp); });
  ASSERT_EQ(fast.size(), reference.size()) << what;
  for (size_t at = 0; at < fast.size(); ++at)
    ASSERT_EQ(fast[at], reference[at]) << what << ": first difference at byte " << at;
}

struct Kind {
  const char* name;
  int colors;        // the palette's colour count
  int values;        // pixel values drawn from 0 to values - 1 (above colors: untrusted input)
  unsigned longest;  // the longest run of one value
};

// Noise fills the table and clears it often, runs make long strings, few values crowd the
// hash table's first slots, and values at or above the clear code are codes of their own.
constexpr Kind kKinds[] = {
    {"noise", 256, 256, 1}, {"runs", 32, 32, 200},   {"dither16", 16, 16, 3},
    {"two", 2, 2, 5},       {"zeros", 64, 1, 1},     {"over", 4, 256, 4},
    {"endcode", 2, 6, 2},   {"no-colours", 0, 3, 2}, {"too-many", 300, 256, 3},
};

ImagePtr RandomImage(std::mt19937& rng, uint16_t width, uint16_t height, const Kind& kind) {
  std::vector<uint8_t> values;
  const size_t count = size_t{width} * height;
  while (values.size() < count) {
    const auto v = static_cast<uint8_t>(rng() % kind.values);
    for (unsigned n = 1 + rng() % kind.longest; n-- > 0 && values.size() < count;)
      values.push_back(v);
  }
  return MakeImage(width, height,
                   [&](uint32_t x, uint32_t y) { return values[size_t{y} * width + x]; });
}

}  // namespace

TEST(EncodePaths, WriteTheSameBytes) {
  std::mt19937 rng(17);
  // Shapes around the squares of 8, the tiles of 64 columns, the blocks of rows and the
  // interlace passes; the larger ones take many sub-blocks and several table clears.
  const std::pair<uint16_t, uint16_t> shapes[] = {
      {1, 1},   {1, 9},    {9, 1},     {7, 7},     {8, 8},   {9, 17},  {63, 65},
      {64, 64}, {65, 130}, {300, 201}, {4097, 70}, {2, 600}, {600, 3}, {1000, 300}};
  for (const Kind& kind : kKinds) {
    PalettePtr palette = MakePalette(kind.colors);
    for (const auto& [width, height] : shapes) {
      for (const bool interlace : {false, true}) {
        ImagePtr image = RandomImage(rng, width, height, kind);
        image->palette = palette.get();
        image->interlace = interlace ? 1 : 0;
        ExpectSameBytes(image.get(), std::string(kind.name) + " " + std::to_string(width) + "x" +
                                         std::to_string(height) + (interlace ? " interlaced" : ""));
      }
    }
  }
}

TEST(EncodePaths, WriteTheSameBytesWithoutPixels) {
  PalettePtr palette = MakePalette(16);
  for (const auto& [width, height] : {std::pair<uint16_t, uint16_t>{0, 0}, {0, 5}, {5, 0}}) {
    ImagePtr image = MakeImage(width, height, [](uint32_t, uint32_t) { return 0; });
    image->palette = palette.get();
    ExpectSameBytes(image.get(), std::to_string(width) + "x" + std::to_string(height));
  }
}
