// Differential reading: random images encoded by giflib decode through ReadGIF and
// ReadImage to the same colour indices. Built only where giflib is installed.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "support.h"

namespace {

// Each case draws a random picture, writes it with giflib and reads the file back through ReadGIF
// and ReadImage. The pixels are kept in row order from the top whether or not the file is
// interlaced, so the writer alone reorders rows and the decoded image compares directly with the
// source. The cases share one generator and one file path and run in sequence.
struct Picture {
  int width = 0;
  int height = 0;
  int bits = 1;  // the colour table holds 2^bits entries
  bool interlace = false;
  std::vector<uint8_t> pixels;  // row order
};

// Rows in the order an interlaced stream carries them.
std::vector<int> InterlacedRows(int height) {
  std::vector<int> rows;
  // The passes are walked in stream order: a height of 5 gives rows 0, 4, 2, 1, 3. A pass whose
  // first row is beyond a short picture adds nothing.
  for (const gifpasstype& pass : GIFInterlacePasses)
    for (int y = pass.first_row; y < height; y += pass.step) rows.push_back(y);
  return rows;
}

Picture RandomPicture(std::mt19937& rng, int width, int height, int bits) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  p.interlace = rng() % 2 == 0;
  const int colours = 1 << bits;
  // Either noise or runs: the one fills the string table fast, the other makes long strings.
  const bool noise = rng() % 3 == 0;
  while (p.pixels.size() < static_cast<size_t>(width) * height) {
    const auto v = static_cast<uint8_t>(rng() % colours);
    const unsigned run = noise ? 1 : 1 + rng() % 40;
    // The second condition cuts the last run short, so the picture holds exactly width * height
    // pixels.
    for (unsigned n = 0; n < run && p.pixels.size() < static_cast<size_t>(width) * height; ++n)
      p.pixels.push_back(v);
  }
  return p;
}

// Writes the picture with giflib; false on any giflib error.
bool WriteWithGiflib(const std::string& path, const Picture& p) {
  int error = 0;
  // The false argument lets giflib overwrite the file the previous case left at this path.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  std::vector<GifColorType> colours(size_t{1} << p.bits);
  for (size_t n = 0; n < colours.size(); ++n)
    colours[n] = {static_cast<GifByteType>(n), static_cast<GifByteType>(255 - n),
                  static_cast<GifByteType>(n * 7)};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // The chain stops at the first failure; no row is then written, but the file is still closed and
  // the map freed.
  bool ok = map != nullptr && EGifPutScreenDesc(gif, p.width, p.height, p.bits, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, p.width, p.height, p.interlace, nullptr) == GIF_OK;
  std::vector<int> rows = p.interlace ? InterlacedRows(p.height) : std::vector<int>{};
  if (!p.interlace)
    for (int y = 0; y < p.height; ++y) rows.push_back(y);
  std::vector<GifPixelType> line(static_cast<size_t>(p.width));
  // giflib stores lines in the order they are handed over, so an interlaced picture has to be fed
  // in pass order here.
  for (int y : rows) {
    if (!ok) break;
    for (int x = 0; x < p.width; ++x) line[x] = p.pixels[static_cast<size_t>(y) * p.width + x];
    ok = EGifPutLine(gif, line.data(), p.width) == GIF_OK;
  }
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  GifFreeMapObject(map);
  return ok;
}

}  // namespace

TEST(GiflibDifferential, RandomImagesDecodeToTheSameIndices) {
  testing_support::TempDir dir;
  const std::string path = (dir / "g.gif").string();
  // A fixed seed repeats the same cases on every run; an added or removed draw changes all the
  // cases after it.
  std::mt19937 rng(20240601);
  // Edge sizes first, then random ones.
  std::vector<std::pair<int, int> > sizes = {{1, 1},   {1, 9},   {9, 1},   {2, 2},    {3, 10},
                                             {255, 3}, {256, 1}, {1, 300}, {300, 200}};
  for (int n = 0; n < 60; ++n)
    sizes.emplace_back(1 + static_cast<int>(rng() % 180), 1 + static_cast<int>(rng() % 120));

  int case_number = 0;
  for (const auto& [width, height] : sizes) {
    // Depths cycle from 1 to 8 bits: case 7 gets 8 and case 8, the 300 x 200 picture, gets 1
    // again.
    const int bits = 1 + case_number++ % 8;
    const Picture p = RandomPicture(rng, width, height, bits);
    SCOPED_TRACE(testing::Message() << width << "x" << height << " bits " << bits
                                    << (p.interlace ? " interlaced" : ""));
    ASSERT_TRUE(WriteWithGiflib(path, p));

    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, path.c_str());
    ASSERT_NE(fp, nullptr);
    gifimgtype* image = ReadImage(global, fp);
    std::fclose(fp);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    EXPECT_EQ(image->interlace, p.interlace ? 1 : 0);
    ASSERT_NE(image->palette, nullptr);
    EXPECT_EQ(image->palette->totalcolors, 1 << bits);
    std::vector<uint8_t> got;
    // Decoded pixels are indexed column first, so y is the outer loop to collect them in the row
    // order of p.pixels.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) got.push_back(image->pixels[x][y]);
    EXPECT_EQ(got, p.pixels);
    DeallocateImage(image);
    DeallocateGlobal(global);
  }
}
