// Grouping cels onto palette files: colours as numbers, each group a sorted list of them, a
// greedy grouping first and, for few cels, a search that tries every grouping for fewer.
#include "palette_groups.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zoraven {
namespace {

using ColorSet = std::vector<uint32_t>;  // colour numbers, sorted

// The search gives up past this many groupings tried, keeping the fewest found so far.
constexpr uint64_t kSearchBudget = 200000;

uint32_t Packed(const RGBtype& color) {
  return (uint32_t{color.red} << 16) | (uint32_t{color.green} << 8) | color.blue;
}

// The colours of `cel` that `group` does not hold.
size_t Added(const ColorSet& group, const ColorSet& cel) {
  size_t added = 0;
  auto at = group.begin();
  for (const uint32_t color : cel) {
    while (at != group.end() && *at < color) ++at;
    if (at == group.end() || *at != color) ++added;
  }
  return added;
}

ColorSet Union(const ColorSet& a, const ColorSet& b) {
  ColorSet both;
  both.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both;
}

struct Search {
  const std::vector<ColorSet>& sets;
  const std::vector<size_t>& order;  // the cels, largest first
  size_t capacity;
  size_t lower;              // no grouping has fewer groups
  std::vector<size_t> best;  // each cel's group in the fewest found
  size_t best_count;
  std::vector<size_t> current;
  std::vector<ColorSet> groups;
  uint64_t tried = 0;

  // False once the budget is spent.
  bool Place(size_t step) {
    if (++tried > kSearchBudget) return false;
    if (groups.size() >= best_count) return true;
    if (step == order.size()) {
      best = current;
      best_count = groups.size();
      return true;
    }
    const size_t cel = order[step];
    for (size_t g = 0; g < groups.size() && best_count > lower; ++g) {
      if (groups[g].size() + Added(groups[g], sets[cel]) > capacity) continue;
      ColorSet kept = groups[g];
      groups[g] = Union(kept, sets[cel]);
      current[cel] = g;
      const bool more = Place(step + 1);
      groups[g] = std::move(kept);
      if (!more) return false;
    }
    // A group of its own, only while that can still beat the fewest found.
    if (groups.size() + 1 < best_count && best_count > lower) {
      groups.push_back(sets[cel]);
      current[cel] = groups.size() - 1;
      const bool more = Place(step + 1);
      groups.pop_back();
      if (!more) return false;
    }
    return true;
  }
};

}  // namespace

PaletteGroups GroupColors(const std::vector<std::vector<RGBtype>>& cel_colors, size_t capacity) {
  const size_t cels = cel_colors.size();
  PaletteGroups result;
  result.group_of.assign(cels, SIZE_MAX);

  std::unordered_map<uint32_t, uint32_t> numbers;
  std::vector<ColorSet> sets(cels);
  std::vector<size_t> order;
  for (size_t i = 0; i < cels; ++i) {
    if (cel_colors[i].size() > capacity) continue;
    for (const RGBtype& color : cel_colors[i]) {
      const auto [it, added] =
          numbers.try_emplace(Packed(color), static_cast<uint32_t>(numbers.size()));
      sets[i].push_back(it->second);
    }
    std::sort(sets[i].begin(), sets[i].end());
    sets[i].erase(std::unique(sets[i].begin(), sets[i].end()), sets[i].end());
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sets[a].size() > sets[b].size(); });

  // Greedy: each cel, largest first, where it adds the fewest colours.
  std::vector<ColorSet> groups;
  std::vector<size_t> group_of(cels, SIZE_MAX);
  ColorSet all;
  for (const size_t cel : order) {
    size_t chosen = groups.size();
    size_t fewest = SIZE_MAX;
    for (size_t g = 0; g < groups.size(); ++g) {
      const size_t added = Added(groups[g], sets[cel]);
      if (groups[g].size() + added <= capacity && added < fewest) {
        chosen = g;
        fewest = added;
      }
    }
    if (chosen == groups.size()) {
      groups.push_back(sets[cel]);
    } else {
      groups[chosen] = Union(groups[chosen], sets[cel]);
    }
    group_of[cel] = chosen;
    all = Union(all, sets[cel]);
  }
  const size_t lower = std::max<size_t>(1, (all.size() + capacity - 1) / capacity);
  result.proved_fewest = groups.size() <= lower;
  if (!result.proved_fewest && order.size() <= kExactGroupingCels) {
    Search search{sets, order, capacity, lower, group_of, groups.size(), group_of, {}};
    result.proved_fewest = search.Place(0);
    group_of = search.best;
  }

  // Groups numbered by their first cel; colours in cel order, each cel's in its own order.
  std::vector<size_t> renumbered(cels, SIZE_MAX);
  for (size_t i = 0; i < cels; ++i) {
    if (group_of[i] == SIZE_MAX) continue;
    size_t& number = renumbered[group_of[i]];
    if (number == SIZE_MAX) {
      number = result.colors.size();
      result.colors.emplace_back();
    }
    result.group_of[i] = number;
  }
  std::vector<std::unordered_set<uint32_t>> held(result.colors.size());
  for (size_t i = 0; i < cels; ++i) {
    if (result.group_of[i] == SIZE_MAX) continue;
    const size_t g = result.group_of[i];
    for (const RGBtype& color : cel_colors[i]) {
      if (held[g].insert(Packed(color)).second) result.colors[g].push_back(color);
    }
  }
  return result;
}

}  // namespace zoraven
