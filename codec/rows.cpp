// Moving pixels between the column-major matrix and blocks of rows: the interlaced pass table,
// the block size, and GatherRows and ScatterRows, which go through tiles of 64 x 64 bytes
// turned in squares of 16 x 16 (SSE2) and 8 x 8.
#include "rows.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gifcode.h"

extern "C" {
const gifpasstype GIFInterlacePasses[GIF_INTERLACE_PASSES] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

void GIFDataRowOrder(uint16_t height, int interlace, uint16_t* order) {
  if (!interlace) {
    for (uint32_t y = 0; y < height; ++y) order[y] = static_cast<uint16_t>(y);
    return;
  }
  size_t k = 0;
  for (const gifpasstype& pass : GIFInterlacePasses)
    for (uint32_t y = pass.first_row; y < height; y += pass.step)
      order[k++] = static_cast<uint16_t>(y);
}
}

namespace {

using gifcode::kSquareSide;
constexpr uint32_t kSquare = kSquareSide;
constexpr uint32_t kTileSide = 64;
constexpr uint32_t kBigSide = gifcode::kBigSquareSide;

// A tile of the block on its way, both ways compact: columns[c] holds column c's rows one after
// the other, rows[r] row r's columns. On the stack of each call, so that calls on different
// threads move their pixels at once.
struct Tile {
  alignas(16) uint8_t columns[kTileSide][kTileSide];
  alignas(16) uint8_t rows[kTileSide][kTileSide];
  std::array<uint8_t*, kTileSide> lines;  // the compact columns, for the squares of 16

