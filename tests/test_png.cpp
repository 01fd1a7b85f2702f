// PNG pictures in the single-file run, through the built zoraven: the committed PNGs of
// tests/data/png (indexed at 8 and 4 bits, grey and true colour at 16 bits, interlaced or
// not, RGBA) give the cel and palette file composed for them from Pillow's decoding; a PNG of
// too many colours, cut short or damaged is refused with nothing written, alone and in a set;
// an interlaced picture gives what the same picture plain gives; an opaque picture keeps every
// pixel, its colour 0 too; a build without PNG input says what the file is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#if defined(ZORAVEN_HAVE_SPNG)
#include <spng.h>
#endif

#include "set_support.h"
#include "support.h"

using set_support::Color;
using testing_support::Bytes;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const fs::path kPng = fs::path(ZORAVEN_TEST_DATA) / "png";

#if defined(ZORAVEN_HAVE_SPNG)

// A PNG through libspng's encoder: indexed when `table` is given (its entries' alpha in
// `alpha`, which may be shorter; `pixels` a byte an index, packed here to `depth` bits), else
// RGBA of 8-bit samples.
Bytes EncodePng(uint32_t width, uint32_t height, bool interlaced, const Bytes& table,
                const Bytes& alpha, const Bytes& pixels, uint8_t depth = 8) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = table.empty() ? 8 : depth;
  ihdr.color_type = table.empty() ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_INDEXED;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  if (!table.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(table.size() / 3);
    for (size_t n = 0; n < plte.n_entries; ++n) {
      plte.entries[n] = {table[3 * n], table[3 * n + 1], table[3 * n + 2], 255};
    }
    spng_set_plte(ctx, &plte);
    spng_trns trns{};
    trns.n_type3_entries = static_cast<uint32_t>(alpha.size());
    for (size_t n = 0; n < alpha.size(); ++n) trns.type3_alpha[n] = alpha[n];
    if (!alpha.empty()) spng_set_trns(ctx, &trns);
  }
  Bytes packed = pixels;
  if (!table.empty() && depth < 8) {
    const size_t row_bytes = (size_t{width} * depth + 7) / 8;
    packed.assign(row_bytes * height, 0);
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < width; ++x) {
        const size_t bit = x * depth;
        packed[y * row_bytes + bit / 8] |=
            static_cast<uint8_t>(pixels[y * width + x] << (8 - depth - bit % 8));
      }
    }
  }
  Bytes png;
  if (spng_encode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) ==
      0) {
    size_t length = 0;
    int error = 0;
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
    if (buffer != nullptr) png.assign(buffer, buffer + length);
    std::free(buffer);
  }
  spng_ctx_free(ctx);
  return png;
}

// The offset of the first chunk of `type` (its length field); the file's size when none.
size_t FindChunk(const Bytes& png, const std::string& type) {
  size_t at = 8;
  while (at + 8 <= png.size()) {
    if (std::string(png.begin() + static_cast<long>(at) + 4,
                    png.begin() + static_cast<long>(at) + 8) == type) {
      return at;
    }
    const uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
                            (uint32_t{png[at + 2]} << 8) | png[at + 3];
    at += 12 + length;
  }
  return png.size();
}

// Flips a bit of the CRC of the first chunk of `type`.
void BreakCrc(Bytes& png, const std::string& type) {
  const size_t at = FindChunk(png, type);
  ASSERT_LT(at, png.size()) << type;
  const uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
                          (uint32_t{png[at + 2]} << 8) | png[at + 3];
  png[at + 8 + length] ^= 1;
}

struct DamageCase {
  const char* name;
  uint8_t index;  // of the pixel at 2,1, in a palette of 4 colours
  std::function<void(Bytes&)> damage;
  const char* reason;  // what standard error names
};

class PngDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PngDamage, IsRefusedWithTheDamageNamedAndNothingWritten) {
  const DamageCase& c = GetParam();
  // A 4 x 3 indexed picture, its colour 0 transparent.
  Bytes pixels(12, 1);
  pixels[0] = 0;
  pixels[6] = c.index;
  const Bytes table{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  Bytes png = EncodePng(4, 3, false, table, {0}, pixels);
  ASSERT_FALSE(png.empty());
  c.damage(png);
  TempDir dir;
  WriteFile(dir / "t.png", png);
  const std::string err =
      std::string("zoraven: t.png is a PNG image that cannot be read (") + c.reason + ")\n";
  for (const auto& args :
       {std::vector<std::string>{"t.png"}, std::vector<std::string>{"--set", "s", "t.png"}}) {
    const auto result = RunZoraven(args, dir.path());
    EXPECT_EQ(result.status, 1) << args.size();
    EXPECT_EQ(result.out, "t.png... Unable to read file t.png\n") << args.size();
    EXPECT_EQ(result.err, err) << args.size();
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"t.png"}) << args.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PngDamage,
    ::testing::Values(
        DamageCase{"ImageDataCrc", 3, [](Bytes& png) { BreakCrc(png, "IDAT"); },
                   "its IDAT chunk, the image data, fails its CRC check"},
        DamageCase{"IendCrc", 3, [](Bytes& png) { BreakCrc(png, "IEND"); },
                   "its IEND chunk fails its CRC check"},
        // libspng leaves out an ancillary chunk whose CRC fails; the transparency is
        // one the picture cannot lose.
        DamageCase{"TransparencyCrc", 3, [](Bytes& png) { BreakCrc(png, "tRNS"); },
                   "its tRNS chunk, the transparency, fails its CRC check"},
        DamageCase{"NoIend", 3, [](Bytes& png) { png.resize(FindChunk(png, "IEND")); },
                   "it ends without its IEND chunk"},
        // libspng itself takes an IEND chunk that the file ends in before its CRC does.
        DamageCase{"IendCut", 3, [](Bytes& png) { png.resize(png.size() - 2); },
                   "its IEND chunk is cut short"},
        DamageCase{"IndexPastPalette", 5, [](Bytes& /*png*/) {},
                   "its pixel at 2,1 takes colour 5, past the 4 colours of its palette"}),
    [](const auto& info) { return info.param.name; });

// A CRC that fails on a chunk the cel does not use (here a comment) leaves that chunk out and
// the picture whole.
TEST(PngDamage, AnUnusedChunkThatFailsItsCrcIsLeftOut) {
  const Bytes table{0, 0, 0, 255, 0, 0};
  const Bytes png = EncodePng(2, 2, false, table, {}, {0, 1, 1, 0});
  ASSERT_FALSE(png.empty());
  const Bytes text{0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 1, 2, 3, 4};
  Bytes damaged = png;
  damaged.insert(damaged.begin() + static_cast<long>(FindChunk(png, "IEND")), text.begin(),
                 text.end());
  TempDir dir;
  WriteFile(dir / "plain.png", png);
  WriteFile(dir / "noted.png", damaged);
  for (const char* name : {"plain.png", "noted.png"}) {
    const auto result = RunZoraven({name}, dir.path());
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.err, "") << name;
  }
  EXPECT_EQ(ReadFile(dir / "noted.cel"), ReadFile(dir / "plain.cel"));
  EXPECT_EQ(ReadFile(dir / "noted.kcf"), ReadFile(dir / "plain.kcf"));
}

