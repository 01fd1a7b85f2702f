// GnomeKiss as a real client of a rebuilt set: the artist moves the hat in the configuration
// and rebuilds without the shoes' picture and with a new one of twenty colours, which grows
// the palette file from 16 colours to 256; every pixel of the play area in the viewer is
// held to the pictures composed, the hat where the artist put it and the old 4-bit shoes in
// their own black. Skipped without gnomekiss, Xvfb, xdotool and import.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "set_support.h"
#include "support.h"
#include "viewer_support.h"

using set_support::Color;
using set_support::Layer;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const Layer kBody{0,
                  0,
                  40,
                  30,
                  {set_support::kBlack, set_support::kSkin, set_support::kHair},
                  0,
                  [](uint32_t x, uint32_t y) {
                    if (x < 10 || x >= 30) return uint8_t{0};
                    return static_cast<uint8_t>(y < 4 ? 2 : 1);
                  }};
const Layer kHat{
    12,
    0,
    16,
    5,
    {set_support::kBlack, set_support::kBlue, set_support::kYellow},
    0,
    [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) % 4 == 0 ? 2 : 1); }};
// Black, the last colour of the first run: the first entry of the palette file's padding.
const Layer kShoes{
    10, 26, 20, 4, {set_support::kMagenta, set_support::kBlack}, 0, [](uint32_t x, uint32_t) {
      return uint8_t{x != 9 && x != 10};
    }};
constexpr int kHatDx = 3;
constexpr int kHatDy = 7;

// Twenty colours of a pixel each, new to the set.
Layer Many() {
  Layer layer{0, 0, 5, 4, {set_support::kBlack}, 0, [](uint32_t x, uint32_t y) {
                return static_cast<uint8_t>(1 + y * 5 + x);
              }};
  for (uint8_t n = 1; n <= 20; ++n) {
    layer.colors.push_back({static_cast<uint8_t>(10 * n), static_cast<uint8_t>(250 - 9 * n), 90});
  }
  return layer;
}

void Paint(set_support::Shown& shown, const Layer& layer, uint32_t x, uint32_t y) {
  set_support::Paint(
      shown, x, y, layer.width, layer.height,
      [&](uint32_t px, uint32_t py) { return layer.index(px, py) == 0; },
      [&](uint32_t px, uint32_t py) { return layer.colors[layer.index(px, py)]; });
}

TEST(GnomeKiss, ShowsARebuiltSetWithTheArtistsPlacesAndTheOldCelsColours) {
  const std::string missing = viewer_support::MissingProgram();
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  ASSERT_TRUE(set_support::WriteGif(dir / "body.gif", 40, 30, {kBody}));
  ASSERT_TRUE(set_support::WriteGif(dir / "hat.gif", 40, 30, {kHat}));
  ASSERT_TRUE(set_support::WriteGif(dir / "shoes.gif", 40, 30, {kShoes}));
  ASSERT_TRUE(set_support::WriteGif(dir / "many.gif", 5, 4, {Many()}));
  const auto first = RunZoraven({"--set", "doll", "body", "hat", "shoes"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(ReadFile(dir / "doll.kcf").size(), 32u + 16 * 3);
  // The artist moves the hat, object #1 (the cels are listed top first).
  const Bytes made = ReadFile(dir / "doll.cnf");
  std::string text(made.begin(), made.end());
  const std::string places = "$0 0,0 0,0 0,0";
  ASSERT_NE(text.find(places), std::string::npos) << text;
  text.replace(text.find(places), places.size(),
               "$0 0,0 " + std::to_string(kHatDx) + "," + std::to_string(kHatDy) + " 0,0");
  WriteFile(dir / "doll.cnf", Bytes(text.begin(), text.end()));
  const Bytes shoes = ReadFile(dir / "shoes.cel");

  const auto run = RunZoraven({"--set", "doll", "body", "hat", "many"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_EQ(ReadFile(dir / "doll.kcf").size(), 32u + 256 * 3);
  ASSERT_EQ(ReadFile(dir / "shoes.cel"), shoes);
  const Bytes rebuilt = ReadFile(dir / "doll.cnf");
  const auto cnf = set_support::ParseConfiguration(std::string(rebuilt.begin(), rebuilt.end()));
  ASSERT_EQ(cnf.width, 49u);
  ASSERT_EQ(cnf.height, 30u);

  viewer_support::Viewer viewer(dir / "home");
  ASSERT_TRUE(viewer.Open(dir / "doll.cnf")) << viewer.failure();

  // The play area shows colour 0 of the palette file where no cel is.
  const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / "doll.kcf"));
  ASSERT_FALSE(palette.empty());
  set_support::Shown composed;
  Paint(composed, kBody, 0, 0);
  Paint(composed, kHat, kHat.x + kHatDx, kHat.y + kHatDy);
  Paint(composed, kShoes, kShoes.x, kShoes.y);
  Paint(composed, Many(), 44, 0);
  const int width = static_cast<int>(cnf.width);
  const int height = static_cast<int>(cnf.height);
  std::vector<Color> expected(static_cast<size_t>(width) * height, palette[0]);
  for (const auto& [place, color] : composed) {
    expected[size_t{place.second} * width + place.first] = color;
  }

  using viewer_support::At;
  size_t best = 0;
  const bool found = viewer_support::WaitFor(viewer_support::kPatience, [&] {
    const Bytes rgb = viewer.Screenshot(dir / "shot.rgb");
    if (rgb.empty()) return false;
    // The play area's top-left corner: where three known pixels match, then every pixel.
    for (int y = 0; y + height <= viewer_support::kScreenHeight; ++y) {
      for (int x = 0; x + width <= viewer_support::kScreenWidth; ++x) {
        if (!(At(rgb, x, y) == expected[0]) ||
            !(At(rgb, x + 20, y + 15) == expected[size_t{15} * width + 20]) ||
            !(At(rgb, x + 44, y) == expected[44])) {
          continue;
        }
        size_t same = 0;
        for (int py = 0; py < height; ++py) {
          for (int px = 0; px < width; ++px) {
            same += At(rgb, x + px, y + py) == expected[static_cast<size_t>(py) * width + px];
          }
        }
        best = std::max(best, same);
        if (same == expected.size()) return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the rebuilt set; at best " << best << " of "
                     << expected.size() << " pixels";
  std::printf(
      "GnomeKiss shows the rebuilt set: all %zu play-area pixels equal, the hat moved by %d,%d "
      "and the 4-bit shoes black beside a 256-colour palette file\n",
      expected.size(), kHatDx, kHatDy);
}

}  // namespace
