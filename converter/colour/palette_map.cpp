// Mapping onto a set's palette file: the exact or nearest index of each colour, and the
// colours that had to take their nearest.
#include "palette_map.h"

#include <algorithm>
#include <cstddef>

namespace zoraven {
namespace {

constexpr size_t kIndexCount = 256;

uint32_t SquaredDistance(const RGBtype& a, const RGBtype& b) {
  const int red = a.red - b.red;
  const int green = a.green - b.green;
  const int blue = a.blue - b.blue;
  return static_cast<uint32_t>(red * red + green * green + blue * blue);
}

}  // namespace

void NearestColors::Add(const RGBtype& color, uint64_t count, uint8_t took, const RGBtype& taken) {
  ++colors;
  pixels += count;
  largest_distance = std::max(largest_distance, SquaredDistance(taken, color));
  each.push_back({color, count, took});
}

gifpaltype NearestSearchPalette(const gifpaltype* target) {
  // The entries past the file's colours repeat its last colour, which always wins a tie by
  // its lower index, so none of them is chosen.
  gifpaltype searched = *target;
  const size_t used = target->totalcolors < 1 ? 1 : static_cast<size_t>(target->totalcolors);
  for (size_t n = used; n < kIndexCount; ++n) searched.color[n] = target->color[used - 1];
  return searched;
}

uint8_t SetIndexOf(const gifpaltype* target, const gifpaltype* searched, const RGBtype& color) {
  // Colour 0 is the cel's transparent colour: no other colour may become it, also when the
  // palette file's colour 0 is the same colour.
  int16_t found = ExactColor(target, color.red, color.green, color.blue);
  if (found <= 0) found = ClosestColor(searched, color.red, color.green, color.blue, 0);
  return static_cast<uint8_t>(found);
}

NearestColors MapOntoPalette(const gifimgtype* image, const gifpaltype* target, gifrowstype& rows,
                             bool zero_shown) {
  const gifpaltype searched = NearestSearchPalette(target);
  uint8_t* const pixels = rows.block;
  const uint32_t stored = rows.stored;
  uint64_t counts[kIndexCount] = {};
  for (uint32_t k = 0; k < stored; ++k) ++counts[pixels[k]];
  uint8_t index[kIndexCount] = {};
  NearestColors nearest;
  for (size_t value = zero_shown ? 0 : 1; value < kIndexCount; ++value) {
    if (counts[value] == 0) continue;
    const RGBtype color = image->palette->color[value];
    const uint8_t found = SetIndexOf(target, &searched, color);
    index[value] = found;
    if (!SameColor(searched.color[found], color)) {
      nearest.Add(color, counts[value], found, searched.color[found]);
    }
  }
  for (uint32_t k = 0; k < stored; ++k) pixels[k] = index[pixels[k]];
  return nearest;
}

}  // namespace zoraven
