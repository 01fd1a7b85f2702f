// The first image descriptor of a GIF file in memory, found by the same block scan as the
// library's reader: for tests, fuzz targets and the benchmark that need to know where an
// image's data begin without reading it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

struct FirstImage {
  bool found = false;     // an image separator was met
  bool complete = false;  // all nine bytes of its descriptor are in the file
  uint16_t width = 0;     // bytes the file does not hold count as 0, as for the reader
  uint16_t height = 0;
  bool interlace = false;
  size_t data_offset = 0;  // where its LZW data begin; may lie past the end of the file
};

inline FirstImage FindFirstImage(const uint8_t* data, size_t size) {
  constexpr size_t kHeaderSize = 13;
  constexpr size_t kDescriptorSize = 9;
  auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  auto table_bytes = [](uint8_t packed) -> size_t {
    return packed & 0x80 ? 3u * (2u << (packed & 7)) : 0;
  };
  FirstImage image;
  if (size < kHeaderSize) return image;
  size_t at = kHeaderSize + table_bytes(data[10]);
  while (at < size) {
    const uint8_t b = data[at++];
    if (b == 0x21 && at < size) {
      if (data[at++] == 0xF9) {
        // Block size, packed byte and delay; the index byte only in a block of size 4.
        at += byte(at) == 4 ? 5 : 4;
      } else {
        while (at < size && data[at] != 0) at += data[at] + 1u;
        ++at;
      }
    } else if (b == 0x2C) {
      image.found = true;
      image.complete = at + kDescriptorSize <= size;
      image.width = static_cast<uint16_t>(byte(at + 4) | byte(at + 5) << 8);
      image.height = static_cast<uint16_t>(byte(at + 6) | byte(at + 7) << 8);
      const uint8_t packed = byte(at + 8);
      image.interlace = (packed & 0x40) != 0;
      image.data_offset = at + kDescriptorSize + table_bytes(packed);
      return image;
    }
  }
  return image;
}

}  // namespace testing_support
