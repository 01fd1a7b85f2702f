// --set's layout through the built zoraven: pictures without a place that are smaller than
// the largest are laid out in rows beside it, placed ones (a GIF image on a larger screen, a
// PNG's oFFs offset) and --stack keep their places; the set read back shows every picture
// whole where it was put, no two laid out overlap and the play area holds them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "set_support.h"
#include "support.h"

using set_support::Color;
using set_support::Layer;
using set_support::Shown;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

#if defined(ZORAVEN_HAVE_SPNG)
constexpr bool kPNG = true;

// An indexed PNG of the layer's size, colours and indices, its transparent index of alpha 0,
// with an oFFs chunk in pixels when `offset` is given.
bool WriteIndexedPng(const fs::path& path, const Layer& layer,
                     std::optional<std::pair<int32_t, int32_t>> offset) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (ctx == nullptr || out == nullptr) return false;
  spng_set_png_file(ctx, out);
  spng_ihdr ihdr{};
  ihdr.width = layer.width;
  ihdr.height = layer.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_set_ihdr(ctx, &ihdr);
  spng_plte plte{};
  plte.n_entries = static_cast<uint32_t>(layer.colors.size());
  for (size_t n = 0; n < layer.colors.size(); ++n) {
    plte.entries[n] = {layer.colors[n].r, layer.colors[n].g, layer.colors[n].b, 255};
  }
  spng_set_plte(ctx, &plte);
  spng_trns trns{};
  trns.n_type3_entries = static_cast<uint32_t>(layer.colors.size());
  for (size_t n = 0; n < layer.colors.size(); ++n) {
    trns.type3_alpha[n] = static_cast<int>(n) == layer.transparent ? 0 : 255;
  }
  spng_set_trns(ctx, &trns);
  if (offset) {
    spng_offs offs{offset->first, offset->second, 0};
    spng_set_offs(ctx, &offs);
  }
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < layer.height; ++y) {
    for (uint32_t x = 0; x < layer.width; ++x) pixels.push_back(layer.index(x, y));
  }
  const int error =
      spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  return std::fclose(out) == 0 && error == 0;
}
#else
constexpr bool kPNG = false;
#endif

const std::vector<Color> kColors = {set_support::kMagenta, set_support::kSkin, set_support::kBlue,
                                    set_support::kGreen};

// A picture whose image fills its box but for a frame of `margin` transparent pixels, in
// stripes of its own colour so that a shifted or cut cel shows.
Layer Drawing(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t color,
              uint16_t margin = 0) {
  return Layer{x, y, width, height, kColors, 0, [=](uint32_t px, uint32_t py) {
                 if (px < margin || py < margin || px + margin >= width || py + margin >= height) {
                   return uint8_t{0};
                 }
                 return static_cast<uint8_t>((px + py) % 3 == 0 ? 1 : color);
               }};
}

struct Picture {
  std::string file;           // NAME.gif or NAME.png
  uint16_t screen_width = 0;  // a GIF's screen; a PNG is its image's size
  uint16_t screen_height = 0;
  Layer image;
  std::optional<std::pair<int32_t, int32_t>> offset;  // a PNG's oFFs
  // Where the top-left corner of its visible box is shown, when it is laid out; otherwise
  // it stays at its place.
  std::optional<std::pair<uint32_t, uint32_t>> laid_out;
};

struct LayoutCase {
  const char* name;
  bool needs_png;
  std::vector<Picture> pictures;  // bottom first
  bool stack;
  uint32_t width, height;  // the play area
};

