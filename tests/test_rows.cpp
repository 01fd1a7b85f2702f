// Moving pixels between the column-major matrix and rows: the 8 x 8 and 16 x 16 square movers and
// the column compactors (portable and SSE2), GatherRows and ScatterRows on each of them against a
// pixel-by-pixel copy, their refusals, and the walk over the rows in blocks in sequential and
// interlaced order.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "rows.h"
#include "write_support.h"

using testing_support::ImagePtr;
using testing_support::MakeImage;

namespace {

struct Path {
  const char* name;
  gifcode::SquareMover move;
  void (*compact)(const uint8_t*, size_t, size_t, size_t, uint8_t*);
  void (*expand)(const uint8_t*, size_t, size_t, size_t, uint8_t*);
  int (*gather)(const gifimgtype*, const gifrowblocktype*, uint8_t*, size_t);
  int (*scatter)(gifimgtype*, const gifrowblocktype*, const uint8_t*, size_t);
};

// Every way the squares can go on this machine; the C interface takes the compiled choice.
std::vector<Path> Paths() {
  std::vector<Path> paths = {{"portable", gifcode::portable::MoveSquare,
                              gifcode::portable::CompactColumn, gifcode::portable::ExpandColumn,
                              gifcode::portable::GatherRows, gifcode::portable::ScatterRows}};
#if defined(__SSE2__)
  paths.push_back({"sse2", gifcode::sse2::MoveSquare, gifcode::sse2::CompactColumn,
                   gifcode::sse2::ExpandColumn, gifcode::sse2::GatherRows,
                   gifcode::sse2::ScatterRows});
#endif
  paths.push_back({"chosen", nullptr, nullptr, nullptr, GatherRows, ScatterRows});
  return paths;
}

uint8_t Pixel(uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(x * 31 + y * 7 + (x >> 3) * (y >> 3));
}

}  // namespace

// A square of `side` lines moved with `move`: byte j of line i must land at byte i of line j,
// and the byte after each output line stay untouched.
template <int kSide, class Mover>
void CheckSquare(const char* name, Mover move, bool descending = true) {
  std::mt19937 rng(5);
  // Lines at odd distances in one buffer, so that no load or store can lean on alignment.
  constexpr int kIn = kSide + 5;
  constexpr int kOut = kSide + 3;
  std::vector<uint8_t> in(kSide * kIn + 3);
  std::vector<uint8_t> out(kSide * kOut + 5, 0xEE);
  for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
  const uint8_t* from[kSide];
  uint8_t* to[kSide];
  for (int i = 0; i < kSide; ++i) {
    from[i] = in.data() + 3 + ptrdiff_t{kIn} * (descending ? kSide - 1 - i : i);
    to[i] = out.data() + 5 + ptrdiff_t{kOut} * i;
  }
  move(from, to);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j)
      ASSERT_EQ(to[j][i], from[i][j]) << name << " " << kSide << " " << i << "," << j;
  for (int i = 0; i < kSide; ++i) EXPECT_EQ(out[5 + kOut * i + kSide], 0xEE) << name;
}

TEST(SquareMovers, TurnEveryByteAcrossTheDiagonal) {
  for (const Path& path : Paths()) {
    if (path.move != nullptr) CheckSquare<8>(path.name, path.move);
  }
#if defined(__SSE2__)
  // The squares of 16 between rows a stride apart and columns of their own, each taken from
  // an offset of 2 bytes, both ways.
  CheckSquare<16>(
      "sse2 into columns",
      [](const uint8_t* const* from, uint8_t* const* to) {
        uint8_t* columns[16];
        for (int j = 0; j < 16; ++j) columns[j] = to[j] - 2;
        gifcode::sse2::RowsToColumns(from[0], static_cast<size_t>(from[1] - from[0]), columns, 2);
      },
      false);
  CheckSquare<16>(
      "sse2 into rows",
      [](const uint8_t* const* from, uint8_t* const* to) {
        const uint8_t* columns[16];
        for (int j = 0; j < 16; ++j) columns[j] = from[j] - 2;
        gifcode::sse2::ColumnsToRows(columns, 2, to[0], static_cast<size_t>(to[1] - to[0]));
      },
      false);
#endif
}