// The passes of an interlaced picture bring its pixels out of row order: here the first pass
// brings 8,0 (transparent, blue underneath) and 0,0 (red) before 1,0 (transparent, green
// underneath) and 2,0 (white). Colour 0 and the colours' order follow the rows all the same,
// alone and in a set.
TEST(PngInterlaced, GivesThePaletteFileAndCelOfThePlainPicture) {
  constexpr uint32_t kWidth = 10;
  constexpr uint32_t kHeight = 9;
  Bytes rgba(size_t{kWidth} * kHeight * 4, 0);
  const auto put = [&](uint32_t x, uint32_t y, Bytes pixel) {
    std::copy(pixel.begin(), pixel.end(),
              rgba.begin() + static_cast<long>(4 * (size_t{y} * kWidth + x)));
  };
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      put(x, y, {static_cast<uint8_t>(20 * y), static_cast<uint8_t>(x % 3 * 90), 7, 255});
    }
  }
  put(0, 0, {255, 0, 0, 255});
  put(1, 0, {0, 255, 0, 0});
  put(2, 0, {255, 255, 255, 255});
  put(8, 0, {0, 0, 255, 0});
  put(4, 4, {0, 0, 255, 0});
  TempDir dir;
  WriteFile(dir / "plain.png", EncodePng(kWidth, kHeight, false, {}, {}, rgba));
  WriteFile(dir / "woven.png", EncodePng(kWidth, kHeight, true, {}, {}, rgba));
  for (const char* name : {"plain", "woven"}) {
    ASSERT_EQ(RunZoraven({std::string(name) + ".png"}, dir.path()).status, 0) << name;
    ASSERT_EQ(
        RunZoraven({"--set", std::string("set-") + name, std::string(name) + ".png"}, dir.path())
            .status,
        0)
        << name;
  }
  EXPECT_EQ(ReadFile(dir / "woven.cel"), ReadFile(dir / "plain.cel"));
  EXPECT_EQ(ReadFile(dir / "woven.kcf"), ReadFile(dir / "plain.kcf"));
  EXPECT_EQ(ReadFile(dir / "set-woven.kcf"), ReadFile(dir / "set-plain.kcf"));
  // Colour 0 is the green under the first transparent pixel, row after row.
  const Bytes kcf = ReadFile(dir / "plain.kcf");
  ASSERT_GE(kcf.size(), 32u + 3);
  EXPECT_EQ(Bytes(kcf.begin() + 32, kcf.begin() + 35), (Bytes{0, 255, 0}));
}

// Indices of 1, 2 and 4 bits, plain and interlaced, in rows that end inside a byte, give what
// the same indices at 8 bits give; colour 1 is partly transparent and counted as such. At
// each depth an index past a palette one colour short is named.
TEST(PngIndexed, EveryDepthGivesWhatEightBitsGive) {
  constexpr uint32_t kWidth = 13;
  constexpr uint32_t kHeight = 7;
  constexpr std::pair<uint8_t, size_t> kDepths[] = {{1, 2}, {2, 4}, {4, 16}};  // and colours
  for (const auto& [depth, colours] : kDepths) {
    Bytes table;
    for (size_t n = 0; n < colours; ++n) {
      table.insert(table.end(), {static_cast<uint8_t>(n * 15), static_cast<uint8_t>(255 - n),
                                 static_cast<uint8_t>(n * 7)});
    }
    Bytes pixels(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<uint8_t>((i * 5 + i / kWidth) % colours);
    }
    const Bytes alpha{0, 128};
    TempDir dir;
    WriteFile(dir / "wide.png", EncodePng(kWidth, kHeight, false, table, alpha, pixels));
    WriteFile(dir / "plain.png", EncodePng(kWidth, kHeight, false, table, alpha, pixels, depth));
    WriteFile(dir / "woven.png", EncodePng(kWidth, kHeight, true, table, alpha, pixels, depth));
    const auto partly = std::count(pixels.begin(), pixels.end(), 1);
    for (const char* name : {"wide", "plain", "woven"}) {
      const auto result = RunZoraven({std::string(name) + ".png"}, dir.path());
      EXPECT_EQ(result.status, 0) << name << int{depth};
      EXPECT_EQ(result.err, "zoraven: " + std::string(name) + ".png: " + std::to_string(partly) +
                                " partly transparent pixels are shown opaque\n")
          << name << int{depth};
      EXPECT_EQ(ReadFile(dir / (std::string(name) + ".cel")), ReadFile(dir / "wide.cel"))
          << name << int{depth};
      EXPECT_EQ(ReadFile(dir / (std::string(name) + ".kcf")), ReadFile(dir / "wide.kcf"))
          << name << int{depth};
    }
    // Only the last pixel of row 5 takes the colour the palette lacks.
    std::replace(pixels.begin(), pixels.end(), static_cast<uint8_t>(colours - 1), uint8_t{0});
    pixels[6 * kWidth - 1] = static_cast<uint8_t>(colours - 1);
    table.resize(table.size() - 3);
    for (const bool interlaced : {false, true}) {
      WriteFile(dir / "past.png", EncodePng(kWidth, kHeight, interlaced, table, {}, pixels, depth));
      const auto past = RunZoraven({"past.png"}, dir.path());
      EXPECT_EQ(past.status, 1) << int{depth};
      EXPECT_NE(past.err.find("its pixel at 12,5 takes colour " + std::to_string(colours - 1)),
                std::string::npos)
          << past.err;
    }
  }
}

