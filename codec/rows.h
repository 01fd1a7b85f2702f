// Moving pixels between the column-major matrix and blocks of rows, the codec's side: squares
// of 8 x 8 bytes turned across their diagonal (a portable path and, where the compiler targets
// it, an SSE2 one, which also turns squares of 16 x 16), and the walk over an image's rows a block
// at a time in sequential or interlaced order. The C interface (GatherRows, ScatterRows, the pass
// table) is in gifcode.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gifcode.h"

namespace gifcode {

constexpr int kSquareSide = 8;
constexpr int kBigSquareSide = 16;  // the SSE2 way's larger squares

// Eight bytes with the one at the lowest address in the lowest byte.
inline uint64_t LoadEight(const uint8_t* at) {
  uint64_t eight;
  std::memcpy(&eight, at, sizeof eight);
  if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
  return eight;
}

inline void StoreEight(uint8_t* at, uint64_t eight) {
  if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
  std::memcpy(at, &eight, sizeof eight);
}

// Exchanges the bits `mask` << shift of a with the bits `mask` of b.
inline void SwapBits(uint64_t& a, uint64_t& b, unsigned shift, uint64_t mask) {
  const uint64_t t = ((a >> shift) ^ b) & mask;
  a ^= t << shift;
  b ^= t;
}

// Byte j of lines[i] becomes byte i of lines[j]: halves, then quarters, then single bytes of
// the square change places across its diagonal.
inline void TransposeSquare(uint64_t lines[kSquareSide]) {
  for (int i = 0; i < 4; ++i) SwapBits(lines[i], lines[i + 4], 32, 0x00000000FFFFFFFFull);
  for (int i : {0, 1, 4, 5}) SwapBits(lines[i], lines[i + 2], 16, 0x0000FFFF0000FFFFull);
  for (int i : {0, 2, 4, 6}) SwapBits(lines[i], lines[i + 1], 8, 0x00FF00FF00FF00FFull);
}

// Both ways of moving a square of 8 x 8 bytes: byte j of the eight at from[i] goes to byte i
// of the eight at to[j]; the squares must not overlap. GatherRows and ScatterRows move their
// squares the way chosen when the codec is compiled (SSE2 where the compiler targets it);
// each way is also reachable on its own, with its own GatherRows and ScatterRows, for tests.
using SquareMover = void (*)(const uint8_t* const from[kSquareSide],
                             uint8_t* const to[kSquareSide]);

namespace portable {
inline void MoveSquare(const uint8_t* const from[kSquareSide], uint8_t* const to[kSquareSide]) {
  uint64_t lines[kSquareSide];
  for (int i = 0; i < kSquareSide; ++i) lines[i] = LoadEight(from[i]);
  TransposeSquare(lines);
  for (int j = 0; j < kSquareSide; ++j) StoreEight(to[j], lines[j]);
}
// Every step-th byte from `from`, `count` of them, to `to`; no byte at or past from + room is
// read (room is at least (count - 1) * step + 1).
inline void CompactColumn(const uint8_t* from, size_t step, size_t count, size_t room,
                          uint8_t* to) {
  (void)room;
  for (size_t k = 0; k < count; ++k) to[k] = from[k * step];
}
// The opposite: `count` bytes from `from` to every step-th byte from `to`, the bytes between
// kept; no byte at or past to + room is touched.
inline void ExpandColumn(const uint8_t* from, size_t step, size_t count, size_t room, uint8_t* to) {
  (void)room;
  for (size_t k = 0; k < count; ++k) to[k * step] = from[k];
}
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows, size_t stride);
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride);
void ScatterDataRows(gifimgtype* image, const uint8_t* values);
}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {
// Interleaving bytes, then pairs, then quads of the eight lines leaves line j's byte i at
// byte i of the half that holds output line j.
inline void MoveSquare(const uint8_t* const from[kSquareSide], uint8_t* const to[kSquareSide]) {
  const auto load = [&](int i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from[i]));
  };
  const __m128i b0 = _mm_unpacklo_epi8(load(0), load(1));
  const __m128i b1 = _mm_unpacklo_epi8(load(2), load(3));
  const __m128i b2 = _mm_unpacklo_epi8(load(4), load(5));
  const __m128i b3 = _mm_unpacklo_epi8(load(6), load(7));
  const __m128i c0 = _mm_unpacklo_epi16(b0, b1);  // bytes 0-3 of lines 0-3
  const __m128i c1 = _mm_unpackhi_epi16(b0, b1);  // bytes 4-7 of lines 0-3
  const __m128i c2 = _mm_unpacklo_epi16(b2, b3);
  const __m128i c3 = _mm_unpackhi_epi16(b2, b3);
  const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                        _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
  for (size_t k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to[2 * k]), d[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to[2 * k + 1]), _mm_unpackhi_epi64(d[k], d[k]));
  }
}
// A square of 16 x 16 bytes turned in registers: four rounds of interleaving line i with line
// i + 8 (low halves into line 2i, high halves into line 2i + 1) move every byte across the
// diagonal, each round shifting the line and byte numbers one bit along.
inline void TransposeBigSquare(__m128i a[kBigSquareSide]) {
  __m128i b[kBigSquareSide];
  for (size_t round = 0; round < 2; ++round) {
    for (size_t i = 0; i < 8; ++i) {
      b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
      b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
    }
    for (size_t i = 0; i < 8; ++i) {
      a[2 * i] = _mm_unpacklo_epi8(b[i], b[i + 8]);
      a[2 * i + 1] = _mm_unpackhi_epi8(b[i], b[i + 8]);
    }
  }
}
// Both ways of moving a square of 16 x 16 between rows `stride` apart from `rows` and the
// columns columns[0] to columns[15], each from byte `offset`: byte j of row i is byte i of
// column j. The squares must not overlap.
inline void RowsToColumns(const uint8_t* rows, size_t stride, uint8_t* const* columns,
                          size_t offset) {
  __m128i a[kBigSquareSide];
  for (size_t i = 0; i < kBigSquareSide; ++i)
    a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + i * stride));
  TransposeBigSquare(a);
  for (size_t j = 0; j < kBigSquareSide; ++j)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[j] + offset), a[j]);
}
inline void ColumnsToRows(const uint8_t* const* columns, size_t offset, uint8_t* rows,
                          size_t stride) {
  __m128i a[kBigSquareSide];
  for (size_t j = 0; j < kBigSquareSide; ++j)
    a[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns[j] + offset));
  TransposeBigSquare(a);
  for (size_t i = 0; i < kBigSquareSide; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + i * stride), a[i]);
}
// Sixteen bytes at a time for the interlaced row steps 2, 4 and 8: whole vectors loaded, the
// wanted byte of every step kept by a mask and narrowed by packs; the rest one at a time.
template <int kStep>
size_t CompactVectors(const uint8_t* from, size_t count, size_t room, uint8_t* to) {
  const auto load = [&](size_t k, size_t i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k * kStep + 16 * i));
  };
  size_t k = 0;
  for (; k + 16 <= count && (k + 16) * kStep <= room; k += 16) {
    __m128i out;
    if constexpr (kStep == 2) {
      const __m128i low = _mm_set1_epi16(0x00FF);
      out = _mm_packus_epi16(_mm_and_si128(load(k, 0), low), _mm_and_si128(load(k, 1), low));
    } else if constexpr (kStep == 4) {
      const __m128i low = _mm_set1_epi32(0xFF);
      const __m128i a =
          _mm_packs_epi32(_mm_and_si128(load(k, 0), low), _mm_and_si128(load(k, 1), low));
      const __m128i b =
          _mm_packs_epi32(_mm_and_si128(load(k, 2), low), _mm_and_si128(load(k, 3), low));
      out = _mm_packus_epi16(a, b);
    } else {
      const __m128i low = _mm_set1_epi64x(0xFF);
      __m128i words[4];
      for (size_t i = 0; i < 4; ++i)
        words[i] = _mm_packs_epi32(_mm_and_si128(load(k, 2 * i), low),
                                   _mm_and_si128(load(k, 2 * i + 1), low));
      out = _mm_packus_epi16(_mm_packs_epi32(words[0], words[1]),
                             _mm_packs_epi32(words[2], words[3]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), out);
  }
  return k;
}