// A doll of 40 x 30 and accessories exported trimmed: they go to its right, 4 pixels off,
// taller first, in rows as wide as the doll.
const std::vector<LayoutCase> kLayoutCases = {
    {"TrimmedAccessoriesGoInRowsBesideTheDoll",
     false,
     {{"body.gif", 40, 30, Drawing(0, 0, 40, 30, 2), {}, {}},
      {"hat.gif", 24, 8, Drawing(0, 0, 24, 8, 3), {}, {{60, 0}}},
      {"bow.gif", 12, 20, Drawing(0, 0, 12, 20, 3), {}, {{44, 0}}},
      {"shoe.gif", 20, 8, Drawing(0, 0, 20, 8, 2), {}, {{44, 24}}}},
     false,
     84,
     32},
    {"StackLeavesEveryPictureAtZero",
     false,
     {{"body.gif", 40, 30, Drawing(0, 0, 40, 30, 2), {}, {}},
      {"hat.gif", 24, 8, Drawing(0, 0, 24, 8, 3), {}, {}},
      {"bow.gif", 12, 20, Drawing(0, 0, 12, 20, 3), {}, {}}},
     true,
     40,
     30},
    // The box laid out is the visible one, not the picture's frame around it.
    {"TheVisibleBoxIsLaidOut",
     false,
     {{"body.gif", 40, 30, Drawing(0, 0, 40, 30, 2), {}, {}},
      {"ring.gif", 20, 20, Drawing(0, 0, 20, 20, 3, 5), {}, {{44, 0}}}},
     false,
     54,
     30},
    // A box wider than the doll makes the rows as wide as itself.
    {"AWideBoxWidensTheRows",
     false,
     {{"body.gif", 20, 20, Drawing(0, 0, 20, 20, 2), {}, {}},
      {"belt.gif", 50, 4, Drawing(0, 0, 50, 4, 3), {}, {{24, 14}}},
      {"tile.gif", 10, 10, Drawing(0, 0, 10, 10, 3), {}, {{24, 0}}}},
     false,
     74,
     20},
    // Pictures as large as the largest are layers of the doll and stay.
    {"PicturesAsLargeAsTheLargestStay",
     false,
     {{"body.gif", 40, 30, Drawing(0, 0, 40, 30, 2), {}, {}},
      {"dress.gif", 30, 40, Drawing(0, 0, 30, 40, 3), {}, {}}},
     false,
     40,
     40},
    // A GIF's image on a larger screen and a PNG's oFFs are places; a PNG without is not.
    {"PlacedPicturesKeepTheirPlaces",
     true,
     {{"body.gif", 40, 30, Drawing(0, 0, 40, 30, 2), {}, {}},
      {"shirt.gif", 40, 30, Drawing(10, 8, 20, 10, 3), {}, {}},
      {"hat.png", 16, 6, Drawing(0, 0, 16, 6, 3), {{12, 1}}, {}},
      {"bag.png", 8, 9, Drawing(0, 0, 8, 9, 2), {}, {{44, 0}}}},
     false,
     52,
     30},
};

class SetLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SetLayout, PutsEveryPictureWhereItBelongs) {
  const LayoutCase& c = GetParam();
  if (c.needs_png && !kPNG) GTEST_SKIP() << "built without PNG input";
  TempDir dir;
  std::vector<std::string> args = {"--set", "doll"};
  if (c.stack) args.emplace_back("--stack");
  for (const Picture& picture : c.pictures) {
    if (picture.file.ends_with(".gif")) {
      ASSERT_TRUE(set_support::WriteGif(dir / picture.file, picture.screen_width,
                                        picture.screen_height, {picture.image}));
    } else {
#if defined(ZORAVEN_HAVE_SPNG)
      ASSERT_TRUE(WriteIndexedPng(dir / picture.file, picture.image, picture.offset));
#endif
    }
    args.push_back(picture.file);
  }
  const auto run = RunZoraven(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  const Bytes text = ReadFile(dir / "doll.cnf");
  const auto cnf = set_support::ParseConfiguration(std::string(text.begin(), text.end()));
  EXPECT_TRUE(cnf.unread.empty());
  EXPECT_EQ(cnf.width, c.width);
  EXPECT_EQ(cnf.height, c.height);
  ASSERT_EQ(cnf.cels.size(), c.pictures.size());

  // Each picture as the set should show it: where it stays, or its visible box moved whole.
  Shown expected;
  struct Box {
    uint32_t x0, y0, x1, y1;  // shown, right and bottom exclusive
  };
  std::vector<Box> laid_out;
  uint32_t stay_width = 0;
  for (size_t i = 0; i < c.pictures.size(); ++i) {
    const Picture& picture = c.pictures[i];
    const Layer& image = picture.image;
    const auto clear = [&](uint32_t x, uint32_t y) { return image.index(x, y) == 0; };
    const auto color = [&](uint32_t x, uint32_t y) { return image.colors[image.index(x, y)]; };
    uint32_t lowx = UINT32_MAX;
    uint32_t lowy = UINT32_MAX;
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        if (clear(x, y)) continue;
        lowx = std::min(lowx, x);
        lowy = std::min(lowy, y);
      }
    }
    // The cel line of this picture: cels are listed top first.
    const auto& line = cnf.cels[c.pictures.size() - 1 - i];
    const auto place = cnf.places.at(0).at(line.object);
    const auto cel = set_support::ReadKissCel(ReadFile(dir / line.file));
    ASSERT_TRUE(cel) << line.file;
    const uint32_t shown_x = static_cast<uint32_t>(place.first) + cel->xoff;
    const uint32_t shown_y = static_cast<uint32_t>(place.second) + cel->yoff;
    if (picture.laid_out) {
      EXPECT_EQ(std::make_pair(shown_x, shown_y), *picture.laid_out) << picture.file;
      set_support::Paint(expected, picture.laid_out->first - lowx, picture.laid_out->second - lowy,
                         image.width, image.height, clear, color);
      laid_out.push_back({shown_x, shown_y, shown_x + cel->width, shown_y + cel->height});
      continue;
    }
    EXPECT_EQ(place, std::make_pair(0, 0)) << picture.file;
    const uint32_t x0 = image.x + (picture.offset ? picture.offset->first : 0);
    const uint32_t y0 = image.y + (picture.offset ? picture.offset->second : 0);
    EXPECT_EQ(std::make_pair(shown_x, shown_y), std::make_pair(x0 + lowx, y0 + lowy))
        << picture.file;
    set_support::Paint(expected, x0, y0, image.width, image.height, clear, color);
    stay_width = std::max<uint32_t>({stay_width, picture.screen_width, x0 + image.width});
  }
  std::string why;
  const Shown shown = set_support::ShowSet(dir.path(), cnf, why);
  EXPECT_EQ(why, "");
  EXPECT_TRUE(shown == expected) << shown.size() << " pixels shown, " << expected.size()
                                 << " expected";
  // Whatever the packing: right of the pictures that stay, apart, inside the play area.
  for (size_t a = 0; a < laid_out.size(); ++a) {
    EXPECT_GE(laid_out[a].x0, stay_width);
    EXPECT_LE(laid_out[a].x1, cnf.width);
    EXPECT_LE(laid_out[a].y1, cnf.height);
    for (size_t b = a + 1; b < laid_out.size(); ++b) {
      const bool apart = laid_out[a].x1 <= laid_out[b].x0 || laid_out[b].x1 <= laid_out[a].x0 ||
                         laid_out[a].y1 <= laid_out[b].y0 || laid_out[b].y1 <= laid_out[a].y0;
      EXPECT_TRUE(apart) << "boxes " << a << " and " << b << " overlap";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SetLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return info.param.name; });

// An offset that would put a PNG left of or above the play area is refused, nothing written.
TEST(SetLayout, APngOffsetBeforeThePlayAreaIsRefused) {
  if (!kPNG) GTEST_SKIP() << "built without PNG input";
#if defined(ZORAVEN_HAVE_SPNG)
  TempDir dir;
  ASSERT_TRUE(WriteIndexedPng(dir / "hat.png", Drawing(0, 0, 8, 8, 2), {{-3, 2}}));
  const auto run = RunZoraven({"--set", "doll", "hat.png"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "hat.png... hat.png is placed at -3,2 by its offset, left of or above the play area\n");
  EXPECT_FALSE(fs::exists(dir / "doll.cnf"));
  EXPECT_FALSE(fs::exists(dir / "hat.cel"));
#endif
}

}  // namespace
