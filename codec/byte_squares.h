// Squares of 8 x 8 bytes, turned between rows and columns: pixels move between the row order
// of the LZW data and the column-major pixel matrix through them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace gifcode {

constexpr int kSquareSide = 8;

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

}  // namespace gifcode
