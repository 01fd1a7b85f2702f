// The transparent colour made colour 0, in the pixels that the data stored and in the palette.
#include "transparency.h"

#include <cstddef>

namespace zoraven {
namespace {

constexpr size_t kIndexCount = 256;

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

}  // namespace zoraven
