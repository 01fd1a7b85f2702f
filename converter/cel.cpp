// The cel writer: the bounding box of the pixels that are not colour 0, the 32-byte cel
// header and the 4- or 8-bit pixel rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gifcode.h"
#include "kiss.h"
#include "zoraven.h"

namespace zoraven {
namespace {

constexpr uint8_t kNibbleMask = 0x0F;
constexpr unsigned kNibbleShift = 4;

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

void WriteHeader(const CelHeader& cel, FILE* out) {
  uint8_t header[kKissHeaderSize];
  EncodeCelHeader(cel, header);
  std::fwrite(header, 1, sizeof header, out);
}

// The box's rows leave the column-major matrix a block of rows at a time (GatherRows), row
// after row, `width` bytes each.
uint8_t row_block[GIF_ROW_BLOCK_BYTES];
// The same rows at 4 bits per pixel.
uint8_t packed_block[GIF_ROW_BLOCK_BYTES / 2 + GIF_MAX_BLOCK_ROWS];

// Two pixels a byte, the left one high; a row of odd width ends with a pad pixel 0, so
// every row starts on a byte of its own. Row r of `rows` rows is at row_at(r).
template <typename RowAt>
size_t PackRows(uint32_t width, uint32_t rows, RowAt row_at) {
  uint8_t* to = packed_block;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = row_at(r);
    uint32_t x = 0;
    for (; x + 1 < width; x += 2) *to++ = PackPair(row[x], row[x + 1]);
    if (x < width) *to++ = PackPair(row[x], 0);
  }
  return static_cast<size_t>(to - packed_block);
}

void WriteRows(const gifimgtype* image, const BoundingBox& box, uint8_t bits, FILE* out) {
  const uint32_t width = box.hix - box.lowx + 1u;
  const uint32_t block_rows = RowsPerBlock(width);
  for (uint32_t y = box.lowy; y <= box.hiy; y += block_rows) {
    const uint32_t rows = std::min<uint32_t>(block_rows, box.hiy + 1u - y);
    const gifrowblocktype block = {box.lowx, width, y, 1, rows};
    GatherRows(image, &block, row_block, width);
    if (bits == kFourBitDepth.bits_per_pixel) {
      const auto row_at = [&](uint32_t r) { return row_block + size_t{r} * width; };
      std::fwrite(packed_block, 1, PackRows(width, rows, row_at), out);
    } else {
      std::fwrite(row_block, 1, size_t{rows} * width, out);
    }
  }
}

// The box's rows straight from the image's rows.
void WriteRows(const gifrowstype& image, const BoundingBox& box, uint8_t bits, FILE* out) {
  const uint32_t width = box.hix - box.lowx + 1u;
  const uint32_t block_rows = RowsPerBlock(width);
  for (uint32_t y = box.lowy; y <= box.hiy; y += block_rows) {
    const uint32_t rows = std::min<uint32_t>(block_rows, box.hiy + 1u - y);
    if (bits == kFourBitDepth.bits_per_pixel) {
      const auto row_at = [&](uint32_t r) { return image.row[y + r] + box.lowx; };
      std::fwrite(packed_block, 1, PackRows(width, rows, row_at), out);
    } else {
      for (uint32_t r = 0; r < rows; ++r) std::fwrite(image.row[y + r] + box.lowx, 1, width, out);
    }
  }
}

// The cel header of the box of an image with a palette.
void WriteCelHeader(const gifimgtype* image, const BoundingBox& box, uint8_t bits, FILE* out,
                    uint8_t notrim) {
  CelHeader cel;
  cel.bits_per_pixel = bits;
  cel.width = static_cast<uint16_t>(box.hix - box.lowx + 1);
  cel.height = static_cast<uint16_t>(box.hiy - box.lowy + 1);
  // The offsets wrap at 65536 like every 16-bit field of the cel.
  if (notrim) {
    cel.xoff = static_cast<uint16_t>(box.lowx + image->xoff);
    cel.yoff = static_cast<uint16_t>(box.lowy + image->yoff);
  }
  WriteHeader(cel, out);
}

}  // namespace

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

bool WriteCEL(const gifimgtype* image, const BoundingBox& box, FILE* out, uint8_t notrim) {
  if (image->palette == nullptr) return false;
  const uint8_t bits = DepthFor(image->palette->totalcolors).bits_per_pixel;
  WriteCelHeader(image, box, bits, out, notrim);
  WriteRows(image, box, bits, out);
  return true;
}

bool WriteCEL(const gifimgtype* image, const gifrowstype& rows, const BoundingBox& box, FILE* out,
              uint8_t notrim) {
  if (image->palette == nullptr) return false;
  const uint8_t bits = DepthFor(image->palette->totalcolors).bits_per_pixel;
  WriteCelHeader(image, box, bits, out, notrim);
  WriteRows(rows, box, bits, out);
  return true;
}

bool WriteCEL(const gifimgtype* image, FILE* out, uint8_t notrim) {
  BoundingBox box;
  if (image->palette == nullptr || !FindBoundingBox(image, box)) return false;
  return WriteCEL(image, box, out, notrim);
}

}  // namespace zoraven
