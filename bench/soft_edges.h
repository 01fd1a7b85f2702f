// The benchmark's soft edges: anti-aliased drawings on a transparent background, made here as
// PNGs of soft alpha, made a set with --truecolor and without, each cel shown alone at its
// place over the play area and held to its drawing composed over the same colour.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The cels of one way of making the set, against the drawings' soft composite.
struct SoftEdgeCels {
  bool made = false;     // the run ended with status 0 and its cels were read
  uint64_t off = 0;      // pixels more than kSoftEdgeBound from the composite
  uint64_t off_cut = 0;  // of them, pixels whose alpha the threshold cuts (1 to 247)
};

struct SoftEdgeRun {
  int drawings = 0;
  uint64_t pixels = 0;       // of every drawing's screen
  uint64_t soft_pixels = 0;  // of alpha 1 to 247
  SoftEdgeCels true_color;   // --set --truecolor: 32-bit cels
  SoftEdgeCels palette;      // --set: palette cels cut at the alpha threshold
};

// Red, green and blue differences summed: the most a shown pixel may be off its composite.
constexpr int kSoftEdgeBound = 48;

// Writes the drawings in dir/soft/ and makes both sets of them there.
SoftEdgeRun MeasureSoftEdges(const std::string& dir);

}  // namespace bench
