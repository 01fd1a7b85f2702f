// The cel writer: the bounding box of the pixels that are not colour 0, the 32-byte cel
// header and the 4- or 8-bit pixel rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_squares.h"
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
// The box's rows leave the column-major matrix a block of rows at a time: each column gives
// a short contiguous run, turned into row order through 8 x 8 squares.
constexpr size_t kBlockBytes = size_t{256} * 1024;
constexpr uint32_t kMaxBlockRows = 64;
constexpr uint32_t kSquare = gifcode::kSquareSide;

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

// Rows y0 to y0 + rows - 1 of the box, row after row, `width` bytes each.
uint8_t row_block[kBlockBytes];
// The same rows at 4 bits per pixel.
uint8_t packed_block[kBlockBytes / 2 + kMaxBlockRows];

// Rows y0 to y0 + rows - 1 of the box into row_block, through 8 x 8 squares.
void GatherRows(const gifimgtype* image, const BoundingBox& box, uint32_t y0, uint32_t rows) {
  const uint32_t width = box.hix - box.lowx + 1u;
  const uint32_t square_rows = rows - rows % kSquare;
  uint32_t i = 0;
  for (; i + kSquare <= width; i += kSquare) {
    const uint8_t* column[kSquare];
    for (uint32_t k = 0; k < kSquare; ++k) column[k] = image->pixels[box.lowx + i + k] + y0;
    for (uint32_t r = 0; r < square_rows; r += kSquare) {
      uint64_t lines[kSquare];
      for (uint32_t k = 0; k < kSquare; ++k) lines[k] = gifcode::LoadEight(column[k] + r);
      gifcode::TransposeSquare(lines);
      for (uint32_t k = 0; k < kSquare; ++k) {
        gifcode::StoreEight(row_block + size_t{r + k} * width + i, lines[k]);
      }
    }
    for (uint32_t r = square_rows; r < rows; ++r) {
      for (uint32_t k = 0; k < kSquare; ++k) row_block[size_t{r} * width + i + k] = column[k][r];
    }
  }
  for (; i < width; ++i) {
    const uint8_t* column = image->pixels[box.lowx + i] + y0;
    for (uint32_t r = 0; r < rows; ++r) row_block[size_t{r} * width + i] = column[r];
  }
}

// Two pixels a byte, the left one high; a row of odd width ends with a pad pixel 0, so
// every row starts on a byte of its own.
size_t PackRows(uint32_t width, uint32_t rows) {
  uint8_t* to = packed_block;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = row_block + size_t{r} * width;
    uint32_t x = 0;
    for (; x + 1 < width; x += 2) *to++ = PackPair(row[x], row[x + 1]);
    if (x < width) *to++ = PackPair(row[x], 0);
  }
  return static_cast<size_t>(to - packed_block);
}

void WriteRows(const gifimgtype* image, const BoundingBox& box, uint8_t bits, FILE* out) {
  const uint32_t width = box.hix - box.lowx + 1u;
  const uint32_t block_rows =
      std::clamp<uint32_t>(static_cast<uint32_t>(kBlockBytes / width), 1, kMaxBlockRows);
  for (uint32_t y = box.lowy; y <= box.hiy; y += block_rows) {
    const uint32_t rows = std::min<uint32_t>(block_rows, box.hiy + 1u - y);
    GatherRows(image, box, y, rows);
    if (bits == kFourBitsPerPixel) {
      std::fwrite(packed_block, 1, PackRows(width, rows), out);
    } else {
      std::fwrite(row_block, 1, size_t{rows} * width, out);
    }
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
  WriteRows(image, box, bits, out);
  return true;
}

}  // namespace zoraven
