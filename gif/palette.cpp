// Palette utilities: copying a palette, nearest and exact colour searches, and the size code
// of the smallest GIF colour table that holds a palette.
#include <cstdint>

#include "agif.h"

namespace {

constexpr int kPaletteEntries = 256;
constexpr int kSizeCodes = 8;

// powers[n] is the number of entries of a GIF colour table whose size code is n.
constexpr int16_t powers[kSizeCodes] = {2, 4, 8, 16, 32, 64, 128, 256};

// The greatest squared distance between two colours, 3 * 255 * 255; needs 32 bits.
constexpr int32_t kMaxDistance = 3 * 255 * 255;

// The number of entries in use that fit in the array: a count above 256 lies outside the
// model, and a count below 0 means none.
int EntriesInUse(const gifpaltype* palette) {
  if (palette->totalcolors < 0) return 0;
  return palette->totalcolors > kPaletteEntries ? kPaletteEntries : palette->totalcolors;
}

int32_t SquaredDistance(const RGBtype& a, uint8_t red, uint8_t green, uint8_t blue) {
  const int32_t dr = static_cast<int32_t>(red) - a.red;
  const int32_t dg = static_cast<int32_t>(green) - a.green;
  const int32_t db = static_cast<int32_t>(blue) - a.blue;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

extern "C" {

void CopyPalette(gifpaltype* dest, const gifpaltype* src) {
  dest->totalcolors = src->totalcolors;
  dest->sorted = src->sorted;
  const int count = EntriesInUse(src);
  for (int n = 0; n < count; ++n) dest->color[n] = src->color[n];
}

int16_t ClosestColor(const gifpaltype* palette, uint8_t red, uint8_t green, uint8_t blue,
                     int16_t ignore) {
  // Every entry of the array is a candidate, not only those in use.
  int32_t mindist = kMaxDistance;
  int16_t color = 0;
  for (int16_t n = 0; n < kPaletteEntries; ++n) {
    if (n == ignore) continue;
    const int32_t dist = SquaredDistance(palette->color[n], red, green, blue);
    if (dist == 0) return n;
    if (dist < mindist) {
      color = n;
      mindist = dist;
    }
  }
  return color;
}

int16_t ExactColor(const gifpaltype* palette, uint8_t red, uint8_t green, uint8_t blue) {
  const int count = EntriesInUse(palette);
  for (int16_t n = 0; n < count; ++n) {
    const RGBtype& entry = palette->color[n];
    if (entry.red == red && entry.green == green && entry.blue == blue) return n;
  }
  return -1;
}

uint8_t CountPaletteBits(const gifpaltype* palette) {
  for (uint8_t n = 0; n < kSizeCodes; ++n) {
    if (palette->totalcolors <= powers[n]) return n;
  }
  return kSizeCodes - 1;
}

}  // extern "C"
