// The encoding paths side by side: WriteLWZImage and each of its string tables (an exact child
// table, an exact hash table, each with the classic table filled only where key 0 needs it),
// against the pixel-at-a-time reference, byte for byte: random images, the corpus, and images
// made to strike the classic table where the tables could part.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agif.h"
#include "encoder_internal.h"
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

using gifcode::StringTable;

// The matrix's pixels as rows `stride` bytes apart, the bytes between them set.
std::vector<uint8_t> AsRows(const gifimgtype* image, size_t stride) {
  std::vector<uint8_t> rows(stride * image->height, 0xA5);
  for (size_t y = 0; y < image->height; ++y)
    for (size_t x = 0; x < image->width; ++x) rows[y * stride + x] = image->pixels[x][y];
  return rows;
}

void ExpectSameBytes(const gifimgtype* image, const std::string& what) {
  const Bytes reference = Written([&](FILE* fp) { gifcode::WriteLWZImageReference(image, fp); });
  const std::pair<const char*, StringTable> tables[] = {{"chosen", StringTable::kChosen},
                                                        {"children", StringTable::kChildren},
                                                        {"exact hash", StringTable::kExactHash}};
  const auto expect_same = [&](const Bytes& fast, const std::string& how) {
    ASSERT_EQ(fast.size(), reference.size()) << what << ", " << how;
    for (size_t at = 0; at < fast.size(); ++at)
      ASSERT_EQ(fast[at], reference[at]) << what << ", " << how << ": first difference at " << at;
  };
  size_t gap = 0;
  for (const auto& [name, table] : tables) {
    const StringTable chosen = table;
    expect_same(Written([&](FILE* fp) { gifcode::WriteLWZImageWith(image, fp, chosen); }), name);
    // The row entry, on rows that follow each other (one span when sequential) and on rows
    // with bytes between them (a row at a time), by turns.
    const std::vector<uint8_t> rows = AsRows(image, size_t{image->width} + gap);
    const int colors = image->palette != nullptr ? image->palette->totalcolors : 0;
    expect_same(Written([&](FILE* fp) {
                  gifcode::WriteLWZRowsWith(rows.data(), image->width + gap, image->width,
                                            image->height, image->interlace, colors, fp, chosen);
                }),
                std::string(name) + " from rows " + std::to_string(gap) + " bytes apart");
    gap = gap == 0 ? 3 : 0;
  }
  EXPECT_EQ(Written([&](FILE* fp) { WriteLWZImage(image, fp); }), reference) << what;
  // Through a table of row pointers, the rows stored bottom up.
  std::vector<uint8_t> bottom_up(size_t{image->width} * image->height);
  std::vector<const uint8_t*> table(image->height);
  for (size_t y = 0; y < image->height; ++y) {
    uint8_t* row = bottom_up.data() + (image->height - 1 - y) * size_t{image->width};
    for (size_t x = 0; x < image->width; ++x) row[x] = image->pixels[x][y];
    table[y] = row;
  }
  const int colors = image->palette != nullptr ? image->palette->totalcolors : 0;
  expect_same(Written([&](FILE* fp) {
                WriteLWZRowTable(table.data(), image->width, image->height, image->interlace,
                                 colors, fp);
              }),
              "row table");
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

TEST(EncodePaths, WriteTheSameBytesForTheCorpus) {
  const std::filesystem::path corpus = std::filesystem::path(ZORAVEN_TEST_DATA) / "corpus";
  int images = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".gif") continue;
    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, entry.path().c_str());
    ASSERT_NE(fp, nullptr) << entry.path();
    ImagePtr image(ReadImage(global, fp));
    std::fclose(fp);
    ASSERT_NE(image, nullptr) << entry.path();
    // A local colour table is dropped with its image; the global one sizes the codes.
    if (image->palette != global->palette) DeallocatePalette(image->palette);
    image->palette = global->palette;
    for (const int8_t interlace : {int8_t{0}, int8_t{1}}) {
      image->interlace = interlace;
      ExpectSameBytes(image.get(),
                      entry.path().filename().string() + (interlace ? " interlaced" : ""));
    }
    image.reset();
    DeallocateGlobal(global);
    ++images;
  }
  EXPECT_GT(images, 0);
}