  // Sets the lines, for a block that holds squares of 16.
  void PointLines() {
    for (uint32_t c = 0; c < kTileSide; ++c) lines[c] = columns[c];
  }
};

// The block lies within the image, and rows `stride` apart hold its width.
bool Fits(const gifimgtype* image, const gifrowblocktype* block, size_t stride) {
  if (block->width == 0 || block->rows == 0) return true;
  if (image->pixels == nullptr || block->step == 0 || stride < block->width) return false;
  const uint64_t last_row = block->first_row + uint64_t{block->rows - 1} * block->step;
  return uint64_t{block->x0} + block->width <= image->width && last_row < image->height;
}

using ColumnCompact = void (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*);

// Moves the squares of `Side` bytes that cover rows r0 to r1 - 1 and columns c0 to c1 - 1 of a
// tile, both spans whole squares: row_at(r, c) is where row r's bytes from column c lie,
// column_at(c, r) where column c's bytes from row r lie. Into columns, a column of squares at
// a time; into rows, a row of squares at a time.
template <uint32_t Side, auto Move, bool kIntoColumns, class RowAt, class ColumnAt>
void MoveSquares(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, RowAt row_at,
                 ColumnAt column_at) {
  const auto one = [&](uint32_t r, uint32_t c) {
    const uint8_t* from[Side];
    uint8_t* to[Side];
    for (uint32_t i = 0; i < Side; ++i) {
      if constexpr (kIntoColumns) {
        from[i] = row_at(r + i, c);
        to[i] = column_at(c + i, r);
      } else {
        from[i] = column_at(c + i, r);
        to[i] = row_at(r + i, c);
      }
    }
    Move(from, to);
  };
  if constexpr (kIntoColumns) {
    for (uint32_t c = c0; c < c1; c += Side)
      for (uint32_t r = r0; r < r1; r += Side) one(r, c);
  } else {
    for (uint32_t r = r0; r < r1; r += Side)
      for (uint32_t c = c0; c < c1; c += Side) one(r, c);
  }
}

// The squares of 8 that cover a tile of tr rows and tc columns beside and below the first
// big_rows x big_columns, which squares of 16 have moved. Sets how many rows and columns the
// squares cover; the rest, an L less than 8 wide, is left.
template <auto Move, bool kIntoColumns, class RowAt, class ColumnAt>
void MoveSmallSquares(uint32_t tr, uint32_t tc, uint32_t big_rows, uint32_t big_columns,
                      uint32_t& square_rows, uint32_t& square_columns, RowAt row_at,
                      ColumnAt column_at) {
  square_rows = tr & ~(kSquare - 1);
  square_columns = tc & ~(kSquare - 1);
  MoveSquares<kSquare, Move, kIntoColumns>(0, big_rows, big_columns, square_columns, row_at,
                                           column_at);
  MoveSquares<kSquare, Move, kIntoColumns>(big_rows, square_rows, 0, square_columns, row_at,
                                           column_at);
}

// Rows r0 to r0 + tr - 1 of the block, columns x to x + tc - 1 of it, into the rows at `out`.
// The matrix's columns, and the rows at `out`, may lie a whole number of pages apart, which
// puts them in one cache set: each column is copied whole into a compact copy, the squares go
// from there to a compact copy of the rows, and each row then goes out whole.
template <auto Move, bool kBig, ColumnCompact Compact>
void GatherTile(Tile& tile, const gifimgtype* image, const gifrowblocktype& block, uint32_t x,
                uint32_t tc, uint32_t r0, uint32_t tr, uint8_t* out, size_t stride) {
  const size_t y = block.first_row + size_t{r0} * block.step;
  uint8_t* const* columns = image->pixels + block.x0 + x;
  if (block.step != 1) {
    for (uint32_t c = 0; c < tc; ++c)
      Compact(columns[c] + y, block.step, tr, image->height - y, tile.columns[c]);
  } else if (tr == kTileSide) {
    for (uint32_t c = 0; c < tc; ++c) std::memcpy(tile.columns[c], columns[c] + y, kTileSide);
  } else {
    for (uint32_t c = 0; c < tc; ++c) std::memcpy(tile.columns[c], columns[c] + y, tr);
  }
  uint32_t big_rows = 0;
  uint32_t big_columns = 0;
#if defined(__SSE2__)
  if constexpr (kBig) {
    big_rows = tr & ~(kBigSide - 1);
    big_columns = tc & ~(kBigSide - 1);
    const auto* lines = tile.lines.data();
    for (uint32_t r = 0; r < big_rows; r += kBigSide)
      for (uint32_t c = 0; c < big_columns; c += kBigSide)
        gifcode::sse2::ColumnsToRows(lines + c, r, tile.rows[r] + c, kTileSide);
  }
#endif
  uint32_t square_rows = 0;
  uint32_t square_columns = 0;
  MoveSmallSquares<Move, false>(
      tr, tc, big_rows, big_columns, square_rows, square_columns,
      [&](uint32_t r, uint32_t c) -> uint8_t* { return &tile.rows[r][c]; },
      [&](uint32_t c, uint32_t r) -> const uint8_t* { return tile.columns[c] + r; });
  if (square_rows != tr || square_columns != tc) {
    for (uint32_t r = 0; r < tr; ++r) {
      for (uint32_t c = r < square_rows ? square_columns : 0; c < tc; ++c)
        tile.rows[r][c] = tile.columns[c][r];
    }
  }
  if (tc == kTileSide) {
    for (uint32_t r = 0; r < tr; ++r)
      std::memcpy(out + size_t{r} * stride, tile.rows[r], kTileSide);
  } else {
    for (uint32_t r = 0; r < tr; ++r) std::memcpy(out + size_t{r} * stride, tile.rows[r], tc);
  }
}

// The opposite of GatherTile. The rows at `in` lie a whole row apart, and so may the matrix's
// columns, which puts them in few cache sets: the squares go from a compact copy of the rows
// to a compact copy of the columns, and each column then goes into the matrix whole.
// Row r of the tile is at in_at(r).
template <auto Move, bool kBig, ColumnCompact Expand, class RowIn>
void ScatterTile(Tile& tile, gifimgtype* image, const gifrowblocktype& block, uint32_t x,
                 uint32_t tc, uint32_t r0, uint32_t tr, RowIn in_at) {
  if (tc == kTileSide) {
    for (uint32_t r = 0; r < tr; ++r) std::memcpy(tile.rows[r], in_at(r), kTileSide);
  } else {
    for (uint32_t r = 0; r < tr; ++r) std::memcpy(tile.rows[r], in_at(r), tc);
  }
  const size_t y = block.first_row + size_t{r0} * block.step;
  uint8_t* const* columns = image->pixels + block.x0 + x;
  uint32_t big_rows = 0;
  uint32_t big_columns = 0;
#if defined(__SSE2__)
  if constexpr (kBig) {
    big_rows = tr & ~(kBigSide - 1);
    big_columns = tc & ~(kBigSide - 1);
    const auto* lines = tile.lines.data();
    for (uint32_t c = 0; c < big_columns; c += kBigSide)
      for (uint32_t r = 0; r < big_rows; r += kBigSide)
        gifcode::sse2::RowsToColumns(tile.rows[r] + c, kTileSide, lines + c, r);
  }
#endif
  uint32_t square_rows = 0;
  uint32_t square_columns = 0;
  MoveSmallSquares<Move, true>(
      tr, tc, big_rows, big_columns, square_rows, square_columns,
      [&](uint32_t r, uint32_t c) -> const uint8_t* { return &tile.rows[r][c]; },
      [&](uint32_t c, uint32_t r) { return tile.columns[c] + r; });
  if (square_rows != tr || square_columns != tc) {
    for (uint32_t c = 0; c < tc; ++c) {
      uint8_t* to = tile.columns[c];
      for (uint32_t r = c < square_columns ? square_rows : 0; r < tr; ++r) to[r] = tile.rows[r][c];
    }
  }
  if (block.step != 1) {
    for (uint32_t c = 0; c < tc; ++c)
      Expand(tile.columns[c], block.step, tr, image->height - y, columns[c] + y);
  } else if (tr == kTileSide) {
    for (uint32_t c = 0; c < tc; ++c) std::memcpy(columns[c] + y, tile.columns[c], kTileSide);
  } else {
    for (uint32_t c = 0; c < tc; ++c) std::memcpy(columns[c] + y, tile.columns[c], tr);
  }
}

template <auto Move, bool kBig, ColumnCompact Compact>
int Gather(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows, size_t stride) {
  if (!Fits(image, block, stride)) return 0;
  Tile tile;
  if (kBig && block->width >= kBigSide && block->rows >= kBigSide) tile.PointLines();
  for (uint32_t x = 0; x < block->width; x += kTileSide) {
    const uint32_t tc = std::min(kTileSide, block->width - x);
    for (uint32_t r0 = 0; r0 < block->rows; r0 += kTileSide) {
      const uint32_t tr = std::min(kTileSide, block->rows - r0);
      GatherTile<Move, kBig, Compact>(tile, image, *block, x, tc, r0, tr,
                                      rows + size_t{r0} * stride + x, stride);
    }
  }
  return 1;
}

template <auto Move, bool kBig, ColumnCompact Expand>
int Scatter(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows, size_t stride) {
  if (!Fits(image, block, stride)) return 0;
  Tile tile;
  if (kBig && block->width >= kBigSide && block->rows >= kBigSide) tile.PointLines();
  for (uint32_t x = 0; x < block->width; x += kTileSide) {
    const uint32_t tc = std::min(kTileSide, block->width - x);
    for (uint32_t r0 = 0; r0 < block->rows; r0 += kTileSide) {
      const uint32_t tr = std::min(kTileSide, block->rows - r0);
      const uint8_t* in = rows + size_t{r0} * stride + x;
      ScatterTile<Move, kBig, Expand>(tile, image, *block, x, tc, r0, tr,
                                      [&](uint32_t r) { return in + size_t{r} * stride; });
    }
  }
  return 1;
}

// Where image row y of an interlaced image of `height` rows comes in the data: the rows of
// the passes before its own, then its place in its pass.
uint32_t InterlacedDataRow(uint32_t y, uint32_t height) {
  uint32_t before = 0;
  for (const gifpasstype& pass : GIFInterlacePasses) {
    if (y % pass.step == pass.first_row) return before + (y - pass.first_row) / pass.step;
    if (height > pass.first_row) before += (height - 1 - pass.first_row) / pass.step + 1;
  }
  return before;  // not reached: every row lies in a pass
}

// The whole image's rows go in steps of 1: no column is spread. Kept apart from the
// spreaders, so that those stay inlined in the one scatter that takes them.
void SpreadNone(const uint8_t* /*from*/, size_t /*step*/, size_t /*count*/, size_t /*room*/,
                uint8_t* /*to*/) {}

// The whole image from its rows in data order, `width` apart at `values`, in image order:
// whole tiles of rows one after the other, however the image is interlaced.
template <auto Move, bool kBig>
void ScatterInDataOrder(gifimgtype* image, const uint8_t* values) {
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  if (image->pixels == nullptr) return;
  const gifrowblocktype block{0, width, 0, 1, height};
  Tile tile;
  if (kBig && width >= kBigSide && height >= kBigSide) tile.PointLines();
  std::array<const uint8_t*, kTileSide> from{};
  for (uint32_t r0 = 0; r0 < height; r0 += kTileSide) {
    const uint32_t tr = std::min(kTileSide, height - r0);
    for (uint32_t r = 0; r < tr; ++r) {
      const uint32_t y = r0 + r;
      const uint32_t at = image->interlace != 0 ? InterlacedDataRow(y, height) : y;
      from[r] = values + size_t{at} * width;
    }
    for (uint32_t x = 0; x < width; x += kTileSide) {
      const uint32_t tc = std::min(kTileSide, width - x);
      ScatterTile<Move, kBig, SpreadNone>(tile, image, block, x, tc, r0, tr,
                                          [&](uint32_t r) { return from[r] + x; });
    }
  }
}

}  // namespace