// Every step-th byte of a column taken out and put back, in a buffer that ends right after the
// last one wanted, so that a load or store past it is caught by the sanitizers; the bytes
// between keep their values.
TEST(ColumnCompactors, TakeAndPutEveryStepthByteAndTouchNoOther) {
  for (const Path& path : Paths()) {
    if (path.compact == nullptr) continue;
    for (size_t step = 1; step <= 9; ++step) {
      for (size_t count : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{64}}) {
        for (size_t slack : {size_t{0}, size_t{5}, 16 * step}) {
          const size_t room = (count - 1) * step + 1 + slack;
          std::vector<uint8_t> column(room);
          for (size_t i = 0; i < room; ++i) column[i] = static_cast<uint8_t>(i * 7 + step);
          std::vector<uint8_t> out(count + 1, 0xEE);
          path.compact(column.data(), step, count, room, out.data());
          for (size_t k = 0; k < count; ++k)
            ASSERT_EQ(out[k], column[k * step]) << path.name << " step " << step << " k " << k;
          EXPECT_EQ(out[count], 0xEE) << path.name;

          std::vector<uint8_t> fresh(count);
          for (size_t k = 0; k < count; ++k) fresh[k] = static_cast<uint8_t>(~column[k * step]);
          std::vector<uint8_t> expanded = column;
          path.expand(fresh.data(), step, count, room, expanded.data());
          for (size_t i = 0; i < room; ++i) {
            const bool placed = i % step == 0 && i / step < count;
            ASSERT_EQ(expanded[i], placed ? fresh[i / step] : column[i])
                << path.name << " step " << step << " byte " << i;
          }
        }
      }
    }
  }
}

TEST(GatherAndScatter, MoveTheBlocksPixelsAndNothingElse) {
  struct Shape {
    uint16_t width, height;
    gifrowblocktype block;
    size_t extra;  // stride beyond the block's width
  };
  // Widths and row counts around the squares of 8 and 16 and the tiles of 64, the four row steps,
  // blocks that start inside the image, and more rows than one tile holds.
  const Shape shapes[] = {
      {1, 1, {0, 1, 0, 1, 1}, 0},
      {8, 8, {0, 8, 0, 1, 8}, 0},
      {9, 17, {0, 9, 0, 1, 17}, 3},
      {70, 200, {3, 65, 5, 1, 130}, 0},
      {64, 64, {0, 64, 0, 8, 8}, 1},
      {130, 300, {1, 129, 4, 8, 37}, 0},
      {77, 150, {0, 77, 2, 4, 37}, 5},
      {200, 260, {7, 193, 1, 2, 129}, 0},
      {16, 1000, {0, 16, 999, 1, 1}, 0},
      {3, 500, {0, 3, 1, 2, 249}, 0},
      {100, 9, {36, 64, 0, 8, 2}, 0},
      {520, 70, {0, 520, 3, 3, 23}, 2},
      // Squares of 16 with bands of 8 and single bytes beside and below them.
      {90, 90, {1, 88, 0, 1, 56}, 0},
      {57, 120, {0, 57, 3, 2, 43}, 4},
      {64, 200, {0, 64, 0, 1, 200}, 0},
      {48, 130, {0, 40, 7, 8, 16}, 0},
  };
  for (const Path& path : Paths()) {
    for (const Shape& s : shapes) {
      const gifrowblocktype& b = s.block;
      const std::string what = std::string(path.name) + " " + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + " step " + std::to_string(b.step);
      const size_t stride = b.width + s.extra;
      ImagePtr image = MakeImage(s.width, s.height, Pixel);

      std::vector<uint8_t> rows(stride * b.rows, 0xEE);
      ASSERT_EQ(path.gather(image.get(), &b, rows.data(), stride), 1) << what;
      for (uint32_t k = 0; k < b.rows; ++k)
        for (uint32_t c = 0; c < stride; ++c) {
          const uint8_t want = c < b.width ? Pixel(b.x0 + c, b.first_row + k * b.step) : 0xEE;
          ASSERT_EQ(rows[k * stride + c], want) << what << " row " << k << " column " << c;
        }

      for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 13 + 1);
      ASSERT_EQ(path.scatter(image.get(), &b, rows.data(), stride), 1) << what;
      for (uint32_t x = 0; x < s.width; ++x)
        for (uint32_t y = 0; y < s.height; ++y) {
          uint8_t want = Pixel(x, y);
          const bool in_columns = x >= b.x0 && x < b.x0 + b.width;
          const bool in_rows = y >= b.first_row && (y - b.first_row) % b.step == 0 &&
                               (y - b.first_row) / b.step < b.rows;
          if (in_columns && in_rows) want = rows[(y - b.first_row) / b.step * stride + (x - b.x0)];
          ASSERT_EQ(image->pixels[x][y], want) << what << " at " << x << "," << y;
        }
    }
  }
}

