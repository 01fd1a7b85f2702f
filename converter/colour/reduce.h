// Colour reduction through libimagequant: one palette from the pixels of every picture that
// shares it, or a palette file's colours kept fixed, and each picture remapped onto it with
// colour 0 as the transparent colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agif.h"

namespace zoraven {

// A picture's pixels as RGBA, a row at a time: `row(y, rgba)` fills width * 4 bytes. Alpha 0
// is transparent; any other alpha is a visible pixel of its colour.
struct RgbaRows {
  uint32_t width = 0;
  uint32_t height = 0;
  std::function<void(uint32_t y, uint8_t* rgba)> row;
};

// Whether this build can reduce colours at all (libimagequant found at configure).
bool ReductionBuiltIn();

// Empty when the library can be used; else what this build or machine lacks, for a line.
std::string ReductionMissing();

// The GPL note of a build that carries libimagequant; empty for one that does not.
const char* ReductionLicence();

// One palette shared by the pictures added to it. Every call after a failed one fails.
class Reduction {
 public:
  Reduction();
  ~Reduction();
  Reduction(const Reduction&) = delete;
  Reduction& operator=(const Reduction&) = delete;

  // The first reading: the picture's visible pixels join the histogram, each weighed once.
  bool Add(const RgbaRows& rows);
  // A palette of at most `max_visible` colours (1 to 255) beside colour 0, from what was
  // added; `colors` gets the visible ones, colour 1 first.
  bool Quantize(size_t max_visible, bool dither, std::vector<RGBtype>& colors);
  // Instead of Quantize: the palette is `colors` (colour 1 first) as they stand.
  bool Fix(const std::vector<RGBtype>& colors, bool dither);
  // The second reading: the picture's indices into `out` (a row of width bytes each): 0 for
  // its transparent pixels, 1 and up for the colours of Quantize or Fix. `mse` gets the mean
  // square error of the picture's remapping over its visible pixels, on the scale of 0 to
  // 255 a channel.
  bool Remap(const RgbaRows& rows, uint8_t* const* out, double& mse);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zoraven
