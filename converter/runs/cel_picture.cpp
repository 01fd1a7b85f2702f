// Cels drawn in colour: palette cels through their palette file, 32-bit cels as stored.
#include "cel_picture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zoraven {
namespace {

constexpr uint8_t kOpaque = 0xFF;
constexpr size_t kRGBA = 4;

}  // namespace

void Fill(RGBAPixels& pixels, const RGBtype& color, uint8_t alpha) {
  for (uint32_t y = 0; y < pixels.height; ++y) {
    for (uint32_t x = 0; x < pixels.width; ++x) {
      uint8_t* to = pixels.At(x, y);
      to[0] = color.red;
      to[1] = color.green;
      to[2] = color.blue;
      to[3] = alpha;
    }
  }
}

// The whole picture starts as `clear` with alpha 0, and the loop then writes only the pixels that
// show, so a skipped pixel keeps that colour. `palette` is read only for a cel without `bgra`.
RGBAPixels CelColors(const CelFile& cel, const gifpaltype* palette, const RGBtype& clear,
                     uint64_t& beyond) {
  const CelHeader& h = cel.header;
  RGBAPixels out = AllocateRGBA(h.width, h.height);
  Fill(out, clear, 0);
  beyond = 0;
  for (uint32_t y = 0; y < h.height; ++y) {
    for (uint32_t x = 0; x < h.width; ++x) {
      uint8_t* to = out.At(x, y);
      if (cel.bgra) {
        // The stored order is blue, green, red, alpha, so red and blue change places. In a cel 10
        // wide, the pixel at 3,2 starts at byte (2 * 10 + 3) * 4 = 92.
        const uint8_t* from = cel.bgra.get() + ((size_t{y} * h.width) + x) * kRGBA;
        // The colour stored under alpha 0 is dropped in favour of `clear`.
        if (from[3] == 0) continue;
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
        continue;
      }
      const uint8_t index = cel.pixels.rows.row[y][x];
      if (index == 0) continue;
      // With 16 colours, index 15 is the last one inside and 16 already counts; the pixel is still
      // drawn opaque.
      if (index >= palette->totalcolors) ++beyond;
      const RGBtype& color = palette->color[index];
      to[0] = color.red;
      to[1] = color.green;
      to[2] = color.blue;
      to[3] = kOpaque;
    }
  }
  return out;
}

// `area` is const, yet `draw` gets a writable pointer to its pixels and changes them in place.
void EachPixelOn(const RGBAPixels& cel, int32_t x, int32_t y, const RGBAPixels& area,
                 const std::function<void(const uint8_t*, uint8_t*)>& draw) {
  // The bounds are in the cel's own coordinates, in 64 bits so that negating or subtracting a
  // place cannot overflow. A cel 10 wide at x = -3 on an area 5 wide gives columns 3 to 7, which
  // land on 0 to 4. A cel wholly outside leaves an empty range.
  const int64_t left = std::max<int64_t>(0, -int64_t{x});
  const int64_t top = std::max<int64_t>(0, -int64_t{y});
  const int64_t right = std::min<int64_t>(cel.width, int64_t{area.width} - x);
  const int64_t bottom = std::min<int64_t>(cel.height, int64_t{area.height} - y);
  for (int64_t cy = top; cy < bottom; ++cy) {
    for (int64_t cx = left; cx < right; ++cx) {
      draw(cel.At(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)),
           area.At(static_cast<uint32_t>(cx + x), static_cast<uint32_t>(cy + y)));
    }
  }
}

RGBAPixels Placed(const RGBAPixels& cel, int32_t x, int32_t y, uint32_t width, uint32_t height,
                  const RGBtype& clear) {
  RGBAPixels placed = AllocateRGBA(width, height);
  Fill(placed, clear, 0);
  // All four bytes are copied without blending, so the cel's clear pixels replace the fill with
  // their own colour and alpha.
  EachPixelOn(cel, x, y, placed,
              [](const uint8_t* from, uint8_t* to) { std::copy(from, from + kRGBA, to); });
  return placed;
}

}  // namespace zoraven
