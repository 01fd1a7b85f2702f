// The KiSS file formats: the 32-byte headers of the cel and the palette file, the depth
// rule they share and their little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoraven {

// Both files open with "KiSS", a mark naming the kind of file and a depth byte; every
// 16-bit field is little-endian and every byte not named here is 0.
constexpr uint8_t kKissMagic[4] = {'K', 'i', 'S', 'S'};
constexpr size_t kKissHeaderSize = 32;
constexpr size_t kKissMarkAt = 4;
constexpr size_t kKissDepthAt = 5;

// Cel: the depth byte is bits per pixel; then the size and the place on the screen.
constexpr uint8_t kCelMark = 0x20;
constexpr size_t kCelWidthAt = 8;
constexpr size_t kCelHeightAt = 10;
constexpr size_t kCelXOffsetAt = 12;
constexpr size_t kCelYOffsetAt = 14;

// Palette file: the depth byte is bits per colour; then the colours per group and the
// number of groups, and after the header the colours, red, green and blue a byte each.
constexpr uint8_t kPaletteMark = 0x10;
constexpr uint8_t kBitsPerColor = 24;
constexpr uint8_t kBitsPerShortColor = 12;  // two bytes: red and blue nibbles, green nibble
constexpr size_t kPaletteColorsAt = 8;
constexpr size_t kPaletteGroupsAt = 10;
constexpr uint16_t kGroupCount = 1;
constexpr size_t kBytesPerColor = 3;

// A cel and its palette file go together: 4 bits per pixel with 16 colours, 8 with 256.
struct KissDepth {
  uint8_t bits_per_pixel;
  uint16_t colors;
};
constexpr KissDepth kFourBitDepth{4, 16};
constexpr KissDepth kEightBitDepth{8, 256};
constexpr uint8_t kTrueColorBitsPerPixel = 32;  // blue, green, red and alpha a byte each

// The depth for a palette of `totalcolors` entries: 4 bits up to 16 colours, else 8.
constexpr KissDepth DepthFor(int16_t totalcolors) {
  return totalcolors <= kFourBitDepth.colors ? kFourBitDepth : kEightBitDepth;
}

inline void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t GetWord(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// What a cel header holds besides its fixed bytes.
struct CelHeader {
  uint8_t bits_per_pixel = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t xoff = 0;
  uint16_t yoff = 0;
};

void EncodeCelHeader(const CelHeader& cel, uint8_t (&header)[kKissHeaderSize]);

// A palette file header for one group of `colors` colours of 24 bits.
void EncodePaletteHeader(uint16_t colors, uint8_t (&header)[kKissHeaderSize]);

}  // namespace zoraven
