// A set's palette files: the cels grouped onto as few exact palette files as their colours
// allow, the pictures that no palette file holds exactly given one reduced palette file, and
// the files' names and colour 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agif.h"
#include "palette_map.h"
#include "perceptual.h"
#include "picture.h"

namespace zoraven {

constexpr size_t kMaxSetColors = 255;  // beside colour 0, the transparent one

struct PalettePlan {
  std::vector<size_t> palette_of;            // each cel's palette file
  std::vector<bool> reduced;                 // each cel: remapped onto the reduced file
  std::vector<std::vector<RGBtype>> colors;  // each file's visible colours, colour 1 first
  size_t reduced_file = SIZE_MAX;            // the reduced palette file, SIZE_MAX for none
  bool proved_fewest = false;                // the exact files are as few as can be
};

// What a cel asks of the palette files.
enum class CelColors : uint8_t {
  kListed,     // its colours are listed
  kTooMany,    // it holds more than a palette file, too many to list: it is reduced
  kNoPalette,  // a 32-bit cel: it takes no colours
};

// Plans the palette files of cels whose visible colours are `cel_colors` (each in the order
// first used): a cel of more than 255 colours is reduced, every cel with `one_palette` when
// they hold more than 255 together; the others are grouped exact. The files are numbered in
// the order of their first cel. The reduced file's colours stay empty until reduction fills
// them. `kinds` holds one entry a cel.
PalettePlan PlanPalettes(const std::vector<std::vector<RGBtype>>& cel_colors,
                         const std::vector<CelColors>& kinds, bool one_palette);

// The name of palette file `number` (from 0) of the set NAME: NAME.kcf, NAME-2.kcf, ...
std::string PaletteFileName(const std::string& set_name, size_t number);

// The palette record of a new palette file: `background` as colour 0, then `colors`; 16
// entries for up to 15 colours, else 256.
void FillPalette(gifpaltype* palette, const RGBtype& background,
                 const std::vector<RGBtype>& colors);

// The colours of a true-colour picture that took their nearest colour of a set's palette
// file, for its line.
struct PerceptualCost {
  uint64_t colors = 0;
  uint64_t pixels = 0;
  double largest = 0;              // the largest CIELAB difference among them
  std::vector<InexactColor> each;  // when listed: each of them, in the order first met
};

// Gives a true-colour picture the indices of the palette file `nearest` searches, pixel by
// pixel as a palette cel shows it under `cut`: its transparent pixels 0, each colour its
// nearest by CIELAB difference; the picture's rows take them. `list` keeps each inexact
// colour in `cost`.
void MapPixelsOntoSet(Picture& picture, const AlphaCut& cut, bool list, PerceptualNearest& nearest,
                      PerceptualCost& cost);

// The words of a picture's line on the colours that took their nearest: "N colours (P
// pixels) not in SET took the nearest colour by CIELAB difference (CIE 1976); the largest is
// D".
std::string PerceptualNote(const std::string& setname, const PerceptualCost& cost);

}  // namespace zoraven
