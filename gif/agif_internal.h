// The byte readers the stream readers share, beside the model's allocators (with their failure
// seam for tests of the out-of-memory paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model_internal.h"

namespace agif {

// One byte; 0 past the end of the stream, so that nothing is taken from unwritten memory.
inline uint8_t ReadByte(FILE* fp) {
  const int c = std::fgetc(fp);
  return c == EOF ? 0 : static_cast<uint8_t>(c);
}

// A little-endian 16-bit number; missing bytes count as 0.
inline uint16_t ReadWord(FILE* fp) {
  const uint16_t low = ReadByte(fp);
  const uint16_t high = ReadByte(fp);
  return static_cast<uint16_t>(low | (high << 8));
}

}  // namespace agif