inline void CompactColumn(const uint8_t* from, size_t step, size_t count, size_t room,
                          uint8_t* to) {
  size_t k = 0;
  if (step == 2) k = CompactVectors<2>(from, count, room, to);
  if (step == 4) k = CompactVectors<4>(from, count, room, to);
  if (step == 8) k = CompactVectors<8>(from, count, room, to);
  for (; k < count; ++k) to[k] = from[k * step];
}
// Sixteen bytes at a time for the steps 2 and 4: the bytes widened to the step by interleaving
// with zeros, merged into the column's own bytes under a mask and stored back.
template <int kStep>
size_t ExpandVectors(const uint8_t* from, size_t count, size_t room, uint8_t* to) {
  const __m128i zero = _mm_setzero_si128();
  __m128i keep;
  if constexpr (kStep == 2) keep = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  if constexpr (kStep == 4) keep = _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
  size_t k = 0;
  for (; k + 16 <= count && (k + 16) * kStep <= room; k += 16) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    __m128i wide[4];
    wide[0] = _mm_unpacklo_epi8(values, zero);
    wide[1] = _mm_unpackhi_epi8(values, zero);
    if constexpr (kStep >= 4) {
      for (size_t i = 2; i-- > 0;) {
        wide[2 * i + 1] = _mm_unpackhi_epi16(wide[i], zero);
        wide[2 * i] = _mm_unpacklo_epi16(wide[i], zero);
      }
    }
    for (size_t i = 0; i < kStep; ++i) {
      auto* at = reinterpret_cast<__m128i*>(to + k * kStep + 16 * i);
      _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), wide[i]));
    }
  }
  return k;
}

