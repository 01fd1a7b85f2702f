// The reading corpus: GIFs made by other encoders, read by ReadGIF and ReadImage, against
// the first image as another decoder saw it (tests/data/make_corpus.py remakes both).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agif.h"
#include "support.h"

namespace {

// Pairs every .gif in the corpus directory with a .expected text file of the same stem and checks
// the library's reading of the one against the other. ReadExpected turns the text into an
// Expected, and CorpusNames supplies the stems that parameterise both CorpusFile tests. Each test
// calls ReadGIF first, hands its global structure and open stream to an image reader, closes the
// stream, compares, then frees. One test covers ReadImage's matrix, palette and descriptor fields,
// the other ReadImageRows' rows.
const std::filesystem::path kCorpus = std::filesystem::path(ZORAVEN_TEST_DATA) / "corpus";

struct Expected {
  int width = 0, height = 0, xoff = 0, yoff = 0, interlace = 0, transparent = -1, delay = 0,
      disposal = 0;
  std::vector<RGBtype> colors;
  std::vector<int> pixels;  // row order
};

// Reads NAME.expected (format in make_corpus.py); false when it is malformed.
bool ReadExpected(const std::filesystem::path& path, Expected& e) {
  std::ifstream in(path);
  // Receives each label in turn; only the last one, before the pixel list, is compared with
  // anything.
  std::string word;
  std::string delay;
  int ncolors = 0;
  in >> word >> e.width >> e.height >> word >> e.xoff >> e.yoff >> word >> e.interlace >> word >>
      e.transparent >> word >> delay >> word >> e.disposal >> word >> ncolors;
  e.delay = delay == "none" ? 1000 : std::stoi(delay);  // no control extension: the default
  for (int n = 0; n < ncolors; ++n) {
    int r = 0;
    int g = 0;
    int b = 0;
    in >> r >> g >> b;
    e.colors.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  }
  in >> word;
  if (word != "pixels") return false;
  e.pixels.resize(static_cast<size_t>(e.width) * e.height);
  for (int& v : e.pixels) in >> v;
  // A short or non-numeric pixel list sets the fail state in the loop above and gives false.
  // Meeting the end of the file right after the last number still counts as success.
  return static_cast<bool>(in);
}

std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  // The length test leaves out a bare ".gif", whose stem would be empty; "a.gif" gives "a".
  for (const std::string& file : testing_support::ListDir(kCorpus))
    if (file.size() > 4 && file.ends_with(".gif")) names.push_back(file.substr(0, file.size() - 4));
  return names;
}

}  // namespace

TEST(Corpus, CoversTheEncoders) {
  int imagemagick = 0;
  int pillow = 0;
  int gifbuild = 0;
  for (const std::string& name : CorpusNames()) {
    imagemagick += name.starts_with("imagemagick_");
    pillow += name.starts_with("pillow_");
    gifbuild += name.starts_with("gifbuild_");
  }
  EXPECT_GT(imagemagick, 0);
  EXPECT_GT(pillow, 0);
  EXPECT_GT(gifbuild, 0);
}

class CorpusFile : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, ReadsTheFirstImageAsTheOtherDecoderDid) {
  Expected e;
  ASSERT_TRUE(ReadExpected(kCorpus / (GetParam() + ".expected"), e));

  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, (kCorpus / (GetParam() + ".gif")).c_str());
  ASSERT_NE(fp, nullptr);
  gifimgtype* image = ReadImage(global, fp);
  // Closed before the null check, because a failing ASSERT returns from the test at once.
  std::fclose(fp);
  ASSERT_NE(image, nullptr);

  EXPECT_EQ(image->width, e.width);
  EXPECT_EQ(image->height, e.height);
  EXPECT_EQ(image->xoff, e.xoff);
  EXPECT_EQ(image->yoff, e.yoff);
  EXPECT_EQ(image->interlace, e.interlace);
  EXPECT_EQ(image->transparent, e.transparent);
  EXPECT_EQ(image->delay, e.delay);
  EXPECT_EQ(image->disposal, e.disposal);

  ASSERT_NE(image->palette, nullptr);
  // Fatal on a mismatch, since the loop below indexes both palettes by the expected count.
  ASSERT_EQ(image->palette->totalcolors, static_cast<int>(e.colors.size()));
  for (size_t n = 0; n < e.colors.size(); ++n) {
    const RGBtype& got = image->palette->color[n];
    EXPECT_TRUE(got.red == e.colors[n].red && got.green == e.colors[n].green &&
                got.blue == e.colors[n].blue)
        << "colour " << n;
  }

  // The size checks above don't stop the test, so the pixels are compared only when both sizes
  // match. The matrix is indexed column first: a 2x2 image is gathered as [0][0], [1][0], [0][1],
  // [1][1] to give row order.
  if (image->width == e.width && image->height == e.height) {
    std::vector<int> got;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) got.push_back(image->pixels[x][y]);
    EXPECT_EQ(got, e.pixels);
  }

  // An image can share the global palette, so only one of its own is freed here, while image can
  // still be read.
  if (image->palette != global->palette) DeallocatePalette(image->palette);
  DeallocateImage(image);
  DeallocateGlobal(global);
}

// The row road reads the same pixels as the other decoder saw them.
TEST_P(CorpusFile, ReadsTheFirstImageAsRowsAsTheOtherDecoderDid) {
  Expected e;
  ASSERT_TRUE(ReadExpected(kCorpus / (GetParam() + ".expected"), e));
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, (kCorpus / (GetParam() + ".gif")).c_str());
  ASSERT_NE(fp, nullptr);
  gifrowstype rows;
  gifimgtype* image = ReadImageRows(global, fp, &rows);
  std::fclose(fp);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(rows.width, e.width);
  ASSERT_EQ(rows.height, e.height);
  // Every pixel must have been stored: a 3x2 image needs 6.
  EXPECT_EQ(rows.stored, uint32_t{rows.width} * rows.height);
  std::vector<int> got;
  for (int y = 0; y < rows.height; ++y)
    for (int x = 0; x < rows.width; ++x) got.push_back(rows.row[y][x]);
  EXPECT_EQ(got, e.pixels);
  if (image->palette != global->palette) DeallocatePalette(image->palette);
  DeallocateRows(&rows);
  DeallocateImage(image);
  DeallocateGlobal(global);
}

// The stem becomes part of the test name, so corpus file stems may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, CorpusFile, ::testing::ValuesIn(CorpusNames()),
                         [](const auto& info) { return info.param; });