// Transparent pixels of thousands of colours show as one: the picture gives what the same
// picture gives with every transparent pixel in the colour of the first, its soft pixels
// counted alike, however many values its pixels take; and an interlaced PNG of it, whose
// rows come out of order, gives the same under every cut.
TEST(PngRgba, TransparentPixelsOfManyValuesAreOneColour) {
  constexpr uint32_t kSide = 96;
  Bytes varied;
  Bytes plain;
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    const auto low = static_cast<uint8_t>(i);
    const auto high = static_cast<uint8_t>(i >> 8);
    Bytes pixel;
    switch (i % 4) {
      case 0:  // transparent, each of another colour
        pixel = {low, high, 7, 0};
        break;
      case 1:  // soft below the default cut, each of another colour
        pixel = {high, low, 9, 100};
        break;
      case 2:  // opaque, of 200 colours
        pixel = {static_cast<uint8_t>(i % 200), 50, 60, 255};
        break;
      default:  // soft, shown
        pixel = {static_cast<uint8_t>(i % 40), 70, 80, 200};
        break;
    }
    varied.insert(varied.end(), pixel.begin(), pixel.end());
    if (pixel[3] < 128) pixel = {0, 0, 7, pixel[3]};  // the first transparent one's colour
    plain.insert(plain.end(), pixel.begin(), pixel.end());
  }
  const Bytes pngs[] = {EncodePng(kSide, kSide, false, {}, {}, varied),
                        EncodePng(kSide, kSide, true, {}, {}, varied),
                        EncodePng(kSide, kSide, false, {}, {}, plain)};
  const std::vector<std::string> cuts[] = {
      {}, {"--alpha-threshold=210"}, {"--alpha-threshold=150"}, {"--matte=#102030"}};
  for (const auto& cut : cuts) {
    std::vector<std::string> args = cut;
    args.emplace_back("pic.png");
    TempDir first;
    WriteFile(first / "pic.png", pngs[0]);
    const auto expected = RunZoraven(args, first.path());
    EXPECT_EQ(expected.status, 0);
    for (size_t n = 1; n < 3; ++n) {
      // The plain picture is the same only where the cut makes its soft pixels transparent.
      if (n == 2 && !cut.empty()) continue;
      TempDir dir;
      WriteFile(dir / "pic.png", pngs[n]);
      const auto result = RunZoraven(args, dir.path());
      EXPECT_EQ(result.out, expected.out) << n;
      EXPECT_EQ(result.err, expected.err) << n;
      for (const char* file : {"pic.cel", "pic.kcf"}) {
        EXPECT_EQ(ReadFile(dir / file), ReadFile(first / file)) << file << " " << n;
      }
    }
  }
}

struct PngCase {
  const char* name;
  std::string typed;  // the name given on the command line
  std::string err;    // standard error
};

