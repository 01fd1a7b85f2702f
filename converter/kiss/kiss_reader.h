// The readers of the KiSS files: the palette file and the cel, in the 32-byte header's layout
// or the older one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "agif.h"
#include "holders.h"
#include "kiss.h"

namespace zoraven {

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
  std::unique_ptr<uint8_t[]> bgra;  // a 32-bit cel read whole: its rows as stored
};

// How a 32-bit cel is read: as colour indices for a GIF, or whole, blue, green, red and
// alpha a byte each, in `bgra`, with no indices and no limit on its colours.
enum class TrueColorCel : uint8_t { kIndexed, kWhole };

// The most colours a 32-bit cel may hold, the transparent one included, to become a GIF.
constexpr unsigned kMaxCelColors = 256;

// Reads a cel of either layout. False with the reason in `why` when it is malformed (short,
// a length that does not match its size, unknown mark or depth, no pixels) or is a 32-bit
// cel of more colours than a GIF holds. The length is checked before the rows are made, so
// a cel asks for no more memory than twice its file's size. A heap that runs out ends the
// process through FatalError.
bool ReadCEL(FILE* in, CelFile& cel, std::string& why,
             TrueColorCel true_color = TrueColorCel::kIndexed);

}  // namespace zoraven