// Images that strike the classic table where an exact table would part from it: the string
// of key 0 (pixel 0 after code 0) is dropped when a later string's probe walk passes its slot,
// and pixel 0 strings come back after every such drop; strings whose first slot is 0 (code
// 16 * c followed by c) make key 0 walk; pixels at or above the clear code are held by the
// classic table alone; long runs of one pixel are taken a run at a time.
TEST(EncodePaths, WriteTheSameBytesWhereTheTablesCouldPart) {
  std::mt19937 rng(23);
  struct Case {
    const char* name;
    int colors;
    std::function<uint8_t(size_t)> pixel;  // by position in row order
  };
  const Case cases[] = {
      {"zero pairs among noise", 256,
       [&](size_t) { return static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 256); }},
      {"a dark ground", 256,
       [&](size_t) { return static_cast<uint8_t>(rng() % 4 != 0 ? 0 : rng() % 256); }},
      {"zero pairs among few colours", 16,
       [&](size_t) { return static_cast<uint8_t>(rng() % 2 == 0 ? 0 : rng() % 16); }},
      {"zero runs", 4,
       [&](size_t i) { return static_cast<uint8_t>((i / 37) % 5 == 0 ? 0 : rng() % 4); }},
      {"first slot 0", 256,
       [&](size_t i) { return static_cast<uint8_t>(i % 2 == 0 ? 16 * (rng() % 16) : rng() % 16); }},
      {"pixels above the clear code", 16,
       [&](size_t) { return static_cast<uint8_t>(rng() % 8 == 0 ? 16 + rng() % 240 : rng() % 3); }},
      {"zeros among pixels above the clear code", 4,
       [&](size_t) { return static_cast<uint8_t>(rng() % 2 == 0 ? 0 : 4 + rng() % 252); }},
      {"high runs", 2,
       [&](size_t i) { return static_cast<uint8_t>((i / 50) % 3 == 0 ? 200 : i / 700 % 2); }},
      {"one long run", 16, [](size_t i) { return static_cast<uint8_t>(i < 150000 ? 7 : 0); }},
      // A photograph of the night sky, dithered: 0 and 1 by turns at random with a few stars.
      // Key 0 comes back at once after every clear, so that every string made after it walks
      // the classic table's map.
      {"a dithered dark sky", 256,
       [&](size_t) { return static_cast<uint8_t>(rng() % 16 == 0 ? rng() % 256 : rng() % 2); }},
      // Few colours in long strings that differ from each other (many pixels a code).
      {"few colours in long, varied strings", 8,
       [&](size_t i) {
         return static_cast<uint8_t>(rng() % 64 == 0 ? rng() % 8 : ((i % 311) / 9 + i / 1900) % 8);
       }},
  };
  for (const Case& c : cases) {
    PalettePtr palette = MakePalette(c.colors);
    for (const auto& [width, height] : {std::pair<uint16_t, uint16_t>{500, 400}, {77, 3000}}) {
      const size_t row = width;
      ImagePtr image = MakeImage(
          width, height, [&](uint32_t x, uint32_t y) { return c.pixel(size_t{y} * row + x); });
      image->palette = palette.get();
      ExpectSameBytes(image.get(), std::string(c.name) + " " + std::to_string(width));
    }
  }
}

// The classic table's map of taken slots outlives an image: an image whose codes are wider
// starts on a map that the one before it left, with fewer codes and slots of its own, and
// must find it empty.
TEST(EncodePaths, WriteTheSameBytesAfterAnImageOfNarrowerCodes) {
  std::mt19937 rng(29);
  const auto dark_ground = [&](uint32_t, uint32_t) {
    return static_cast<uint8_t>(rng() % 4 != 0 ? 0 : rng() % 128);
  };
  PalettePtr narrow = MakePalette(128);
  PalettePtr wide = MakePalette(256);
  ImagePtr wide_image = MakeImage(300, 200, dark_ground);
  wide_image->palette = wide.get();
  const Bytes reference =
      Written([&](FILE* fp) { gifcode::WriteLWZImageReference(wide_image.get(), fp); });
  // Images that leave the table after its last clear with a few codes, key 0 among them.
  for (const uint16_t width : {40, 100, 3000}) {
    ImagePtr before = MakeImage(width, 3, dark_ground);
    before->palette = narrow.get();
    for (const StringTable table : {StringTable::kChosen, StringTable::kExactHash}) {
      Written([&](FILE* fp) { gifcode::WriteLWZImageWith(before.get(), fp, table); });
      EXPECT_EQ(Written([&](FILE* fp) { WriteLWZImage(wide_image.get(), fp); }), reference)
          << "after " << width << " x 3 pixels of 128 colours";
    }
  }
}