class PngRun : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRun, GivesTheComposedCelAndPaletteFile) {
  const PngCase& c = GetParam();
  TempDir dir;
  fs::copy_file(kPng / (std::string(c.name) + ".png"), dir / (std::string(c.name) + ".png"));
  const auto result = RunZoraven({c.typed}, dir.path());
  EXPECT_EQ(result.status, 0);
  const std::string base = c.name;
  EXPECT_EQ(result.out, base + ".png... " + base + ".cel... " + base + ".kcf... done.\n");
  EXPECT_EQ(result.err, c.err);
  for (const char* extension : {".cel", ".kcf"}) {
    EXPECT_EQ(ReadFile(dir / (base + extension)), ReadFile(kPng / (base + extension))) << extension;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngRun,
    ::testing::Values(PngCase{"indexed8", "indexed8.png", ""},
                      // Without a GIF of the name, the PNG is the picture.
                      PngCase{"indexed4i", "indexed4i", ""}, PngCase{"grey16i", "grey16i.PNG", ""},
                      PngCase{"rgb16i", "rgb16i.png", ""},
                      PngCase{"rgba", "rgba.png",
                              "zoraven: rgba.png: 1 soft pixel (alpha 1 to 247): none below alpha "
                              "128, 1 at or above it shown opaque; --truecolor keeps them "
                              "soft\n"}),
    [](const auto& info) { return info.param.name; });

TEST(PngRun, RefusesWhatItCannotHoldAndWritesNothing) {
  TempDir dir;
  fs::copy_file(kPng / "many.png", dir / "many.png");
  auto bytes = ReadFile(kPng / "rgb16i.png");
  bytes.resize(bytes.size() / 2);
  WriteFile(dir / "cut.png", bytes);
  const auto many = RunZoraven({"many.png"}, dir.path());
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.out,
            "many.png... many.png holds 300 colours, more than the 256 that a cel's palette "
            "holds; --truecolor keeps every colour in a 32-bit cel\n");
  const auto cut = RunZoraven({"cut.png"}, dir.path());
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "cut.png... Unable to read file cut.png\n");
  EXPECT_EQ(cut.err.rfind("zoraven: cut.png is a PNG image that cannot be read (", 0), 0u)
      << cut.err;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"cut.png", "many.png"}));
}

// An opaque picture (no transparency chunk or every alpha 255, no alpha channel or every
// pixel's 255): its cel shows every pixel, each in its own colour, and colour 0 of the palette
// file is a plain colour that no pixel takes.
struct OpaqueCase {
  const char* name;
  Bytes table;                  // an indexed picture's colours; empty for RGBA
  Bytes alpha;                  // its transparency chunk, when it has one
  std::vector<Color> colors;    // a pixel's colour by the index below
  std::vector<uint8_t> pixels;  // 6 x 4, an index into `colors` (for an indexed picture its own)
  uint8_t bits;                 // the cel's depth
  Color zero;                   // colour 0 of the palette file
  std::vector<std::pair<size_t, uint8_t>> kept;  // pixels whose index stays as drawn
};

constexpr uint32_t kOpaqueWidth = 6;
constexpr uint32_t kOpaqueHeight = 4;

Bytes TableOf(const std::vector<Color>& colors) {
  Bytes table;
  for (const Color& c : colors) table.insert(table.end(), {c.r, c.g, c.b});
  return table;
}

Bytes OpaquePng(const OpaqueCase& c) {
  if (!c.table.empty()) {
    return EncodePng(kOpaqueWidth, kOpaqueHeight, false, c.table, c.alpha, c.pixels);
  }
  Bytes rgba;
  for (const uint8_t index : c.pixels) {
    const Color& color = c.colors[index];
    rgba.insert(rgba.end(), {color.r, color.g, color.b, 255});
  }
  return EncodePng(kOpaqueWidth, kOpaqueHeight, false, {}, {}, rgba);
}

