// Moving pixels between the column-major matrix and blocks of rows: the interlaced pass table,
// the block size, and GatherRows and ScatterRows, which go through tiles of 64 x 64 bytes
// turned in squares of 8 x 8.
#include "rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gifcode.h"

extern "C" {
const gifpasstype GIFInterlacePasses[GIF_INTERLACE_PASSES] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
}

namespace {

using gifcode::kSquareSide;
constexpr uint32_t kSquare = kSquareSide;
constexpr uint32_t kTileSide = 64;

// A tile of the block on its way: tile_columns[c] holds column c's rows one after the other,
// tile_rows[r] row r's columns.
alignas(16) uint8_t tile_columns[kTileSide][kTileSide];
alignas(16) uint8_t tile_rows[kTileSide][kTileSide];

// The block lies within the image, and rows `stride` apart hold its width.
bool Fits(const gifimgtype* image, const gifrowblocktype* block, size_t stride) {
  if (block->width == 0 || block->rows == 0) return true;
  if (image->pixels == nullptr || block->step == 0 || stride < block->width) return false;
  const uint64_t last_row = block->first_row + uint64_t{block->rows - 1} * block->step;
  return uint64_t{block->x0} + block->width <= image->width && last_row < image->height;
}

// Rows r0 to r0 + tr - 1 of the block, columns x to x + tc - 1 of it, into the rows at `out`.
using SquareMove = void (*)(const uint8_t* const*, uint8_t* const*);
using ColumnCompact = void (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*);

template <SquareMove Move, ColumnCompact Compact>
void GatherTile(const gifimgtype* image, const gifrowblocktype& block, uint32_t x, uint32_t tc,
                uint32_t r0, uint32_t tr, uint8_t* out, size_t stride) {
  const size_t y = block.first_row + size_t{r0} * block.step;
  uint8_t* const* columns = image->pixels + block.x0 + x;
  // Column c's rows, one after the other: the matrix's own bytes when the rows are adjacent,
  // else a compact copy.
  const auto column = [&](uint32_t c) -> const uint8_t* {
    return block.step == 1 ? columns[c] + y : tile_columns[c];
  };
  if (block.step != 1) {
    for (uint32_t c = 0; c < tc; ++c)
      Compact(columns[c] + y, block.step, tr, image->height - y, tile_columns[c]);
  }
  const uint32_t square_rows = tr & ~(kSquare - 1);
  const uint32_t square_columns = tc & ~(kSquare - 1);
  for (uint32_t r = 0; r < square_rows; r += kSquare) {
    for (uint32_t c = 0; c < square_columns; c += kSquare) {
      const uint8_t* from[kSquareSide];
      uint8_t* to[kSquareSide];
      for (uint32_t i = 0; i < kSquare; ++i) {
        from[i] = column(c + i) + r;
        to[i] = out + size_t{r + i} * stride + c;
      }
      Move(from, to);
    }
  }
  for (uint32_t r = 0; r < tr; ++r) {
    for (uint32_t c = r < square_rows ? square_columns : 0; c < tc; ++c)
      out[size_t{r} * stride + c] = column(c)[r];
  }
}

// The opposite of GatherTile. The rows at `in` lie a whole row apart, which puts them in few
// cache sets; a compact copy is read instead.
template <SquareMove Move, ColumnCompact Expand>
void ScatterTile(gifimgtype* image, const gifrowblocktype& block, uint32_t x, uint32_t tc,
                 uint32_t r0, uint32_t tr, const uint8_t* in, size_t stride) {
  for (uint32_t r = 0; r < tr; ++r) std::memcpy(tile_rows[r], in + size_t{r} * stride, tc);
  const size_t y = block.first_row + size_t{r0} * block.step;
  uint8_t* const* columns = image->pixels + block.x0 + x;
  // Where column c's rows go one after the other: the matrix itself when they are adjacent,
  // else a compact copy spread out below.
  const auto column = [&](uint32_t c) -> uint8_t* {
    return block.step == 1 ? columns[c] + y : tile_columns[c];
  };
  const uint32_t square_rows = tr & ~(kSquare - 1);
  const uint32_t square_columns = tc & ~(kSquare - 1);
  for (uint32_t c = 0; c < square_columns; c += kSquare) {
    for (uint32_t r = 0; r < square_rows; r += kSquare) {
      const uint8_t* from[kSquareSide];
      uint8_t* to[kSquareSide];
      for (uint32_t i = 0; i < kSquare; ++i) {
        from[i] = &tile_rows[r + i][c];
        to[i] = column(c + i) + r;
      }
      Move(from, to);
    }
  }
  for (uint32_t c = 0; c < tc; ++c) {
    uint8_t* to = column(c);
    for (uint32_t r = c < square_columns ? square_rows : 0; r < tr; ++r) to[r] = tile_rows[r][c];
  }
  if (block.step != 1) {
    for (uint32_t c = 0; c < tc; ++c)
      Expand(tile_columns[c], block.step, tr, image->height - y, columns[c] + y);
  }
}

template <SquareMove Move, ColumnCompact Compact>
int Gather(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows, size_t stride) {
  if (!Fits(image, block, stride)) return 0;
  for (uint32_t x = 0; x < block->width; x += kTileSide) {
    const uint32_t tc = std::min(kTileSide, block->width - x);
    for (uint32_t r0 = 0; r0 < block->rows; r0 += kTileSide) {
      const uint32_t tr = std::min(kTileSide, block->rows - r0);
      GatherTile<Move, Compact>(image, *block, x, tc, r0, tr, rows + size_t{r0} * stride + x,
                                stride);
    }
  }
  return 1;
}

template <SquareMove Move, ColumnCompact Expand>
int Scatter(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows, size_t stride) {
  if (!Fits(image, block, stride)) return 0;
  for (uint32_t x = 0; x < block->width; x += kTileSide) {
    const uint32_t tc = std::min(kTileSide, block->width - x);
    for (uint32_t r0 = 0; r0 < block->rows; r0 += kTileSide) {
      const uint32_t tr = std::min(kTileSide, block->rows - r0);
      ScatterTile<Move, Expand>(image, *block, x, tc, r0, tr, rows + size_t{r0} * stride + x,
                                stride);
    }
  }
  return 1;
}

}  // namespace

namespace gifcode {

namespace portable {
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows,
               size_t stride) {
  return Gather<MoveSquare, CompactColumn>(image, block, rows, stride);
}
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride) {
  return Scatter<MoveSquare, ExpandColumn>(image, block, rows, stride);
}
}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows,
               size_t stride) {
  return Gather<MoveSquare, CompactColumn>(image, block, rows, stride);
}
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride) {
  return Scatter<MoveSquare, ExpandColumn>(image, block, rows, stride);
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
