// PNG pictures in the single-file run, through the built zoraven: the committed PNGs of
// tests/data/png (indexed at 8 and 4 bits, grey and true colour at 16 bits, interlaced or
// not, RGBA) give the cel and palette file composed for them from Pillow's decoding; a PNG of
// too many colours or cut short is refused with nothing written; a build without PNG input
// says what the file is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const fs::path kPng = fs::path(ZORAVEN_TEST_DATA) / "png";

#if defined(ZORAVEN_HAVE_SPNG)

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
                              "zoraven: rgba.png: 1 partly transparent pixel is shown opaque\n"}),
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
            "holds\n");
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
