// The KiSS file formats: the 32-byte headers of the cel and the palette file, the depth
// rule they share, their little-endian words, the bounding box a cel is cut to, and the
// readers of both files in either layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "agif.h"
#include "gifcode.h"
#include "holders.h"

namespace zoraven {

// Both files open with "KiSS", a mark naming the kind of file and a depth byte; every
// 16-bit field is little-endian and every byte not named here is 0.
constexpr uint8_t kKissMagic[4] = {'K', 'i', 'S', 'S'};
constexpr size_t kKissHeaderSize = 32;
constexpr size_t kKissMarkAt = 4;
constexpr size_t kKissDepthAt = 5;

// Cel: the depth byte is bits per pixel; then the size and the place on the screen.
constexpr uint8_t kCelMark = 0x20;
constexpr size_t kCelWidthAt = 8;
constexpr size_t kCelHeightAt = 10;
constexpr size_t kCelXOffsetAt = 12;
constexpr size_t kCelYOffsetAt = 14;

// Palette file: the depth byte is bits per colour; then the colours per group and the
// number of groups, and after the header the colours, red, green and blue a byte each.
constexpr uint8_t kPaletteMark = 0x10;
constexpr uint8_t kBitsPerColor = 24;
constexpr uint8_t kBitsPerShortColor = 12;  // two bytes: red and blue nibbles, green nibble
constexpr size_t kPaletteColorsAt = 8;
constexpr size_t kPaletteGroupsAt = 10;
constexpr uint16_t kGroupCount = 1;
constexpr size_t kBytesPerColor = 3;

// A cel and its palette file go together: 4 bits per pixel with 16 colours, 8 with 256.
struct KissDepth {
  uint8_t bits_per_pixel;
  uint16_t colors;
};
constexpr KissDepth kFourBitDepth{4, 16};
constexpr KissDepth kEightBitDepth{8, 256};
constexpr uint8_t kTrueColorBitsPerPixel = 32;  // blue, green, red and alpha a byte each

// The depth for a palette of `totalcolors` entries: 4 bits up to 16 colours, else 8.
constexpr KissDepth DepthFor(int16_t totalcolors) {
  return totalcolors <= kFourBitDepth.colors ? kFourBitDepth : kEightBitDepth;
}

inline void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t GetWord(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// What a cel header holds besides its fixed bytes.
struct CelHeader {
  uint8_t bits_per_pixel = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t xoff = 0;
  uint16_t yoff = 0;
};

void EncodeCelHeader(const CelHeader& cel, uint8_t (&header)[kKissHeaderSize]);

// A palette file header for one group of `colors` colours of 24 bits.
void EncodePaletteHeader(uint16_t colors, uint8_t (&header)[kKissHeaderSize]);

// The smallest rectangle holding every pixel that is not colour 0; bounds are inclusive.
struct BoundingBox {
  uint16_t lowx = 0;
  uint16_t lowy = 0;
  uint16_t hix = 0;
  uint16_t hiy = 0;
};

// False when the image has no pixel other than colour 0 (a width or height of 0 included).
bool FindBoundingBox(const gifimgtype* image, BoundingBox& box);

// The same over the pixels that the image's data filled, the first `stored` in the order the
// data fill them (LWZPixelsStored); the others hold 0 and are not looked at.
bool FindBoundingBox(const gifimgtype* image, uint32_t stored, BoundingBox& box);

// The same over an image read as rows (ReadImageRows): only the rows the data filled are
// looked at, as far as the data filled them.
bool FindBoundingBox(const gifrowstype& rows, BoundingBox& box);

// Rows of a column: `count` rows from `first`, `step` apart.
struct RowRun {
  uint32_t first;
  uint32_t step;
  uint32_t count;
};

// The rows that the data reached: the runs that every column has, and one more row that
// only columns 0 to partial - 1 have (the data ended inside it).
struct StoredRows {
  RowRun full[GIF_INTERLACE_PASSES] = {};
  int runs = 0;
  uint32_t partial_row = 0;
  uint32_t partial = 0;
};

// The rows that the first `stored` pixels fill, in the order the data fill an image
// (LWZPixelsStored); width x height or more is the whole image.
StoredRows RowsReached(const gifimgtype* image, uint32_t stored);

// Calls visit(column, run) for the runs of rows of every column that the first `stored`
// pixels filled; the pixels beyond them are never touched.
template <typename Visit>
void VisitStoredRuns(const gifimgtype* image, uint32_t stored, Visit visit) {
  if (image->pixels == nullptr || image->width == 0 || image->height == 0) return;
  const StoredRows reached = RowsReached(image, stored);
  for (uint32_t x = 0; x < image->width; ++x) {
    uint8_t* column = image->pixels[x];
    for (int i = 0; i < reached.runs; ++i) {
      if (reached.full[i].count > 0) visit(column, reached.full[i]);
    }
    if (x < reached.partial) visit(column, RowRun{reached.partial_row, 1, 1});
  }
}

// ---- Reading --------------------------------------------------------------------------------

// Files older than the 32-byte header: a palette file of bare 12-bit colours in groups of
// 16, and a cel that opens with its width and height and holds 4 bits per pixel.
enum class KissLayout : uint8_t { kHeader, kOld };

// Reads the first colour group of a palette file into `palette`: 16 or 256 colours in use,
// the entries after them black. False with the reason in `why` (a phrase to follow the
// file's name) when the file is neither layout or its length is not the one its header
// gives; `palette` is then unchanged.
bool ReadKCF(FILE* in, gifpaltype* palette, KissLayout& layout, std::string& why);

// A cel read back. Pixels of 4 and 8 bits are colour indices into the cel's palette file;
// a 32-bit cel carries its own colours in `colors`, the distinct opaque ones in the order
// they first appear, after colour 0 for the pixels of alpha 0 when there are any.
struct CelFile {
  CelHeader header;  // offsets 0 in the old layout
  KissLayout layout = KissLayout::kHeader;
  ImageHolder image;        // the record: the header's offsets, the transparent colour; no matrix
  RowsHolder pixels;        // the pixels, row after row
  PaletteHolder colors;     // 32-bit cels only
  int16_t transparent = 0;  // the transparent colour; -1 for a 32-bit cel without
  uint64_t partly_transparent = 0;  // 32-bit pixels of alpha 1 to 254, shown opaque
};

// The most colours a 32-bit cel may hold, the transparent one included, to become a GIF.
constexpr unsigned kMaxCelColors = 256;

// Reads a cel of either layout. False with the reason in `why` when it is malformed (short,
// a length that does not match its size, unknown mark or depth, no pixels) or is a 32-bit
// cel of more colours than a GIF holds. The length is checked before the matrix is made, so
// a cel asks for no more memory than twice its file's size. A heap that runs out ends the
// process through FatalError.
bool ReadCEL(FILE* in, CelFile& cel, std::string& why);

}  // namespace zoraven
