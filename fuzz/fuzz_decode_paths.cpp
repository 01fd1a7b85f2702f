// Fuzz target: the three decoding paths (the row road, the matrix filled from its rows, and the
// per-value reference) on the same LZW data must agree in every pixel, in where they leave the
// stream and in what the decoder hands out afterwards; every string table of the encoder must then
// write the reference's bytes for the image. Input: a GIF file, whose first image's data are
// decoded, or three bytes of shape (width - 1 low byte; bits 0-3 width - 1 high bits, bit 7
// interlace; height - 1) and the LZW data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agif.h"
#include "decode_harness.h"
#include "encoder_internal.h"
#include "first_image.h"
#include "fuzz_common.h"
#include "gifcode.h"
#include "gifcode_internal.h"
#include "reference_encoder.h"

namespace {

struct Target {
  uint32_t width = 0;
  uint32_t height = 0;
  bool interlace = false;
  size_t start = 0;  // where the LZW data begin
  bool found = false;
};

// The first image descriptor of a GIF, by the reader's block scan.
Target FromGif(const uint8_t* data, size_t size) {
  const testing_support::FirstImage image = testing_support::FindFirstImage(data, size);
  Target t;
  if (!image.complete) return t;
  t.width = image.width;
  t.height = image.height;
  t.interlace = image.interlace;
  t.start = image.data_offset;
  t.found = t.start <= size;
  return t;
}

Target FromShapeBytes(const uint8_t* data, size_t size) {
  Target t;
  if (size < 3) return t;
  t.width = 1 + (data[0] | (data[1] & 0x0F) << 8);
  t.height = 1 + data[2];
  t.interlace = (data[1] & 0x80) != 0;
  t.start = 3;
  t.found = true;
  return t;
}

// Decodes with `path` from the file; keeps the image in *kept when asked.
decode_harness::Outcome Run(decode_harness::DecodePath path, const fuzz::MemoryFile& file,
                            const Target& t, gifimgtype** kept) {
  FILE* fp = std::fopen(file.path().c_str(), "rb");
  if (fp == nullptr) std::abort();
  const decode_harness::Shape shape{static_cast<uint16_t>(t.width), static_cast<uint16_t>(t.height),
                                    t.interlace};
  decode_harness::Outcome out =
      decode_harness::Run(path, fp, static_cast<long>(t.start), shape, kept);
  std::fclose(fp);
  return out;
}

void WriteChildren(const gifimgtype* image, FILE* fp) {
  gifcode::WriteLWZImageWith(image, fp, gifcode::StringTable::kChildren);
}
void WriteExactHash(const gifimgtype* image, FILE* fp) {
  gifcode::WriteLWZImageWith(image, fp, gifcode::StringTable::kExactHash);
}
// Through the row entry: the matrix as rows with a byte between them, then as rows that follow
// each other.
void WriteRows(const gifimgtype* image, FILE* fp, size_t gap) {
  const size_t stride = size_t{image->width} + gap;
  std::vector<uint8_t> rows(stride * image->height, 0xA5);
  for (size_t y = 0; y < image->height; ++y)
    for (size_t x = 0; x < image->width; ++x) rows[y * stride + x] = image->pixels[x][y];
  WriteLWZRows(rows.data(), stride, image->width, image->height, image->interlace,
               image->palette->totalcolors, fp);
}
void WriteSpacedRows(const gifimgtype* image, FILE* fp) {
  WriteRows(image, fp, 1);
}
void WriteFollowingRows(const gifimgtype* image, FILE* fp) {
  WriteRows(image, fp, 0);
}

std::vector<uint8_t> Encoded(void (*encode)(const gifimgtype*, FILE*), const gifimgtype* image) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&bytes, &size);
  if (out == nullptr) std::abort();
  encode(image, out);
  std::fclose(out);
  std::vector<uint8_t> result(bytes, bytes + size);
  std::free(bytes);
  return result;
}

// Three decodes and four encodes a run: images are kept to 256 Ki pixels, so that a run stays
// quick.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool gif = size >= 3 && std::memcmp(data, "GIF", 3) == 0;
  const Target t = gif ? FromGif(data, size) : FromShapeBytes(data, size);
  if (!t.found || uint64_t{t.width} * t.height > kMaxPixels) return 0;
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;

  gifimgtype* image = nullptr;
  const decode_harness::Outcome matrix = Run(gifcode::ReadLWZImage, file, t, &image);
  const decode_harness::Outcome values =
      Run(decode_harness::ReadLWZImageByValues, file, t, nullptr);
  if (!(matrix == values)) __builtin_trap();
  const decode_harness::Outcome rows = Run(decode_harness::ReadLWZImageByRows, file, t, nullptr);
  if (!(rows == values)) __builtin_trap();

  // Any colour count, those above 256 included, sizes the codes the same on both encoders.
  gifpaltype* palette = AllocatePalette();
  palette->totalcolors = static_cast<int16_t>(1 + size % 300);
  image->palette = palette;
  const std::vector<uint8_t> reference = Encoded(gifcode::WriteLWZImageReference, image);
  for (auto* encode :
       {WriteLWZImage, WriteChildren, WriteExactHash, WriteSpacedRows, WriteFollowingRows})
    if (Encoded(encode, image) != reference) __builtin_trap();
  DeallocatePalette(palette);
  DeallocateImage(image);
  return 0;
}
