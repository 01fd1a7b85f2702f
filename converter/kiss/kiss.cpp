// The KiSS headers: the fixed bytes both files open with, and the fields of each.
#include "kiss.h"

#include <algorithm>
#include <iterator>

namespace zoraven {
namespace {

// Builds both headers in the caller's 32-byte buffer: StartHeader clears it and sets the bytes the
// two kinds share, then the encoder adds its own words, so StartHeader must run first or it would
// wipe them.
void StartHeader(uint8_t mark, uint8_t depth, uint8_t (&header)[kKissHeaderSize]) {
  std::fill(std::begin(header), std::end(header), uint8_t{0});
  std::copy(std::begin(kKissMagic), std::end(kKissMagic), header);
  header[kKissMarkAt] = mark;
  header[kKissDepthAt] = depth;
}

}  // namespace

void EncodeCelHeader(const CelHeader& cel, uint8_t (&header)[kKissHeaderSize]) {
  StartHeader(kCelMark, cel.bits_per_pixel, header);
  // A width of 300 (0x012C) is stored as 0x2C, 0x01.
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

}  // namespace zoraven
