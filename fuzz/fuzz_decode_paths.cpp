// Fuzz target: the two decoding paths (whole strings and the per-value reference) on the same
// LZW data must agree in every pixel, in where they leave the stream and in what the decoder
// hands out afterwards; the two encoders must then write the same bytes for the image.
// Input: a GIF file, whose first image's data are decoded, or three bytes of shape (width - 1
// low byte; bits 0-3 width - 1 high bits, bit 7 interlace; height - 1) and the LZW data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agif.h"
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

struct Outcome {
  std::vector<uint8_t> pixels;  // column by column
  long offset = 0;
  int after[6] = {};    // the decoder's next three results, each with the offset after it
  uint32_t stored = 0;  // what LWZPixelsStored reports
};

// The same module state before either path, as an image without pixels lets it carry over.
void SettleDecoder() {
  static const uint8_t kOnePixel[] = {0x02, 0x02, 0x44, 0x01, 0x00};
  gifimgtype* image = AllocateImage();
  SetImageWidth(image, 1);
  SetImageHeight(image, 1);
  FILE* fp = fmemopen(const_cast<uint8_t*>(kOnePixel), sizeof kOnePixel, "rb");
  gifcode::ReadLWZImageReference(image, fp);
  std::fclose(fp);
  DeallocateImage(image);
}

gifimgtype* NewImage(const Target& t) {
  gifimgtype* image = AllocateImage();
  SetImageWidth(image, static_cast<uint16_t>(t.width));
  SetImageHeight(image, static_cast<uint16_t>(t.height));
  image->interlace = t.interlace ? 1 : 0;
  for (uint32_t x = 0; x < t.width; ++x)
    for (uint32_t y = 0; y < t.height; ++y)
      image->pixels[x][y] = static_cast<uint8_t>(x * 7 + y * 13 + 1);
  return image;
}

// Decodes with `path`; keeps the image in *kept when asked.
Outcome Run(void (*path)(gifimgtype*, FILE*), const fuzz::MemoryFile& file, const Target& t,
            gifimgtype** kept) {
  SettleDecoder();
  gifimgtype* image = NewImage(t);
  FILE* fp = std::fopen(file.path().c_str(), "rb");
  if (fp == nullptr) std::abort();
  std::fseek(fp, static_cast<long>(t.start), SEEK_SET);
  path(image, fp);
  Outcome out;
  out.stored = LWZPixelsStored();
  out.offset = std::ftell(fp);
  for (int i = 0; i < 6; i += 2) {
    out.after[i] = gifcode::LWZReadByte(fp, 0, 0);
    out.after[i + 1] = static_cast<int>(std::ftell(fp));
  }
  std::fclose(fp);
  for (uint32_t x = 0; x < t.width; ++x)
    out.pixels.insert(out.pixels.end(), image->pixels[x], image->pixels[x] + t.height);
  if (kept != nullptr) {
    *kept = image;
  } else {
    DeallocateImage(image);
  }
  return out;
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

// Two decodes and two encodes a run: images are kept to a block of 64 rows of 4096 pixels
// (or 4 rows of 65535), as much as one pass of the whole-string path takes at a time.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool gif = size >= 3 && std::memcmp(data, "GIF", 3) == 0;
  const Target t = gif ? FromGif(data, size) : FromShapeBytes(data, size);
  if (!t.found || uint64_t{t.width} * t.height > kMaxPixels) return 0;
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;

  gifimgtype* image = nullptr;
  const Outcome strings = Run(ReadLWZImage, file, t, &image);
  const Outcome values = Run(gifcode::ReadLWZImageReference, file, t, nullptr);
  if (strings.pixels != values.pixels || strings.offset != values.offset ||
      strings.stored != values.stored ||
      std::memcmp(strings.after, values.after, sizeof strings.after) != 0) {
    __builtin_trap();
  }

  // Any colour count, those above 256 included, sizes the codes the same on both encoders.
  gifpaltype* palette = AllocatePalette();
  palette->totalcolors = static_cast<int16_t>(1 + size % 300);
  image->palette = palette;
  if (Encoded(WriteLWZImage, image) != Encoded(gifcode::WriteLWZImageReference, image)) {
    __builtin_trap();
  }
  DeallocatePalette(palette);
  DeallocateImage(image);
  return 0;
}
