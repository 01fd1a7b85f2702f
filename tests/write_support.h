// Helpers of the writing road's tests: capturing what a writer puts on a stream, and images
// and palettes that release themselves.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "agif.h"
#include "support.h"

namespace testing_support {

// Runs `body` on a fresh output stream and returns the bytes it wrote. A body that closes
// the stream itself (EndGIF) says so with `body_closes`.
inline Bytes Written(const std::function<void(FILE*)>& body, bool body_closes = false) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buffer, &size);
  if (fp == nullptr) throw std::runtime_error("open_memstream");
  body(fp);
  if (!body_closes) std::fclose(fp);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

struct ImageDeleter {
  void operator()(gifimgtype* image) const { DeallocateImage(image); }
};
struct PaletteDeleter {
  void operator()(gifpaltype* palette) const { DeallocatePalette(palette); }
};
using ImagePtr = std::unique_ptr<gifimgtype, ImageDeleter>;
using PalettePtr = std::unique_ptr<gifpaltype, PaletteDeleter>;

// A palette of `colors` entries in use, entry n being (n, 255 - n, n / 2).
inline PalettePtr MakePalette(int colors) {
  PalettePtr palette(AllocatePalette());
  if (!palette) throw std::runtime_error("AllocatePalette");
  palette->totalcolors = static_cast<int16_t>(colors);
  for (int n = 0; n < 256 && n < colors; ++n)
    palette->color[n] = {static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n),
                         static_cast<uint8_t>(n / 2)};
  return palette;
}

// A width x height image whose pixel (x, y) is value(x, y).
inline ImagePtr MakeImage(uint16_t width, uint16_t height,
                          const std::function<uint8_t(uint32_t, uint32_t)>& value) {
  ImagePtr image(AllocateImage());
  if (!image) throw std::runtime_error("AllocateImage");
  SetImageWidth(image.get(), width);
  SetImageHeight(image.get(), height);
  for (uint32_t x = 0; x < width; ++x)
    for (uint32_t y = 0; y < height; ++y) image->pixels[x][y] = value(x, y);
  return image;
}

// One pixel to set: column, row, colour index.
struct Pixel {
  uint16_t x;
  uint16_t y;
  uint8_t value;
};

// A width x height image of zeros but for `set`, carrying `palette` (not owned).
inline ImagePtr MakeImage(uint16_t width, uint16_t height, gifpaltype* palette,
                          const std::vector<Pixel>& set = {}) {
  ImagePtr image = MakeImage(width, height, [](uint32_t, uint32_t) { return 0; });
  image->palette = palette;
  for (const Pixel& p : set) image->pixels[p.x][p.y] = p.value;
  return image;
}

}  // namespace testing_support
