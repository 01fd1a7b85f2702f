// The palette file writer: the 32-byte KiSS palette header and one group of 16 or 256
// 24-bit colours.
#include "kcf.h"

#include <cstddef>
#include <cstdint>

#include "kiss.h"

namespace zoraven {

bool WriteKCF(const gifpaltype* palette, FILE* out) {
  if (palette == nullptr) return false;
  const uint16_t group = DepthFor(palette->totalcolors).colors;
  uint8_t header[kKissHeaderSize];
  EncodePaletteHeader(group, header);
  std::fwrite(header, 1, sizeof header, out);

  // The palette's own colours, then black up to the group's size; a count outside the
  // table never reads past it.
  const size_t used = palette->totalcolors < 0 ? 0 : static_cast<size_t>(palette->totalcolors);
  uint8_t colors[kEightBitDepth.colors * kBytesPerColor] = {};
  for (size_t i = 0; i < used && i < group; ++i) {
    colors[i * kBytesPerColor] = palette->color[i].red;
    colors[i * kBytesPerColor + 1] = palette->color[i].green;
    colors[i * kBytesPerColor + 2] = palette->color[i].blue;
  }
  std::fwrite(colors, kBytesPerColor, group, out);
  return true;
}

}  // namespace zoraven
