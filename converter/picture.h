// A picture read from a GIF image or a PNG: row-major colour indices, their colours, which
// of them show as transparent, and its place on its screen. The single-file run and the set
// builder both take pictures from here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agif.h"
#include "holders.h"

namespace zoraven {

struct FreePixels {
  void operator()(uint8_t* pixels) const { std::free(pixels); }
};
using PixelRows = std::unique_ptr<uint8_t[], FreePixels>;

constexpr unsigned kMaxPictureColors = 256;

struct Picture {
  std::string name;  // the file it came from, for messages
  uint16_t screen_width = 0;
  uint16_t screen_height = 0;
  uint16_t x = 0;  // place on the screen
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  PixelRows indices;  // width x height, row after row
  RGBtype colors[kMaxPictureColors] = {};
  uint16_t color_count = 0;  // entries of `colors` in use (0: the GIF has no colour table)
  int16_t transparent = -1;  // the colour marked transparent, -1 for none
  bool clear[kMaxPictureColors] = {};  // every index that shows as transparent
  uint64_t partly_transparent = 0;     // pixels of alpha 1 to 254, shown opaque
  uint32_t distinct = 0;               // a true-colour picture's colours, counted past 256
};

// What a file is, by its first bytes.
enum class PictureKind : uint8_t { kGIF, kPNG, kJPEG, kBMP, kCel, kPalette, kUnknown };

PictureKind SniffPicture(const std::string& name);

// "a PNG image", "a KiSS cel"...: what a file that is no GIF is, or null when unknown.
const char* DescribeKind(PictureKind kind);

// True when this build reads PNG pictures.
bool PNGSupported();

// Reads every image of the GIF `name` (only the first when `first_only`) into `pictures`.
// False, with the reason printed on the console line, when it cannot be read, holds no
// image, an image without colours or one whose data end before its last pixel.
bool ReadGIFPictures(const std::string& name, bool first_only, std::vector<Picture>& pictures);

// Reads the PNG `name` into `picture`: an indexed PNG keeps its palette and indices, its
// entries of alpha 0 transparent; a grey or true-colour one gets its colours in the order
// of first use, the transparent one (alpha 0) first. False with the reason in `why` (a
// phrase to follow the file's name) when it cannot be decoded or holds more than 256
// colours (`distinct` then counts them).
bool ReadPNGPicture(FILE* in, Picture& picture, std::string& why);

// The picture's record as the library's image, at its place, with its colours as a palette
// of its own in `palette`, and no matrix: its pixels are its rows. The heap running out ends
// the process.
ImageHolder RecordOfPicture(const Picture& picture, PaletteHolder& palette);

// The picture's indices as rows, row[y] in `table`; they stay the picture's.
gifrowstype RowsOfPicture(Picture& picture, std::vector<uint8_t*>& table);

// Allocates width x height zeroed bytes; the heap running out ends the process.
PixelRows AllocatePixels(uint16_t width, uint16_t height);

}  // namespace zoraven
