// The benchmark's pictures: generated, deterministic images of the kinds GIFs hold (photos
// cut to 256 colours, dithered or not, noise, a flat cartoon), in row order; real
// photographs join them from GIF files named at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agif.h"

namespace bench {

struct Picture {
  std::string name;  // also the file's base name
  std::string what;  // a few words for the table
  uint16_t width = 0;
  uint16_t height = 0;
  bool interlace = false;
  bool flat = false;  // few colours in long runs, where decoding can go much faster
  std::vector<RGBtype> colors;
  std::vector<uint8_t> rows;  // row order
  bool real = false;          // a photograph's GIF, found at run time, not generated
};

// The five pictures of the benchmark, in the order of its table.
std::vector<Picture> MakePictures();

// Rows in the order the picture's stream carries them (the four passes when interlaced).
std::vector<int> RowOrder(const Picture& p);

}  // namespace bench
