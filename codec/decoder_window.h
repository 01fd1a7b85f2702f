// The image data de-framed for the roads, and the hand-over to the per-value reader.
//
// The roads read the sub-blocks' bytes back to back from one window, each length byte
// taken out once as the window fills. Every position in the window is still known by the
// sub-block that holds it, and the roads move from sub-block to sub-block exactly when the
// per-value bit reader would load the next one, so that at a hand-over that reader takes over
// holding the same bytes and the stream stands where it would have left it. A stream that can
// be put back is read many sub-blocks ahead and put back at the hand-over; any other is read a
// sub-block at a time, as the per-value reader reads it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoder_state.h"

namespace gifcode {

// Starts the window on the image data in front of `fd`, the reader `v` just initialised;
// the roads' first code is at StartBit().
void StartWindow(Window& w, const ValueDecoder& v, FILE* fd);
constexpr int StartBit() {
  return 8 * kCarriedBytes;
}

// The code of `code_bits` bits at bit `bit_at` of the window, which holds it whole: four
// bytes, shifted and masked by `code_mask`.
inline int MaskedWindowCode(const Window& w, int bit_at, uint32_t code_mask) {
  uint32_t four;
  std::memcpy(&four, w.bytes + (bit_at >> 3), sizeof four);
  if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
  return static_cast<int>((four >> (bit_at & 7)) & code_mask);
}

// The same out of the window's bytes.
inline int MaskedWindowCode(const uint8_t* window, int bit_at, uint32_t code_mask) {
  uint32_t four;
  std::memcpy(&four, window + (bit_at >> 3), sizeof four);
  if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
  return static_cast<int>((four >> (bit_at & 7)) & code_mask);
}

// What a road's run of literal codes needs of the loop beside the positions: the end of the
// current block, the width, the clear code, and the entry at which the width grows or the
// table fills.
struct LiteralsAt {
  int bit_end;
  int code_bits;
  uint32_t code_mask;
  int clear;
  int entry_end;
};

// A code read across blocks, and where the bit reader then stands in the window.
struct CodeRead {
  int code;
  int bit_at;
  int bit_end;  // the end of the current block
};

// The next code where it reaches the end of the current block: the blocks the per-value
// reader would load for it are loaded. The code is -1 when none of its bits is left; one the
// end of the data cuts short has its missing bits 0. Returned by value, so that the roads
// keep their positions in registers.
[[gnu::noinline]] CodeRead ReadCodeAcrossBlocks(Window& w, FILE* fd, int code_bits, int bit_at);

// A road's next code, `code_bits` wide and masked by `code_mask`: out of the window
// while the current block holds it whole, else across blocks. Inline, so that the positions
// stay in the caller's registers.
inline int TakeCode(Window& w, FILE* fd, int code_bits, uint32_t code_mask, int& bit_at,
                    int& bit_end) {
  if (bit_at + code_bits < bit_end) {
    const int code = MaskedWindowCode(w, bit_at, code_mask);
    bit_at += code_bits;
    return code;
  }
  const CodeRead read = ReadCodeAcrossBlocks(w, fd, code_bits, bit_at);
  bit_at = read.bit_at;
  bit_end = read.bit_end;
  return read.code;
}

// What a road holds in locals while it runs, handed over by value.
struct Counters {
  int code_bits;
  int next_code;
  int prev_code;    // the code read last
  int first_value;  // the first value of prev_code's string
  int bit_at;       // the next code's first bit in the window
};

// Whether the code at `bit_at`, `code_bits` wide, lies whole in the current block and is the
// clear or the end code (`clear` or `clear` + 1): after either the per-value reader reads no
// entry the roads made, so that a road that stops before it need not hand its table over.
bool ControlCodeAhead(const Window& w, int bit_at, int code_bits, int clear);

// Gives the per-value reader a road's counters, and its bit reader the current block
// with the next code at c.bit_at; puts the stream where that reader would stand. The table
// is the road's to fill.
void RestoreCounters(ValueDecoder& v, const Window& w, FILE* fd, const Counters& c);

}  // namespace gifcode