namespace gifcode {

namespace portable {
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows,
               size_t stride) {
  return Gather<MoveSquare, false, CompactColumn>(image, block, rows, stride);
}
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride) {
  return Scatter<MoveSquare, false, ExpandColumn>(image, block, rows, stride);
}
void ScatterDataRows(gifimgtype* image, const uint8_t* values) {
  ScatterInDataOrder<MoveSquare, false>(image, values);
}
}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows,
               size_t stride) {
  return Gather<MoveSquare, true, CompactColumn>(image, block, rows, stride);
}
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride) {
  return Scatter<MoveSquare, true, ExpandColumn>(image, block, rows, stride);
}
void ScatterDataRows(gifimgtype* image, const uint8_t* values) {
  ScatterInDataOrder<MoveSquare, true>(image, values);
}
}  // namespace sse2
namespace chosen = sse2;
const char* const kSquareMoverName = "sse2";
#else
namespace chosen = portable;
const char* const kSquareMoverName = "portable";
#endif

}  // namespace gifcode

extern "C" {

uint32_t RowsPerBlock(uint32_t width) {
  if (width == 0) return 1;
  return std::clamp<uint32_t>(GIF_ROW_BLOCK_BYTES / width, 1, GIF_MAX_BLOCK_ROWS);
}

int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows,
               size_t stride) {
  return gifcode::chosen::GatherRows(image, block, rows, stride);
}

int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride) {
  return gifcode::chosen::ScatterRows(image, block, rows, stride);
}

}  // extern "C"

void gifcode::ScatterDataRows(gifimgtype* image, const uint8_t* values) {
  chosen::ScatterDataRows(image, values);
}