const std::vector<Color> kFour{{255, 255, 255}, {200, 0, 0}, {0, 120, 0}, {0, 0, 90}};
// Sixteen colours, none white; colour 9 is one no pixel takes.
const std::vector<Color> kSixteen = [] {
  std::vector<Color> colors;
  for (uint8_t n = 0; n < 16; ++n) colors.push_back({static_cast<uint8_t>(n * 9), 40, 50});
  return colors;
}();

class PngOpaque : public ::testing::TestWithParam<OpaqueCase> {};

TEST_P(PngOpaque, ShowsEveryPixelInItsColourAndColourZeroIsNoPixels) {
  const OpaqueCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "pic.png", OpaquePng(c));
  // -z finds no transparent colour in it and changes nothing.
  for (const bool transparent : {false, true}) {
    const auto result = RunZoraven(transparent ? std::vector<std::string>{"-z", "pic.png"}
                                               : std::vector<std::string>{"pic.png"},
                                   dir.path());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "pic.png... pic.cel... pic.kcf... done.\n");
    EXPECT_EQ(result.err, transparent ? "zoraven: pic.png has no transparent colour; --transparent "
                                        "changes nothing\n"
                                      : "");
    const auto cel = set_support::ReadKissCel(ReadFile(dir / "pic.cel"));
    const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / "pic.kcf"));
    ASSERT_TRUE(cel.has_value());
    EXPECT_EQ(cel->bits, c.bits);
    ASSERT_EQ(palette.size(), c.bits == 4 ? 16u : 256u);
    EXPECT_EQ(palette[0], c.zero);
    ASSERT_EQ(cel->width, kOpaqueWidth);
    ASSERT_EQ(cel->height, kOpaqueHeight);
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      const uint8_t index = cel->indices[i];
      EXPECT_NE(index, 0) << i;
      EXPECT_EQ(palette[index], c.colors[c.pixels[i]]) << i;
      EXPECT_NE(palette[index], c.zero) << i;
    }
    for (const auto& [at, index] : c.kept) EXPECT_EQ(cel->indices[at], index) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngOpaque,
    ::testing::Values(
        // White is taken (by colour 0 itself), so colour 0 is the lightest grey left.
        OpaqueCase{"IndexedTakingColourZero",
                   TableOf(kFour),
                   {},
                   kFour,
                   {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 0, 0, 3, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                   4,
                   {254, 254, 254},
                   {}},
        // Colours past the first free one keep their indices, and so the cel its depth.
        OpaqueCase{
            "IndexedWithOneToSpare",
            TableOf(kSixteen),
            {},
            kSixteen,
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 0, 15, 15, 12, 12, 0, 8, 1},
            4,
            {255, 255, 255},
            {{10, 11}, {14, 15}, {8, 9}, {0, 1}}},
        OpaqueCase{"IndexedEveryAlphaOpaque",
                   TableOf({kFour.begin() + 1, kFour.end()}),
                   {255, 255, 255},
                   {kFour.begin() + 1, kFour.end()},
                   {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2},
                   4,
                   {255, 255, 255},
                   {}},
        // The first colour used no longer falls to colour 0: the colours follow it, in order.
        OpaqueCase{"TrueColour",
                   {},
                   {},
                   kFour,
                   {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1},
                   4,
                   {254, 254, 254},
                   {{0, 1}, {2, 2}, {4, 3}, {12, 4}}}),
    [](const auto& info) { return info.param.name; });

// A palette file of 16 colours, 24 bits each.
Bytes KcfOf(const std::vector<Color>& colors) {
  const Bytes header{'K', 'i', 'S', 'S', 0x10, 24, 0, 0, 16, 0, 1, 0};
  const Bytes table = TableOf(colors);
  Bytes kcf(32 + 48, 0);
  std::copy(header.begin(), header.end(), kcf.begin());
  std::copy(table.begin(), table.begin() + static_cast<long>(std::min<size_t>(table.size(), 48)),
            kcf.begin() + 32);
  return kcf;
}

