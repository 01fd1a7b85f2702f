// The transparent colour made colour 0, in the pixels that the data stored and in the palette;
// colour 0 freed for an opaque picture.
#include "transparency.h"

#include <cstddef>

namespace zoraven {
namespace {

constexpr size_t kIndexCount = 256;
constexpr uint8_t kWhite = 0xFF;

// White, or the lightest grey that no taken colour is: fewer than 256 are taken, so one of
// the 256 greys is free.
RGBtype PlainColorNotIn(const gifpaltype* palette, const bool (&taken)[kIndexCount]) {
  bool grey_taken[kIndexCount] = {};
  for (size_t n = 0; n < kIndexCount; ++n) {
    const RGBtype& color = palette->color[n];
    if (taken[n] && color.red == color.green && color.green == color.blue) {
      grey_taken[color.red] = true;
    }
  }
  uint8_t level = kWhite;
  while (level > 0 && grey_taken[level]) --level;
  return {level, level, level};
}

}  // namespace

TransparentSwap MakeTransparentColorZero(gifimgtype* image, gifrowstype& rows) {
  const int16_t transparent = image->transparent;
  if (transparent < 0) return TransparentSwap::kNone;
  if (transparent == 0) return TransparentSwap::kAlreadyZero;
  // An index beyond the table is no colour of the image; swapping it in would put colour
  // 0's pixels outside the cel's palette.
  if (image->palette == nullptr || transparent >= image->palette->totalcolors) {
    return TransparentSwap::kOutsideTable;
  }
  // SwapColors would visit the pixels the data never reached as well.
  uint8_t swapped[kIndexCount];
  for (size_t v = 0; v < kIndexCount; ++v) swapped[v] = static_cast<uint8_t>(v);
  swapped[0] = static_cast<uint8_t>(transparent);
  swapped[transparent] = 0;
  for (uint32_t k = 0; k < rows.stored; ++k) rows.block[k] = swapped[rows.block[k]];
  RGBtype* colors = image->palette->color;
  const RGBtype first = colors[0];
  colors[0] = colors[transparent];
  colors[transparent] = first;
  image->transparent = 0;
  return TransparentSwap::kSwapped;
}

bool FreeColorZero(gifimgtype* image, gifrowstype& rows) {
  // Without a colour table there are no colours to move; the cel stage refuses the image.
  if (image->palette == nullptr) return true;
  uint8_t* const pixels = rows.block;
  const uint32_t stored = rows.stored;
  bool taken[kIndexCount] = {};
  for (uint32_t k = 0; k < stored; ++k) taken[pixels[k]] = true;
  size_t free = 0;
  while (free < kIndexCount && taken[free]) ++free;
  if (free == kIndexCount) return false;
  // Colours past the free one keep their places, so a palette with one to spare keeps its
  // size, and with it the cel's depth.
  for (uint32_t k = 0; k < stored; ++k) {
    if (pixels[k] < free) ++pixels[k];
  }
  RGBtype* colors = image->palette->color;
  for (size_t n = free; n > 0; --n) {
    colors[n] = colors[n - 1];
    taken[n] = taken[n - 1];
  }
  taken[0] = false;
  if (image->palette->totalcolors <= static_cast<int16_t>(free)) {
    image->palette->totalcolors = static_cast<int16_t>(free + 1);
  }
  colors[0] = PlainColorNotIn(image->palette, taken);
  return true;
}

}  // namespace zoraven
