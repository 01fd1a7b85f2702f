// The KiSS file formats: header encoding and the bounding box of a cel.
#include "kiss.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace zoraven {
namespace {

void StartHeader(uint8_t mark, uint8_t depth, uint8_t (&header)[kKissHeaderSize]) {
  std::fill(std::begin(header), std::end(header), uint8_t{0});
  std::copy(std::begin(kKissMagic), std::end(kKissMagic), header);
  header[kKissMarkAt] = mark;
  header[kKissDepthAt] = depth;
}

}  // namespace

void EncodeCelHeader(const CelHeader& cel, uint8_t (&header)[kKissHeaderSize]) {
  StartHeader(kCelMark, cel.bits_per_pixel, header);
  PutWord(header + kCelWidthAt, cel.width);
  PutWord(header + kCelHeightAt, cel.height);
  PutWord(header + kCelXOffsetAt, cel.xoff);
  PutWord(header + kCelYOffsetAt, cel.yoff);
}

void EncodePaletteHeader(uint16_t colors, uint8_t (&header)[kKissHeaderSize]) {
  StartHeader(kPaletteMark, kBitsPerColor, header);
  PutWord(header + kPaletteColorsAt, colors);
  PutWord(header + kPaletteGroupsAt, kGroupCount);
}

bool FindBoundingBox(const gifimgtype* image, BoundingBox& box) {
  if (image->pixels == nullptr || image->width == 0 || image->height == 0) return false;
  bool found = false;
  for (size_t x = 0; x < image->width; ++x) {
    const uint8_t* column = image->pixels[x];
    size_t top = 0;
    while (top < image->height && column[top] == 0) ++top;
    if (top == image->height) continue;
    size_t bottom = image->height - 1;
    while (column[bottom] == 0) --bottom;
    if (!found) {
      box = {static_cast<uint16_t>(x), static_cast<uint16_t>(top), static_cast<uint16_t>(x),
             static_cast<uint16_t>(bottom)};
      found = true;
      continue;
    }
    box.hix = static_cast<uint16_t>(x);
    if (top < box.lowy) box.lowy = static_cast<uint16_t>(top);
    if (bottom > box.hiy) box.hiy = static_cast<uint16_t>(bottom);
  }
  return found;
}

}  // namespace zoraven