// With -p, an opaque picture's colour 0 takes its colour in the set's palette file too, as
// every other colour does, and a picture of all 256 colours is mapped as well.
TEST(PngOpaque, MapsColourZeroOntoTheSetsPaletteFile) {
  TempDir dir;
  // The set's colour 0 is the picture's colour 0, which the picture's pixels take at 4.
  WriteFile(dir / "set.kcf", KcfOf({kFour[0], kFour[3], kFour[2], kFour[1], kFour[0]}));
  const std::vector<uint8_t> pixels{0, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 0,
                                    0, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 0};
  WriteFile(dir / "pic.png",
            EncodePng(kOpaqueWidth, kOpaqueHeight, false, TableOf(kFour), {}, pixels));
  std::vector<uint8_t> every(256);
  Bytes table;
  for (size_t n = 0; n < every.size(); ++n) {
    every[n] = static_cast<uint8_t>(n);
    table.insert(table.end(), {static_cast<uint8_t>(n), 0, 0});
  }
  WriteFile(dir / "all.png", EncodePng(16, 16, false, table, {}, every));
  const auto result = RunZoraven({"pic.png", "-p", "set.kcf"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  const auto cel = set_support::ReadKissCel(ReadFile(dir / "pic.cel"));
  ASSERT_TRUE(cel.has_value());
  const uint8_t taken[] = {4, 3, 2, 1};
  ASSERT_EQ(cel->indices.size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(cel->indices[i], taken[pixels[i]]) << i;
  const auto all = RunZoraven({"all.png", "-p", "set.kcf"}, dir.path());
  EXPECT_EQ(all.status, 0) << all.out;
  const auto all_cel = set_support::ReadKissCel(ReadFile(dir / "all.cel"));
  ASSERT_TRUE(all_cel.has_value());
  EXPECT_EQ(all_cel->indices.size(), every.size());
  EXPECT_EQ(std::count(all_cel->indices.begin(), all_cel->indices.end(), 0), 0);
}

// A picture whose pixels take all 256 colours leaves none for colour 0: it is refused with
// the ways that keep it, indexed or true colour, and nothing is written.
TEST(PngOpaque, RefusesAPictureOfAll256Colours) {
  TempDir dir;
  std::vector<uint8_t> every(256);
  Bytes table;
  Bytes rgba;
  for (size_t n = 0; n < every.size(); ++n) {
    every[n] = static_cast<uint8_t>(n);
    table.insert(table.end(), {static_cast<uint8_t>(n), 7, 0});
    rgba.insert(rgba.end(), {static_cast<uint8_t>(n), 7, 0, 255});
  }
  WriteFile(dir / "indexed.png", EncodePng(16, 16, false, table, {}, every));
  WriteFile(dir / "true.png", EncodePng(16, 16, false, {}, {}, rgba));
  for (const std::string name : {"indexed.png", "true.png"}) {
    const auto result = RunZoraven({name}, dir.path());
    EXPECT_EQ(result.status, 1) << name;
    std::string refusal = name;
    refusal.append("... ").append(name).append(
        " is opaque and takes all 256 colours, but a cel shows 255, its colour 0 being "
        "transparent; --truecolor keeps every colour in a 32-bit cel, and --set reduces them "
        "to 255\n");
    EXPECT_EQ(result.out, refusal);
    EXPECT_EQ(result.err, "") << name;
  }
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"indexed.png", "true.png"}));
}

#else

TEST(PngRun, ABuildWithoutPngInputSaysSo) {
  TempDir dir;
  fs::copy_file(kPng / "indexed8.png", dir / "shirt.png");
  const auto result = RunZoraven({"shirt.png"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "shirt.png... Unable to read file shirt.png\n");
  EXPECT_EQ(result.err, "zoraven: shirt.png is a PNG image; this build reads GIF only\n");
  const auto set = RunZoraven({"--set", "doll", "shirt.png"}, dir.path());
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "zoraven: shirt.png is a PNG image; this build reads GIF only\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"shirt.png"});
}

#endif

}  // namespace
