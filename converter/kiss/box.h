// The bounding box a cel is cut to: the smallest rectangle of the pixels that are not
// colour 0.
#pragma once

#include <cstdint>

#include "agif.h"

namespace zoraven {

// The smallest rectangle holding every pixel that is not colour 0; bounds are inclusive.
struct BoundingBox {
  uint16_t lowx = 0;
  uint16_t lowy = 0;
  uint16_t hix = 0;
  uint16_t hiy = 0;
};

// False when the image has no pixel other than colour 0 (a width or height of 0 included).
// Only the rows of an image read as rows (ReadImageRows) that the data filled are looked at,
// as far as the data filled them.
bool FindBoundingBox(const gifrowstype& rows, BoundingBox& box);

}  // namespace zoraven