// A whole image from its rows in data order: each row lands where the data's order of rows
// puts it, plain and interlaced, on heights around the passes and the tiles.
TEST(GatherAndScatter, ScatterDataRowsPutsEachRowOfTheDataInItsPlace) {
  std::vector<std::pair<const char*, void (*)(gifimgtype*, const uint8_t*)>> ways = {
      {"portable", gifcode::portable::ScatterDataRows}};
#if defined(__SSE2__)
  ways.emplace_back("sse2", gifcode::sse2::ScatterDataRows);
#endif
  const std::pair<uint16_t, uint16_t> shapes[] = {
      {1, 1}, {3, 2}, {5, 4}, {8, 5}, {9, 8}, {64, 64}, {70, 129}, {160, 120}, {17, 9}, {130, 67}};
  for (const auto& [name, scatter] : ways) {
    for (const auto& [width, height] : shapes) {
      for (const int interlace : {0, 1}) {
        const std::string what = std::string(name) + " " + std::to_string(width) + "x" +
                                 std::to_string(height) + (interlace ? " interlaced" : "");
        ImagePtr image = MakeImage(width, height, Pixel);
        image->interlace = static_cast<int8_t>(interlace);
        std::vector<uint8_t> values(size_t{width} * height);
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 13 + 1);
        scatter(image.get(), values.data());
        std::vector<uint16_t> order(height);
        GIFDataRowOrder(height, interlace, order.data());
        for (uint32_t k = 0; k < height; ++k)
          for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(image->pixels[x][order[k]], values[size_t{k} * width + x])
                << what << " data row " << k << " column " << x;
      }
    }
  }
}

TEST(GatherAndScatter, RefuseBlocksOutsideTheImage) {
  ImagePtr image = MakeImage(20, 30, Pixel);
  struct Case {
    const char* what;
    gifrowblocktype block;
    size_t stride;
    int result;
  };
  const Case cases[] = {
      {"columns past the right edge", {5, 16, 0, 1, 4}, 16, 0},
      {"last row past the bottom", {0, 20, 2, 4, 8}, 20, 0},  // row 30
      {"first row past the bottom", {0, 20, 30, 1, 1}, 20, 0},
      {"step 0", {0, 20, 0, 0, 3}, 20, 0},
      {"stride below the width", {0, 20, 0, 1, 2}, 19, 0},
      {"row count that wraps", {0, 1, 1, 0x80000000u, 3}, 1, 0},
      {"no rows", {0, 20, 99, 1, 0}, 0, 1},
      {"no columns", {99, 0, 0, 1, 5}, 0, 1},
      {"the whole image", {0, 20, 0, 1, 30}, 20, 1},
  };
  for (const Path& path : Paths()) {
    for (const Case& c : cases) {
      std::vector<uint8_t> rows(size_t{20} * 30, 0xEE);
      EXPECT_EQ(path.gather(image.get(), &c.block, rows.data(), c.stride), c.result) << c.what;
      if (c.result == 0) {
        EXPECT_EQ(rows, std::vector<uint8_t>(size_t{20} * 30, 0xEE)) << c.what;
      }
      EXPECT_EQ(path.scatter(image.get(), &c.block, rows.data(), c.stride), c.result) << c.what;
      for (uint32_t x = 0; x < 20; ++x)
        for (uint32_t y = 0; y < 30; ++y) ASSERT_EQ(image->pixels[x][y], Pixel(x, y)) << c.what;
    }
  }
}

TEST(RowBlocks, RowsPerBlockFillTheBlockBufferUpTo64Rows) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1},     {1, 64},    {4096, 64},
                                                 {4097, 63}, {65535, 4}, {GIF_ROW_BLOCK_BYTES, 1}};
  for (const auto& [width, rows] : cases) EXPECT_EQ(RowsPerBlock(width), rows) << width;
}

TEST(RowBlocks, HandOutEveryRowOnceInPassOrder) {
  struct Case {
    uint32_t width, height;
    bool interlaced;
    std::vector<uint32_t> order;  // empty: 0 to height - 1 (or every row once, interlaced)
  };
  const Case cases[] = {
      {5, 10, true, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {5, 3, true, {0, 2, 1}},
      {5, 2, true, {0, 1}},
      {5, 1, true, {0}},
      {5, 5, true, {0, 4, 2, 1, 3}},
      {5, 0, true, {}},
      {0, 7, false, {}},
      {4096, 1000, false, {}},  // 64 rows a block
      {65535, 37, true, {}},    // 4 rows a block
      {9, 700, true, {}},
  };
  for (const Case& c : cases) {
    gifcode::RowBlocks blocks(c.width, c.height, c.interlaced);
    std::vector<uint32_t> order;
    while (blocks.Next()) {
      ASSERT_GE(blocks.rows(), 1u);
      ASSERT_LE(blocks.rows(), RowsPerBlock(c.width));
      for (uint32_t k = 0; k < blocks.rows(); ++k)
        order.push_back(blocks.first_row() + k * blocks.step());
    }
    EXPECT_FALSE(blocks.Next());
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (!c.order.empty() || c.width == 0 || c.height == 0) {
      EXPECT_EQ(order, c.order) << what;
      continue;
    }
    ASSERT_EQ(order.size(), c.height) << what;
    std::vector<bool> seen(c.height);
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_LT(order[i], c.height) << what;
      ASSERT_FALSE(seen[order[i]]) << what << " row " << order[i] << " twice";
      seen[order[i]] = true;
      if (!c.interlaced) {
        ASSERT_EQ(order[i], i) << what;
      }
    }
  }
}
