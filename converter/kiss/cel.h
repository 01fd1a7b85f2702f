// The cel writer: the 32-byte cel header and the rows of the bounding box, at 4 or 8 bits
// per pixel, or at 32 with the pixels' own colours and alpha.
#pragma once

#include <cstdint>
#include <cstdio>

#include "agif.h"
#include "box.h"

namespace zoraven {

// Writes the cel header and the rows of `box` from the pixels in `rows` (ReadImageRows, or
// rows of its own), `image` the record read with them, at 4 bits per pixel when its palette
// has at most 16 colours, else 8. At 4 bits a byte holds two pixels, the left one high, each
// cut to its low 4 bits, and a row of odd width ends with a pad pixel 0. With `notrim` the
// offsets are the box's place on the logical screen (the image's offsets plus the box's).
// Writes nothing and returns false when the image has no palette. A stream over a
// descriptor is flushed and the cel written straight to the descriptor; a write error there
// makes the result false. Any other stream's write errors are left in its error flag.
bool WriteCEL(const gifimgtype* image, const gifrowstype& rows, const BoundingBox& box, FILE* out,
              uint8_t notrim);

// Writes a 32-bit cel: the header at 32 bits per pixel with the offsets `xoff`, `yoff`, and
// the rows of `box` from `rgba` (red, green, blue and alpha a byte each, `width` pixels a
// row), each pixel written blue, green, red and alpha, and one of alpha 0 as four zeros, so
// that the cel needs no palette file. False when a write fails.
bool WriteTrueColorCEL(const uint8_t* rgba, uint32_t width, const BoundingBox& box, uint16_t xoff,
                       uint16_t yoff, FILE* out);

}  // namespace zoraven
