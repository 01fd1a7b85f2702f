// Builders of LZW image data for the reading tests: codes of given widths packed least
// significant bit first, a plain GIF-style LZW encoder, and the split into sub-blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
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
// `clear_when_full` false, goes on with the full table at 12 bits; with `clear_every`, it
// also clears after that many codes, whatever the table holds.
inline std::vector<Code> EncodeCodes(const std::vector<uint8_t>& pixels, int code_size,
                                     bool clear_when_full = true, size_t clear_every = 0) {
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
  size_t since_clear = 0;
  for (size_t i = 1; i < pixels.size(); ++i) {
    const int p = pixels[i];
    auto found = strings.find({prefix, p});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (clear_every != 0 && ++since_clear >= clear_every) {
      emit(clear);
      strings.clear();
      next = clear + 2;
      bits = code_size + 1;
      since_clear = 0;
    } else if (next < 4096) {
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
                    bool clear_when_full = true, size_t clear_every = 0) {
  return SubBlocks(code_size,
                   PackCodes(EncodeCodes(pixels, code_size, clear_when_full, clear_every)), block);
}

// `data` with another code size byte.
inline Bytes WithCodeSize(Bytes data, uint8_t code_size) {
  data[0] = code_size;
  return data;
}

// A picture of runs of random length over `colours` values.
inline std::vector<uint8_t> RandomRuns(std::mt19937& rng, size_t count, int colours,
                                       unsigned longest) {
  std::vector<uint8_t> pixels;
  while (pixels.size() < count) {
    const auto v = static_cast<uint8_t>(rng() % colours);
    for (unsigned n = 1 + rng() % longest; n-- > 0 && pixels.size() < count;) pixels.push_back(v);
  }
  return pixels;
}

// Image data with a name, for tables of cases.
struct NamedStream {
  const char* name;
  Bytes data;
};

// Streams at the decoder's edges: clear and end codes where no string stands, codes the table
// does not hold yet, refused code sizes, data cut short or running on. The decoder's tests
// pin what some of them give; both decoding paths must agree on every one of them.
inline const std::vector<NamedStream>& EdgeStreams() {
  static const std::vector<NamedStream> streams = [] {
    std::mt19937 rng(3);
    const std::vector<uint8_t> wide_runs = RandomRuns(rng, 5000, 256, 20);
    return std::vector<NamedStream>{
        {"OnePixel", {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B}},
        // Code 6 is the string being made: the previous string and its own first pixel.
        {"CodeEqualToMaxCode", {0x02, 0x02, 0x84, 0x0B, 0x00, 0x3B}},
        {"TwoClearCodesAtTheStart",
         SubBlocks(2, PackCodes({{4, 3}, {4, 3}, {1, 3}, {2, 3}, {5, 3}}))},
        {"ThreeClearCodesAtTheStart",
         SubBlocks(2, PackCodes({{4, 3}, {4, 3}, {4, 3}, {1, 3}, {2, 3}, {5, 3}}))},
        {"OneClearCodeInTheMiddle",
         SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {3, 3}, {6, 3}, {5, 4}}))},
        {"TwoClearCodesInTheMiddle",
         SubBlocks(
             2,
             PackCodes({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {4, 3}, {3, 3}, {3, 3}, {6, 3}, {5, 4}}))},
        {"ThreeClearCodesInTheMiddle", SubBlocks(2, PackCodes({{4, 3},
                                                               {1, 3},
                                                               {2, 3},
                                                               {4, 3},
                                                               {4, 3},
                                                               {4, 3},
                                                               {3, 3},
                                                               {3, 3},
                                                               {6, 3},
                                                               {5, 4}}))},
        {"ClearAfterClear", SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {4, 3}, {4, 3}, {5, 3}}))},
        {"ClearCodeThenEndCode", SubBlocks(2, PackCodes({{4, 3}, {5, 3}}))},
        {"FirstCodeIsTheEndCode",
         SubBlocks(2, PackCodes({{4, 3}, {5, 3}, {1, 3}, {6, 3}, {5, 3}}))},
        {"EndCodeFirstAfterAClearCode",
         SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {4, 3}, {5, 3}, {2, 3}}))},
        // After a clear code, 6 would be the string being made, but no string stands before it.
        {"CodeAboveTheEndCodeAfterAClearCode",
         SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {6, 3}, {3, 3}, {5, 3}}), 1)},
        // The end code fills its sub-block to the last bit.
        {"EndCodeEndsTheSubBlock", Bytes{0x02, 0x02} +
                                       PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}) +
                                       Bytes{0x00, 0x2C}},
        {"DataEndBeforeTheLastPixel", SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {5, 3}}))},
        {"TerminatorBeforeTheEndCode", SubBlocks(2, PackCodes({{4, 3}, {3, 3}}))},
        {"MoreCodesThanPixels", SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}))},
        {"NoCodeSizeByte", {}},
        {"ThreePixelsThenTheTrailer", Encode({1, 2, 3}, 2) + Bytes{0x3B}},
        {"CodeSize12", WithCodeSize(Encode({1, 2, 3}, 8), 12) + Bytes{0x3B}},
        {"CodeSize255", Bytes{0xFF, 0x02, 0x44, 0x01, 0x01, 0x99, 0x00, 0x3B}},
        {"CodeSize0", SubBlocks(0, PackCodes({{1, 1}, {0, 1}, {0, 2}, {3, 2}, {2, 2}}))},
        {"CodeSize1", SubBlocks(1, PackCodes({{2, 2}, {1, 2}, {0, 2}, {4, 3}, {5, 3}, {3, 3}}))},
        {"CodeSize9", Encode({1, 200, 200, 255, 2}, 9)},
        {"CodeSize11", Encode(wide_runs, 11)},
        // s = 2: after 0, code 7 lies above the next free code 6. Taken for 6, it would make
        // entry 7 its own prefix and the next 7 would loop; it ends the data instead.
        {"CodeThatWouldMakeAPrefixCycle",
         SubBlocks(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {7, 3}, {7, 4}, {1, 4}, {5, 4}})) +
             Bytes{0x3B}},
        {"CodesAboveMaxCode", SubBlocks(2, PackCodes({{4, 3}, {7, 3}, {7, 3}, {5, 3}}))},
        // After 1 the next free code is 6; 7 names nothing.
        {"CodeAboveTheNextAfterOneValue",
         SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}})) + Bytes{0x3B}},
        {"CodeAboveMaxCodeLater",
         SubBlocks(2,
                   PackCodes({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {15, 4}, {3, 4}, {5, 4}}))},
        // After the clear code, entry 7 of the table before it is named through oldcode.
        {"StaleEntryAfterClear",
         SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {7, 3}, {6, 3}, {5, 3}}))},
        {"TopCodeFirst", SubBlocks(11, PackCodes({{4095, 12}, {4095, 12}, {2049, 12}}))},
        {"NoTerminator", Bytes{0x02, 0x05, 0x44}},
        // The sub-block announces 9 bytes and the file ends after the 2 that hold 4, 1, 2, 3, 3.
        {"SubBlockCutByTheEndOfTheFile",
         Bytes{0x02, 0x09} + PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}})},
        {"OneByteSubBlocksWideCodes", Encode(std::vector<uint8_t>(700, 9), 8, 1)},
    };
  }();
  return streams;
}

// The edge stream of that name.
inline const Bytes& EdgeStream(std::string_view name) {
  for (const NamedStream& s : EdgeStreams())
    if (name == s.name) return s.data;
  throw std::invalid_argument("no edge stream named " + std::string(name));
}

}  // namespace lzw_streams
