// Fuzz target: an image built from the input bytes, written with the GIF writer and read
// back, gives the same pixels, palettes and fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agif.h"
#include "fuzz_common.h"

namespace {

// Bounds width times height, not either side: height 2 still allows a width of 65535, height 3 at
// most 43690.
constexpr uint32_t kMaxPixels = 1u << 17;  // wide enough for rows past 32767

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "round trip fuzz: %s\n", what);
  std::abort();
}

// Hands out the input's bytes; zeros once they are used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Low byte first: 0x34 then 0x12 gives 0x1234. Reading the low byte in its own statement fixes
  // the order, which the operands of | would not.
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  // Turns true as soon as the last real byte is handed out, before any made-up zero.
  [[nodiscard]] bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Takes two bytes and then three per colour. Braces evaluate their items from left to right, so
// the same input always gives the same palette.
gifpaltype* MakePalette(Bytes& in) {
  gifpaltype* palette = AllocatePalette();
  palette->totalcolors = static_cast<int16_t>(1 + in.Byte());  // 1 to 256
  palette->sorted = in.Byte() & 1 ? 8 : 0;
  for (int n = 0; n < palette->totalcolors; ++n) {
    palette->color[n] = {in.Byte(), in.Byte(), in.Byte()};
  }
  return palette;
}

// The reader keeps the sort flag of the global table only; a local table's is passed over.
void CheckPalette(const gifpaltype* written, const gifpaltype* read, bool global) {
  Check(read != nullptr, "palette lost");
  // A table in the stream holds a power of two of entries: a bit count of 2 gives 8. The reader
  // reports that size, not the count written, and the comparison below also covers the entries
  // past the written count.
  const int entries = 2 << CountPaletteBits(written);
  Check(read->totalcolors == entries, "palette size");
  if (global) Check((read->sorted != 0) == (written->sorted != 0), "sort flag");
  Check(std::memcmp(read->color, written->color, sizeof(RGBtype) * entries) == 0, "colours");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const uint8_t shape = in.Byte();
  // Both size bytes are taken even when the shape bits replace them with words, so those bits do
  // not move where the words start.
  uint32_t width = 1 + in.Byte() % 64;
  uint32_t height = 1 + in.Byte() % 64;
  if (shape & 0x80) width = in.Word();   // wide rows, up to 65535
  if (shape & 0x40) height = in.Word();  // tall columns
  // A word may be 0, which the byte forms cannot give. The test for zero height has to come before
  // the division.
  if (width == 0 || height == 0 || width > kMaxPixels / height) return 0;

  gifglbltype* global = AllocateGlobal();
  // The screen size is drawn independently of the image's size and offsets, so the image may reach
  // past the screen and must still come back unchanged.
  global->width = in.Word();
  global->height = in.Word();
  global->bgcolor = in.Byte();
  global->resolution = in.Byte() & 7;
  const bool local = shape & 0x20;
  global->palette = shape & 0x10 ? MakePalette(in) : nullptr;
  // Without a global palette a local one is made whatever the shape bit says, so the image always
  // has colours to index.
  gifpaltype* local_palette = local || global->palette == nullptr ? MakePalette(in) : nullptr;

  gifimgtype* image = AllocateImage();
  SetImageWidth(image, static_cast<uint16_t>(width));
  SetImageHeight(image, static_cast<uint16_t>(height));
  // May be the global palette's own pointer, so cleanup goes through local_palette and never
  // through image->palette.
  image->palette = local_palette != nullptr ? local_palette : global->palette;
  image->interlace = shape & 0x08 ? 1 : 0;
  image->xoff = in.Word();
  image->yoff = in.Word();
  image->delay = in.Word();
  image->disposal = in.Byte() & 7;
  // No byte can give -1, so it marks an image without a transparent colour.
  image->transparent = static_cast<int16_t>(shape & 0x04 ? in.Byte() : -1);
  // Pixels: runs of a value, so that long strings and full tables both come up.
  const int colours = image->palette->totalcolors;
  // A run goes on across row ends: 32 pixels at width 5 fill six rows and two pixels more. Once
  // the input is used up, the last value fills the rest, so the loop ends however short the input
  // is.
  for (uint32_t y = 0, x = 0; y < height;) {
    const auto value = static_cast<uint8_t>(in.Byte() % colours);
    const uint32_t run = in.Empty() ? width * height : 1 + in.Byte() % 32;
    // The test on y cuts a run off at the last pixel, as a run may be longer than what is left.
    for (uint32_t k = 0; k < run && y < height; ++k) {
      image->pixels[x][y] = value;
      if (++x == width) x = 0, ++y;
    }
  }

  fuzz::MemoryFile file(nullptr, 0);
  Check(file.ok(), "memory file");
  FILE* out = std::fopen(file.path().c_str(), "wb");
  Check(out != nullptr, "open for writing");
  WriteGlobal(global, out);
  Check(WriteImage(global, image, out), "image refused");
  // Checked before the file is opened again, so that a failed write is not reported as a reading
  // fault.
  Check(EndGIF(out) == 0, "write error");

  gifglbltype* back = nullptr;
  FILE* fp = ReadGIF(&back, file.path().c_str());
  Check(fp != nullptr, "stream not readable");
  Check(back->width == global->width && back->height == global->height, "screen size");
  Check(back->bgcolor == global->bgcolor && back->resolution == global->resolution, "screen");
  Check((back->palette != nullptr) == (global->palette != nullptr), "global table");
  if (global->palette != nullptr) CheckPalette(global->palette, back->palette, true);

  gifimgtype* got = ReadImage(back, fp);
  Check(got != nullptr, "image lost");
  Check(got->width == width && got->height == height, "image size");
  Check(got->xoff == image->xoff && got->yoff == image->yoff, "offsets");
  Check(got->interlace == image->interlace, "interlace");
  Check(got->delay == image->delay && got->disposal == image->disposal, "graphic control");
  Check(got->transparent == image->transparent, "transparent colour");
  // Compares pointers, not contents: without a local table the image must share the global palette
  // object, and with one it must have its own, even if the colours are equal.
  Check((got->palette != back->palette) == (local_palette != nullptr), "local table");
  CheckPalette(image->palette, got->palette, local_palette == nullptr);
  for (uint32_t x = 0; x < width; ++x) {
    // pixels[x] is a column, so each comparison spans height bytes.
    Check(std::memcmp(got->pixels[x], image->pixels[x], height) == 0, "pixels");
  }

  // Only a palette of the image's own is released here, while got can still be read; a shared one
  // belongs to back.
  if (got->palette != back->palette) DeallocatePalette(got->palette);
  DeallocateImage(got);
  std::fclose(fp);
  DeallocateGlobal(back);
  DeallocateImage(image);
  DeallocatePalette(local_palette);
  DeallocateGlobal(global);
  return 0;
}
