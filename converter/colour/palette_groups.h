// Cels grouped onto as few palette files as their colours allow, every cel exact: each
// group's colours together fit one palette file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agif.h"

namespace zoraven {

// Pictures up to this many are grouped by a search that proves the fewest files; more are
// grouped greedily.
constexpr size_t kExactGroupingCels = 12;

struct PaletteGroups {
  std::vector<size_t> group_of;              // each cel's group, in the order cels were given
  std::vector<std::vector<RGBtype>> colors;  // each group's colours in the order first used
  bool proved_fewest = false;                // the search proved no fewer groups fit
};

// Groups the cels whose visible colours (each cel's in the order first used, none twice) are
// `cel_colors` into groups of at most `capacity` colours. Groups are numbered in the order of
// their first cel, and each holds its cels' colours in cel order, each in the order first
// used: colours that fit one group come out in the order a single palette would take them.
// A cel of more than `capacity` colours belongs to no group (SIZE_MAX in group_of).
//
// Up to kExactGroupingCels cels, a search over every grouping gives the fewest groups. Past
// that, each cel, largest first, joins the group it adds the fewest new colours to, else a
// group of its own: where the cels share no colours this is first-fit decreasing, never
// more than 11/9 of the fewest plus one.
PaletteGroups GroupColors(const std::vector<std::vector<RGBtype>>& cel_colors, size_t capacity);

}  // namespace zoraven
