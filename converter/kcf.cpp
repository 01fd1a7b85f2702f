// The palette file writer: the 32-byte KiSS palette header and one group of 16 or 256
// 24-bit colours.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zoraven.h"

namespace zoraven {
namespace {

constexpr uint8_t kPaletteMark = 0x10;
constexpr uint8_t kBitsPerColor = 24;
constexpr int16_t kMaxSmallPalette = 16;
constexpr uint16_t kSmallGroup = 16;
constexpr uint16_t kLargeGroup = 256;
constexpr uint16_t kGroupCount = 1;
constexpr size_t kPaletteHeaderSize = 32;
constexpr size_t kBytesPerColor = 3;

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool WriteKCF(const gifpaltype* palette, FILE* out) {
  if (palette == nullptr) return false;
  const uint16_t group = palette->totalcolors <= kMaxSmallPalette ? kSmallGroup : kLargeGroup;
  uint8_t header[kPaletteHeaderSize] = {'K', 'i', 'S', 'S', kPaletteMark, kBitsPerColor};
  PutWord(header + 8, group);
  PutWord(header + 10, kGroupCount);
  std::fwrite(header, 1, sizeof header, out);

  // The palette's own colours, then black up to the group's size; a count outside the
  // table never reads past it.
  const size_t used = palette->totalcolors < 0 ? 0 : static_cast<size_t>(palette->totalcolors);
  uint8_t colors[kLargeGroup * kBytesPerColor] = {};
  for (size_t i = 0; i < used && i < group; ++i) {
    colors[i * kBytesPerColor] = palette->color[i].red;
    colors[i * kBytesPerColor + 1] = palette->color[i].green;
    colors[i * kBytesPerColor + 2] = palette->color[i].blue;
  }
  std::fwrite(colors, kBytesPerColor, group, out);
  return true;
}

}  // namespace zoraven
