// The cel writer: the bounding box of the pixels that are not colour 0, the 32-byte cel
// header and the 4- or 8-bit pixel rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zoraven.h"

namespace zoraven {
namespace {

constexpr uint8_t kCelMark = 0x20;
constexpr uint8_t kFourBitsPerPixel = 4;
constexpr uint8_t kEightBitsPerPixel = 8;
constexpr int16_t kMaxFourBitColors = 16;
constexpr size_t kCelHeaderSize = 32;
constexpr uint8_t kNibbleMask = 0x0F;
constexpr unsigned kNibbleShift = 4;
// Rows are gathered into blocks of this size so that the stream sees few large writes.
constexpr size_t kBlockSize = 4096;

// The 4-bit packer's pending byte and whether its left pixel is waiting.
uint8_t CELPixel = 0;
int8_t CELPixelN = 0;

constexpr uint8_t LeftNibble(uint8_t pixel) {
  return static_cast<uint8_t>((pixel & kNibbleMask) << kNibbleShift);
}
constexpr uint8_t RightNibble(uint8_t pixel) {
  return pixel & kNibbleMask;
}
constexpr uint8_t PackPair(uint8_t left, uint8_t right) {
  return LeftNibble(left) | RightNibble(right);
}

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Gathers bytes and hands them to the stream a block at a time.
class BlockWriter {
 public:
  explicit BlockWriter(FILE* out) : out_(out) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() { Flush(); }

  void Put(uint8_t byte) {
    block_[used_++] = byte;
    if (used_ == kBlockSize) Flush();
  }
  void Flush() {
    if (used_ > 0) std::fwrite(block_, 1, used_, out_);
    used_ = 0;
  }

 private:
  FILE* out_;
  uint8_t block_[kBlockSize];
  size_t used_ = 0;
};

uint8_t BitsPerPixel(const gifpaltype* palette) {
  return palette->totalcolors <= kMaxFourBitColors ? kFourBitsPerPixel : kEightBitsPerPixel;
}

void WriteHeader(const BoundingBox& box, uint8_t bits, uint16_t xoff, uint16_t yoff, FILE* out) {
  uint8_t header[kCelHeaderSize] = {'K', 'i', 'S', 'S', kCelMark, bits};
  PutWord(header + 8, static_cast<uint16_t>(box.hix - box.lowx + 1));
  PutWord(header + 10, static_cast<uint16_t>(box.hiy - box.lowy + 1));
  PutWord(header + 12, xoff);
  PutWord(header + 14, yoff);
  std::fwrite(header, 1, sizeof header, out);
}

void WriteEightBitRows(const gifimgtype* image, const BoundingBox& box, FILE* out) {
  BlockWriter writer(out);
  for (size_t y = box.lowy; y <= box.hiy; ++y) {
    for (size_t x = box.lowx; x <= box.hix; ++x) writer.Put(image->pixels[x][y]);
  }
}

// Two pixels a byte, the left one high; a row of odd width ends with a pad pixel 0, so
// every row starts on a byte of its own.
void WriteFourBitRows(const gifimgtype* image, const BoundingBox& box, FILE* out) {
  BlockWriter writer(out);
  for (size_t y = box.lowy; y <= box.hiy; ++y) {
    size_t x = box.lowx;
    for (; x < box.hix; x += 2) writer.Put(PackPair(image->pixels[x][y], image->pixels[x + 1][y]));
    if (x == box.hix) writer.Put(PackPair(image->pixels[x][y], 0));
  }
}

}  // namespace

bool FindBoundingBox(const gifimgtype* image, BoundingBox& box) {
  if (image->pixels == nullptr || image->width == 0 || image->height == 0) return false;
  bool found = false;
  for (size_t x = 0; x < image->width; ++x) {
    const uint8_t* column = image->pixels[x];
    size_t top = 0;
    while (top < image->height && column[top] == 0) ++top;
    if (top == image->height) continue;
    size_t bottom = image->height - 1;
    while (column[bottom] == 0) --bottom;
    if (!found) {
      box = {static_cast<uint16_t>(x), static_cast<uint16_t>(top), static_cast<uint16_t>(x),
             static_cast<uint16_t>(bottom)};
      found = true;
      continue;
    }
    box.hix = static_cast<uint16_t>(x);
    if (top < box.lowy) box.lowy = static_cast<uint16_t>(top);
    if (bottom > box.hiy) box.hiy = static_cast<uint16_t>(bottom);
  }
  return found;
}

void WriteCELPixel(uint8_t pixel, FILE* out) {
  if (CELPixelN == 0) {
    CELPixel = LeftNibble(pixel);
    CELPixelN = 1;
    return;
  }
  CELPixel |= RightNibble(pixel);
  CELPixelN = 0;
  std::fputc(CELPixel, out);
}

bool WriteCEL(const gifimgtype* image, FILE* out, uint8_t notrim) {
  BoundingBox box;
  if (image->palette == nullptr || !FindBoundingBox(image, box)) return false;
  const uint8_t bits = BitsPerPixel(image->palette);
  // The offsets wrap at 65536 like every 16-bit field of the cel.
  const uint16_t xoff = notrim ? static_cast<uint16_t>(box.lowx + image->xoff) : 0;
  const uint16_t yoff = notrim ? static_cast<uint16_t>(box.lowy + image->yoff) : 0;
  WriteHeader(box, bits, xoff, yoff, out);
  if (bits == kFourBitsPerPixel) {
    WriteFourBitRows(image, box, out);
  } else {
    WriteEightBitRows(image, box, out);
  }
  return true;
}

}  // namespace zoraven
