// Image utilities: swapping and remapping colour indices, copying a rectangle between
// images, and drawing one image onto another past its transparent colour.
#include <cstdint>

#include "agif.h"

namespace {

// A value stored into a pixel is the low 8 bits of its argument.
uint8_t LowByte(int16_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

extern "C" {

void SwapColors(gifimgtype* image, int16_t first, int16_t second) {
  for (uint32_t x = 0; x < image->width; ++x) {
    uint8_t* column = image->pixels[x];
    for (uint32_t y = 0; y < image->height; ++y) {
      if (column[y] == first) {
        column[y] = LowByte(second);
      } else if (column[y] == second) {
        column[y] = LowByte(first);
      }
    }
  }
}

void RemapColors(gifimgtype* image, int16_t oldc, int16_t newc) {
  for (uint32_t x = 0; x < image->width; ++x) {
    uint8_t* column = image->pixels[x];
    for (uint32_t y = 0; y < image->height; ++y) {
      if (column[y] == oldc) column[y] = LowByte(newc);
    }
  }
}

void CopyImage(gifimgtype* dest, const gifimgtype* src, uint16_t xoff, uint16_t yoff, uint16_t xlow,
               uint16_t ylow, uint16_t xhigh, uint16_t yhigh) {
  // 32-bit positions: a corner of 65535 must still end the loops. The rectangle is clipped
  // to both images, so neither matrix is read or written past its edge.
  for (uint32_t x = xlow; x <= xhigh && x < src->width; ++x) {
    const uint32_t dx = xoff + (x - xlow);
    if (dx >= dest->width) return;
    for (uint32_t y = ylow; y <= yhigh && y < src->height; ++y) {
      const uint32_t dy = yoff + (y - ylow);
      if (dy >= dest->height) break;
      dest->pixels[dx][dy] = src->pixels[x][y];
    }
  }
}

void DrawImage(gifimgtype* dest, const gifimgtype* src) {
  for (uint32_t x = 0; x < src->width && x + src->xoff < dest->width; ++x) {
    const uint8_t* from = src->pixels[x];
    uint8_t* to = dest->pixels[x + src->xoff];
    for (uint32_t y = 0; y < src->height && y + src->yoff < dest->height; ++y) {
      if (from[y] != src->transparent) to[y + src->yoff] = from[y];
    }
  }
}

}  // extern "C"
