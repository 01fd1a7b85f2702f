// Pixels mapped onto a set's palette file: exact colours take their index in the file, the
// others the nearest colour, colour 0 kept for transparency.
#pragma once

#include <cstdint>
#include <vector>

#include "agif.h"

namespace zoraven {

inline bool SameColor(const RGBtype& a, const RGBtype& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// One colour that had no exact match: its pixels and the index it took.
struct InexactColor {
  RGBtype color;
  uint64_t pixels;
  uint8_t took;
};

// The colours of an image that had no exact match in the palette they were mapped onto.
struct NearestColors {
  unsigned colors = 0;             // distinct colours of the image
  uint64_t pixels = 0;             // pixels of those colours
  uint32_t largest_distance = 0;   // squared distance in RGB, the largest among them
  std::vector<InexactColor> each;  // every one of them, in index order

  void Add(const RGBtype& color, uint64_t count, uint8_t took, const RGBtype& taken);
};

// Maps every pixel that the data stored in `rows` (the first rows.stored bytes of the block)
// onto `target`, a palette file's colours: colour 0 stays colour 0 (the cel's transparent
// colour) unless `zero_shown` (an opaque picture's colour 0 is a colour like the others);
// every other colour takes the lowest index other than 0 that holds the same colour, else
// the nearest colour other than 0. The palette of `image`, the record read with the rows,
// must be set; it is read and not changed.
NearestColors MapOntoPalette(const gifimgtype* image, const gifpaltype* target, gifrowstype& rows,
                             bool zero_shown = false);

// The palette that nearest colours are searched in: `target` with the entries past its
// colours repeating its last one, so that ClosestColor, which searches all 256, never
// chooses them.
gifpaltype NearestSearchPalette(const gifpaltype* target);

// The index a colour takes in `target` (never 0, the transparent colour): the lowest index
// other than 0 of the same colour, else the nearest colour in `searched`
// (NearestSearchPalette of `target`).
uint8_t SetIndexOf(const gifpaltype* target, const gifpaltype* searched, const RGBtype& color);

}  // namespace zoraven
