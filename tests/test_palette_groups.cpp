// Grouping cels onto palette files: every group within its capacity and holding its cels'
// colours, as few groups as a search over every grouping finds for small counts, and the
// colours in the order a single palette would take them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "palette_groups.h"

namespace {

using zoraven::GroupColors;
using zoraven::PaletteGroups;

// `count` colours numbered from `first`, each its own.
std::vector<RGBtype> Colors(uint32_t first, uint32_t count) {
  std::vector<RGBtype> colors;
  for (uint32_t n = first; n < first + count; ++n) {
    colors.push_back(RGBtype{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 7});
  }
  return colors;
}

uint32_t Key(const RGBtype& c) {
  return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

// Every cel in a group that holds all its colours, each group within `capacity` and holding
// no colour twice.
void ExpectValid(const std::vector<std::vector<RGBtype>>& cels, const PaletteGroups& groups,
                 size_t capacity) {
  ASSERT_EQ(groups.group_of.size(), cels.size());
  for (const auto& colors : groups.colors) {
    EXPECT_LE(colors.size(), capacity);
    std::set<uint32_t> distinct;
    for (const RGBtype& c : colors) distinct.insert(Key(c));
    EXPECT_EQ(distinct.size(), colors.size()) << "a colour twice in a group";
  }
  for (size_t i = 0; i < cels.size(); ++i) {
    if (cels[i].size() > capacity) {
      EXPECT_EQ(groups.group_of[i], SIZE_MAX) << "cel " << i;
      continue;
    }
    ASSERT_LT(groups.group_of[i], groups.colors.size()) << "cel " << i;
    const auto& held = groups.colors[groups.group_of[i]];
    for (const RGBtype& c : cels[i]) {
      EXPECT_NE(std::find_if(held.begin(), held.end(),
                             [&](const RGBtype& h) { return Key(h) == Key(c); }),
                held.end())
          << "cel " << i << " lacks a colour";
    }
  }
}

// The fewest groups, by trying every grouping.
size_t Fewest(const std::vector<std::set<uint32_t>>& cels, size_t capacity, size_t at,
              std::vector<std::set<uint32_t>>& groups) {
  if (at == cels.size()) return groups.size();
  size_t fewest = SIZE_MAX;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::set<uint32_t> joined = groups[g];
    joined.insert(cels[at].begin(), cels[at].end());
    if (joined.size() > capacity) continue;
    std::swap(groups[g], joined);
    fewest = std::min(fewest, Fewest(cels, capacity, at + 1, groups));
    std::swap(groups[g], joined);
  }
  groups.push_back(cels[at]);
  fewest = std::min(fewest, Fewest(cels, capacity, at + 1, groups));
  groups.pop_back();
  return fewest;
}

TEST(PaletteGroups, FindFewerFilesThanFirstFitWhereItFallsShort) {
  // Colours apart, capacity 10: largest first, first fit takes 4+4, 3+3+3, 3 (three groups);
  // 4+3+3 twice is two.
  const std::vector<std::vector<RGBtype>> cels = {Colors(0, 4),  Colors(10, 4), Colors(20, 3),
                                                  Colors(30, 3), Colors(40, 3), Colors(50, 3)};
  const PaletteGroups groups = GroupColors(cels, 10);
  ExpectValid(cels, groups, 10);
  EXPECT_EQ(groups.colors.size(), 2u);
  EXPECT_TRUE(groups.proved_fewest);
}

TEST(PaletteGroups, KeepTheOrderOfOnePaletteWhereAllFit) {
  // The second cel shares two colours with the first and brings one; the file holds the
  // first cel's colours in its order, then the new one.
  const std::vector<RGBtype> first = {{9, 0, 0}, {1, 0, 0}, {5, 0, 0}};
  const std::vector<RGBtype> second = {{5, 0, 0}, {3, 0, 0}, {9, 0, 0}};
  const PaletteGroups groups = GroupColors({first, second}, 255);
  ASSERT_EQ(groups.colors.size(), 1u);
  const std::vector<uint32_t> expected = {Key(first[0]), Key(first[1]), Key(first[2]),
                                          Key(second[1])};
  std::vector<uint32_t> got;
  for (const RGBtype& c : groups.colors[0]) got.push_back(Key(c));
  EXPECT_EQ(got, expected);
}

TEST(PaletteGroups, NumberGroupsByTheirFirstCelAndLeaveOutCelsPastCapacity) {
  // The largest cel comes last and is grouped first; the files still follow the cels.
  const std::vector<std::vector<RGBtype>> cels = {Colors(0, 3), Colors(100, 20), Colors(200, 9),
                                                  Colors(0, 2)};
  const PaletteGroups groups = GroupColors(cels, 10);
  ExpectValid(cels, groups, 10);
  EXPECT_EQ(groups.group_of, (std::vector<size_t>{0, SIZE_MAX, 1, 0}));
}

TEST(PaletteGroups, MatchTheFewestOverRandomSmallSets) {
  std::mt19937 random(26);
  for (int round = 0; round < 300; ++round) {
    const size_t count = 2 + random() % 6;
    std::vector<std::vector<RGBtype>> cels(count);
    std::vector<std::set<uint32_t>> sets(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t size = 1 + random() % 8;
      while (sets[i].size() < size) sets[i].insert(static_cast<uint32_t>(random() % 24));
      for (const uint32_t n : sets[i]) cels[i].push_back(Colors(n, 1)[0]);
      std::shuffle(cels[i].begin(), cels[i].end(), random);
    }
    const PaletteGroups groups = GroupColors(cels, 10);
    ExpectValid(cels, groups, 10);
    std::vector<std::set<uint32_t>> scratch;
    EXPECT_EQ(groups.colors.size(), Fewest(sets, 10, 0, scratch)) << "round " << round;
    EXPECT_TRUE(groups.proved_fewest);
  }
}

TEST(PaletteGroups, StayValidPastTheSearch) {
  std::mt19937 random(7);
  std::vector<std::vector<RGBtype>> cels;
  for (size_t i = 0; i < 3 * zoraven::kExactGroupingCels; ++i) {
    cels.push_back(Colors(static_cast<uint32_t>(random() % 400), 40 + random() % 200));
  }
  const PaletteGroups groups = GroupColors(cels, 255);
  ExpectValid(cels, groups, 255);
}

}  // namespace
