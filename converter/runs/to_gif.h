// --to-gif: a cel and its palette file turned back into a GIF through the library's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "agif.h"
#include "output_file.h"
#include "run_options.h"

namespace zoraven {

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

// --to-gif: reads the cel and its palette file and writes the GIF; returns the exit status.
int RunToGIF(const RunOptions& options, StreamOpener open = OpenWriteStream);

}  // namespace zoraven