// Eight bytes loaded at once and stored one by one, kStep apart: for the step 8, where a vector
// merge would rewrite eight bytes for every one it places.
template <size_t kStep>
size_t SpreadEights(const uint8_t* from, size_t count, uint8_t* to) {
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    uint64_t eight = LoadEight(from + k);
    for (size_t i = 0; i < 8; ++i, eight >>= 8) to[(k + i) * kStep] = static_cast<uint8_t>(eight);
  }
  return k;
}

inline void ExpandColumn(const uint8_t* from, size_t step, size_t count, size_t room, uint8_t* to) {
  size_t k = 0;
  if (step == 2) k = ExpandVectors<2>(from, count, room, to);
  if (step == 4) k = ExpandVectors<4>(from, count, room, to);
  if (step == 8) k = SpreadEights<8>(from, count, to);
  for (; k < count; ++k) to[k * step] = from[k];
}
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows, size_t stride);
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride);
void ScatterDataRows(gifimgtype* image, const uint8_t* values);
}  // namespace sse2
#endif

// The way GatherRows and ScatterRows take: "sse2" or "portable".
extern const char* const kSquareMoverName;

// Stores a whole image, its rows in data order (pass after pass when interlaced) `width`
// apart at `values`, into its matrix, which must have its size: in image order a tile of
// rows at a time, so that an interlaced image's columns are written as a plain one's are.
void ScatterDataRows(gifimgtype* image, const uint8_t* values);

// An image's rows a block at a time, in sequential or interlaced order: each block holds at
// most RowsPerBlock(width) rows of one pass, first_row, first_row + step, ...
class RowBlocks {
 public:
  RowBlocks(uint32_t width, uint32_t height, bool interlaced)
      : height_(height),
        max_rows_(RowsPerBlock(width)),
        interlaced_(interlaced),
        empty_(width == 0 || height == 0) {}

  // Moves on to the next block; false when every row has been handed out. The first call
  // gives the first block.
  bool Next() {
    if (empty_) return false;
    uint32_t next = started_ ? first_row_ + rows_ * step_ : 0;
    if (!started_) {
      started_ = true;
      step_ = interlaced_ ? GIFInterlacePasses[0].step : 1;
    }
    while (next >= height_) {
      if (!interlaced_ || ++pass_ == GIF_INTERLACE_PASSES) {
        empty_ = true;
        rows_ = 0;
        return false;
      }
      step_ = GIFInterlacePasses[pass_].step;
      next = GIFInterlacePasses[pass_].first_row;
    }
    first_row_ = next;
    const uint32_t left = (height_ - 1 - first_row_) / step_ + 1;
    rows_ = left < max_rows_ ? left : max_rows_;
    return true;
  }

  [[nodiscard]] uint32_t first_row() const { return first_row_; }
  [[nodiscard]] uint32_t step() const { return step_; }
  [[nodiscard]] uint32_t rows() const { return rows_; }
  [[nodiscard]] uint32_t max_rows() const { return max_rows_; }
  // Columns x0 to x0 + width - 1 of the block's rows.
  [[nodiscard]] gifrowblocktype Columns(uint32_t x0, uint32_t width) const {
    return {x0, width, first_row_, step_, rows_};
  }

 private:
  uint32_t height_;
  uint32_t max_rows_;
  bool interlaced_;
  bool empty_;
  bool started_ = false;
  int pass_ = 0;
  uint32_t first_row_ = 0;
  uint32_t step_ = 1;
  uint32_t rows_ = 0;
};

}  // namespace gifcode
