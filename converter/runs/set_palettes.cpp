// The set's palette files planned from the cels' colours.
#include "set_palettes.h"

#include <algorithm>
#include <unordered_set>

#include <cstdio>
#include <unordered_map>

#include "alpha.h"
#include "console.h"
#include "kiss.h"
#include "palette_groups.h"

namespace zoraven {
namespace {

// Plans which palette file each cel uses, fills palette records, and maps true-colour pixels onto
// a palette file's indices. PlanPalettes first decides which cels must be reduced, has the colours
// of the others grouped, then numbers the files as the cels come; the reduced file's colour list
// is left empty for a later step. FillPalette puts a file's colours from entry 1 on, and
// MapPixelsOntoSet fits that layout by leaving 0 for the pixels that are not shown.
constexpr size_t kMaxFourBitColors = 15;  // beside colour 0

uint32_t Packed(const RGBtype& color) {
  return (uint32_t{color.red} << 16) | (uint32_t{color.green} << 8) | color.blue;
}

}  // namespace

PalettePlan PlanPalettes(const std::vector<std::vector<RGBtype>>& cel_colors,
                         const std::vector<CelColors>& kinds, bool one_palette) {
  const size_t cels = cel_colors.size();
  PalettePlan plan;
  plan.reduced.assign(cels, false);
  plan.palette_of.assign(cels, SIZE_MAX);
  bool all_reduced = false;
  if (one_palette) {
    std::unordered_set<uint32_t> all;
    for (const auto& colors : cel_colors) {
      for (const RGBtype& color : colors) all.insert(Packed(color));
    }
    // With one palette, cels of 200 and 100 different colours make 300 together, so both are
    // reduced; 255 together would still be exact. A kTooMany cel forces the same result by its
    // kind, since its colours cannot be counted from the lists.
    all_reduced = all.size() > kMaxSetColors ||
                  std::find(kinds.begin(), kinds.end(), CelColors::kTooMany) != kinds.end();
  }
  std::vector<std::vector<RGBtype>> exact(cels);
  for (size_t i = 0; i < cels; ++i) {
    plan.reduced[i] =
        kinds[i] != CelColors::kNoPalette &&
        (all_reduced || kinds[i] == CelColors::kTooMany || cel_colors[i].size() > kMaxSetColors);
    if (!plan.reduced[i]) exact[i] = cel_colors[i];
  }
  // Reduced cels hold no colours here, so the grouping leaves them in a group of their own,
  // or with exact cels of no colours, which are refused later for having no visible pixels.
  const PaletteGroups groups = GroupColors(exact, kMaxSetColors);
  plan.proved_fewest = groups.proved_fewest;
  // Gives each group's file number, SIZE_MAX until its first cel comes up. The reduced file draws
  // its number from the same sequence, so an exact cel, a reduced one and an exact cel of another
  // group get files 0, 1 and 2.
  std::vector<size_t> numbered(groups.colors.size(), SIZE_MAX);
  for (size_t i = 0; i < cels; ++i) {
    if (plan.reduced[i]) {
      if (plan.reduced_file == SIZE_MAX) {
        plan.reduced_file = plan.colors.size();
        plan.colors.emplace_back();
      }
      plan.palette_of[i] = plan.reduced_file;
      continue;
    }
    size_t& number = numbered[groups.group_of[i]];
    if (number == SIZE_MAX) {
      number = plan.colors.size();
      plan.colors.push_back(groups.colors[groups.group_of[i]]);
    }
    plan.palette_of[i] = number;
  }
  return plan;
}

std::string PaletteFileName(const std::string& set_name, size_t number) {
  return number == 0 ? set_name + ".kcf" : set_name + "-" + std::to_string(number + 1) + ".kcf";
}

void FillPalette(gifpaltype* palette, const RGBtype& background,
                 const std::vector<RGBtype>& colors) {
  palette->totalcolors = static_cast<int16_t>(
      colors.size() <= kMaxFourBitColors ? kFourBitDepth.colors : kEightBitDepth.colors);
  palette->color[0] = background;
  // Entries past the last colour are not written here and keep what the caller's record held.
  for (size_t n = 0; n < colors.size() && n < kMaxSetColors; ++n) palette->color[n + 1] = colors[n];
}

void MapPixelsOntoSet(Picture& picture, const AlphaCut& cut, bool list, PerceptualNearest& nearest,
                      PerceptualCost& cost) {
  PictureRows mapped;
  mapped.Allocate(picture.width, picture.height);
  std::unordered_map<uint32_t, size_t> listed;  // each listed colour's place in `each`
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.rgba.row(y);
    uint8_t* out = mapped.get().row[y];
    for (uint32_t x = 0; x < picture.width; ++x) {
      RGBtype color{};
      if (!ShownInPalette(row + x * kRGBABytes, cut, color)) continue;  // stays 0
      double distance = 0;
      bool first = false;
      out[x] = nearest.IndexOf(color, distance, first);
      // An exact match costs nothing. For the rest, pixels count every time but a colour only when
      // `first` is set.
      if (distance == 0) continue;
      ++cost.pixels;
      if (first) {
        ++cost.colors;
        cost.largest = std::max(cost.largest, distance);
        if (list) {
          listed.emplace(Packed(color), cost.each.size());
          cost.each.push_back(InexactColor{color, 0, out[x]});
        }
      }
      // The lookup needs an entry made when the colour was first met, so `first` has to be
      // reported for each inexact colour within this call; at() throws otherwise.
      if (list) ++cost.each[listed.at(Packed(color))].pixels;
    }
  }
  picture.pixels = std::move(mapped);
}

std::string PerceptualNote(const std::string& setname, const PerceptualCost& cost) {
  char largest[64];
  std::snprintf(largest, sizeof largest, "%.1f", cost.largest);
  return Plural(cost.colors, "colour", "colours") + " (" + Plural(cost.pixels, "pixel", "pixels") +
         ") not in " + setname + " took the nearest colour by CIELAB difference (CIE 1976); " +
         "the largest is " + largest;
}

}  // namespace zoraven
