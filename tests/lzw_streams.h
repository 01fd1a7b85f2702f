// Builders of LZW image data for the reading tests: codes of given widths packed least
// significant bit first, a plain GIF-style LZW encoder, and the split into sub-blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "support.h"

namespace lzw_streams {

using testing_support::Bytes;
using testing_support::operator+;

// One code and the number of bits it takes in the stream.
struct Code {
  int value;
  int bits;
};

// Packs codes least significant bit first; the last byte is padded with zeros.
inline Bytes PackCodes(const std::vector<Code>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int held = 0;
  for (const Code& c : codes) {
    acc |= static_cast<uint32_t>(c.value) << held;
    held += c.bits;
    while (held >= 8) {
      out.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      held -= 8;
    }
  }
  if (held > 0) out.push_back(static_cast<uint8_t>(acc & 0xFF));
  return out;
}

// The code size byte, the packed data in sub-blocks of `block` bytes (the last may be
// shorter), and the terminator.
inline Bytes SubBlocks(int code_size, const Bytes& packed, size_t block = 255) {
  Bytes out{static_cast<uint8_t>(code_size)};
  for (size_t at = 0; at < packed.size(); at += block) {
    const size_t n = std::min(block, packed.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<long>(at),
               packed.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
  return out;
}

// The codes a GIF LZW encoder writes for `pixels` (each below 2^code_size): a clear code,
// the strings, the end code. When the table is full it either clears or, with
// `clear_when_full` false, goes on with the full table at 12 bits.
inline std::vector<Code> EncodeCodes(const std::vector<uint8_t>& pixels, int code_size,
                                     bool clear_when_full = true) {
  const int clear = 1 << code_size;
  const int end = clear + 1;
  std::vector<Code> codes;
  std::map<std::pair<int, int>, int> strings;
  int next = clear + 2;
  int bits = code_size + 1;
  // Width grows once the next entry no longer fits, as the decoder does one code later.
  auto emit = [&](int code) {
    codes.push_back({code, bits});
    if (next > (1 << bits) - 1 && bits < 12) ++bits;
  };
  codes.push_back({clear, bits});
  if (pixels.empty()) {
    codes.push_back({end, bits});
    return codes;
  }
  int prefix = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const int p = pixels[i];
    auto found = strings.find({prefix, p});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (next < 4096) {
      strings[{prefix, p}] = next++;
    } else if (clear_when_full) {
      emit(clear);
      strings.clear();
      next = clear + 2;
      bits = code_size + 1;
    }
    prefix = p;
  }
  emit(prefix);
  codes.push_back({end, bits});
  return codes;
}

// Whole image data for `pixels`: code size byte, sub-blocks, terminator.
inline Bytes Encode(const std::vector<uint8_t>& pixels, int code_size, size_t block = 255,
                    bool clear_when_full = true) {
  return SubBlocks(code_size, PackCodes(EncodeCodes(pixels, code_size, clear_when_full)), block);
}

}  // namespace lzw_streams
