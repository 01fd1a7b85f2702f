// The artist's workflow beside the designed run: mapping an image onto a set's palette
// file, the GIF's transparent colour as KiSS's colour 0, and cels turned back into GIFs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agif.h"
#include "kiss.h"

namespace zoraven {

// What MakeTransparentColorZero did.
enum class TransparentSwap : uint8_t {
  kNone,          // the image has no transparent colour
  kAlreadyZero,   // its transparent colour is colour 0
  kOutsideTable,  // its transparent colour lies beyond its colour table; nothing changed
  kSwapped,       // the transparent colour and colour 0 traded places
};

// Makes the image's transparent colour its colour 0: the two indices are exchanged in the
// pixels and in the image's palette, and `transparent` becomes 0. Only the first `stored`
// pixels in the order the data fill them (LWZPixelsStored) are visited: the rest were never
// decoded and stay colour 0.
TransparentSwap MakeTransparentColorZero(gifimgtype* image, uint32_t stored = UINT32_MAX);
// The same for an image read as rows (ReadImageRows): the pixels stored are the first
// rows.stored bytes of their block.
TransparentSwap MakeTransparentColorZero(gifimgtype* image, gifrowstype& rows);

// One colour that had no exact match: its pixels and the index it took.
struct InexactColor {
  RGBtype color;
  uint64_t pixels;
  uint8_t took;
};

// The colours of an image that had no exact match in the palette they were mapped onto.
struct NearestColors {
  unsigned colors = 0;             // distinct colours of the image
  uint64_t pixels = 0;             // pixels of those colours
  uint32_t largest_distance = 0;   // squared distance in RGB, the largest among them
  std::vector<InexactColor> each;  // every one of them, in index order

  void Add(const RGBtype& color, uint64_t count, uint8_t took, const RGBtype& taken);
};

// Opens `name` for reading when it is a regular file; null otherwise, with `why` set when it
// exists but is a pipe, a device or a socket (refused before anything is read).
File OpenRegularFile(const std::string& name, std::string& why);

// The set's palette file of -p: found as the GIF is, with ".kcf", named on the console line
// and read into `set`; its name in `name`. False after the failure has been reported.
bool ReadSetPaletteFile(const std::string& typed, gifpaltype* set, std::string& name);

// Warns on standard error of the colours of `picture` that took their nearest in `setname`:
// a line with their count, pixels and largest distance, then a line naming each.
void WarnNearestColors(const std::string& picture, const std::string& setname,
                       const gifpaltype* set, const NearestColors& nearest);

// Maps every pixel onto `target`, a palette file's colours: colour 0 stays colour 0 (the
// cel's transparent colour); every other colour takes the lowest index other than 0 that
// holds the same colour, else the nearest colour other than 0. The image's palette, which
// must be set, is read and not changed. As above, only the first `stored` pixels are counted
// and mapped.
NearestColors MapOntoPalette(gifimgtype* image, const gifpaltype* target,
                             uint32_t stored = UINT32_MAX);
// The same for the pixels stored in rows, with `image` the record read with them.
NearestColors MapOntoPalette(const gifimgtype* image, const gifpaltype* target, gifrowstype& rows);

// The palette that nearest colours are searched in: `target` with the entries past its
// colours repeating its last one, so that ClosestColor, which searches all 256, never
// chooses them.
gifpaltype NearestSearchPalette(const gifpaltype* target);

// The index a colour takes in `target` (never 0, the transparent colour): the lowest index
// other than 0 of the same colour, else the nearest colour in `searched`
// (NearestSearchPalette of `target`).
uint8_t SetIndexOf(const gifpaltype* target, const gifpaltype* searched, const RGBtype& color);

// Bytes on the heap, released with free.
struct FreeBytes {
  void operator()(char* bytes) const { std::free(bytes); }
};
struct MemoryBlock {
  std::unique_ptr<char, FreeBytes> data;
  size_t size = 0;
};

// The highest colour index among the pixels of the rows.
uint8_t HighestColor(const gifrowstype& rows);

// True when a logical screen of the image's offset plus the rows' size fits in 16 bits.
bool FitsOnScreen(const gifimgtype* image, const gifrowstype& rows);

// The GIF of a cel, written whole to `gif`: a logical screen of the cel's offset plus its
// size, with `palette` as its global colour table, and the cel as its one image at its
// offsets, with `transparent` as its transparent colour (-1 for none). The cel must fit on
// the screen and use no colour beyond the palette's. False when memory ran out.
bool EncodeCelGIF(const gifimgtype* cel, const gifrowstype& rows, const gifpaltype* palette,
                  int16_t transparent, MemoryBlock& gif);

}  // namespace zoraven
