// PNG pictures in the single-file run, through the built zoraven: the committed PNGs of
// tests/data/png (indexed at 8 and 4 bits, grey and true colour at 16 bits, interlaced or
// not, RGBA) give the cel and palette file composed for them from Pillow's decoding; a PNG of
// too many colours, cut short or damaged is refused with nothing written, alone and in a set;
// an interlaced picture gives what the same picture plain gives; a build without PNG input
// says what the file is.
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

#include "support.h"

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
