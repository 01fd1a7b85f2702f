// The set's palette files planned from the cels' colours.
#include "set_palettes.h"

#include <algorithm>
#include <unordered_set>

#include "kiss.h"
#include "palette_groups.h"

namespace zoraven {
namespace {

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
  for (size_t n = 0; n < colors.size() && n < kMaxSetColors; ++n) palette->color[n + 1] = colors[n];
}

}  // namespace zoraven
