// PNG pictures written through libspng's encoder where this build has it: 8-bit RGBA, with
// an offset chunk for a picture that stands at a place of a larger one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace zoraven {

// True when this build can write PNG pictures: libspng is built in, or its SONAME loads.
// False with the reason in `why` (a sentence) otherwise.
bool PNGWritingSupported(std::string& why);

// RGBA pixels, four bytes each, row after row; allocated without throwing, so that a heap
// that runs out ends the process through FatalError.
struct RGBAPixels {
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<uint8_t[], Free> bytes;
  uint32_t width = 0;
  uint32_t height = 0;

  [[nodiscard]] uint8_t* At(uint32_t x, uint32_t y) const {
    return bytes.get() + ((size_t{y} * width) + x) * 4;
  }
};

// Pixels of `width` x `height`, every byte 0 (transparent black).
RGBAPixels AllocateRGBA(uint32_t width, uint32_t height);

// An encoded PNG, released with free.
struct PNGBytes {
  struct Free {
    void operator()(void* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<void, Free> data;
  size_t size = 0;
};

// Where a trimmed picture stands on the picture it was cut from, for the oFFs chunk.
struct PNGOffset {
  bool given = false;
  int32_t x = 0;
  int32_t y = 0;
};

// Encodes `pixels` (at least 1 x 1) as an 8-bit RGBA PNG, with an oFFs chunk in pixels when
// `offset` is given. False with the reason in `why` (a phrase) when libspng refuses it.
bool EncodePNG(const RGBAPixels& pixels, const PNGOffset& offset, PNGBytes& png, std::string& why);

}  // namespace zoraven
