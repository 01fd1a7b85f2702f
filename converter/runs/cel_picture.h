// A cel read back drawn in colour, as RGBA pixels: what --unpack and --to-gif's PNG output
// are made of.
#pragma once

#include <cstdint>
#include <functional>

#include "agif.h"
#include "kiss_reader.h"
#include "png_writer.h"

namespace zoraven {

// Every pixel of `pixels` made `color` with `alpha`.
void Fill(RGBAPixels& pixels, const RGBtype& color, uint8_t alpha);

// The cel's pixels in colour: a palette cel in `palette`'s colours with colour 0 clear, a
// 32-bit cel read whole its own, alpha and all. A clear pixel (alpha 0) holds `clear`, so
// that a picture made of them tells the colour a set built from it paints where no cel is.
// `beyond` counts the pixels of colours past the palette's, shown black as the entries past
// its colours are.
RGBAPixels CelColors(const CelFile& cel, const gifpaltype* palette, const RGBtype& clear,
                     uint64_t& beyond);

// Calls draw(from, to) for each pixel of `cel`, with its top-left pixel at x,y of `area`,
// that falls on `area`.
void EachPixelOn(const RGBAPixels& cel, int32_t x, int32_t y, const RGBAPixels& area,
                 const std::function<void(const uint8_t*, uint8_t*)>& draw);

// `cel` copied at x,y onto a picture of `width` x `height`, clear in `clear` elsewhere, cut
// where it runs over.
RGBAPixels Placed(const RGBAPixels& cel, int32_t x, int32_t y, uint32_t width, uint32_t height,
                  const RGBtype& clear);

}  // namespace zoraven
