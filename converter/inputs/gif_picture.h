// Pictures from the images of a GIF.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "holders.h"
#include "picture.h"

namespace zoraven {

// True when an image read with ReadImageRowsWithin (or its next-image form) under
// `max_pixels` (0: no limit) fits it; else false after the console line has refused the
// picture `name`.
bool ImageFits(const gifrowstype& rows, uint64_t max_pixels, const std::string& name);

// What a picture reader hands over: the file just opened, before anything is read from it,
// and then each picture in turn, released once the call returns. Either returning false
// ends the read, its reason printed by the caller.
struct PictureSink {
  std::function<bool(const struct stat&)> opened;
  std::function<bool(Picture&)> take;
  // Whether a true-colour picture may become a palette cel: its colours are then indexed
  // while it is decoded. A run of 32-bit cels only leaves that work out.
  bool palette_cels = true;
};

// Reads every image of the GIF `name` (only the first when `first_only`), one at a time,
// into `sink`. False, with the reason printed on the console line, when it cannot be read,
// holds no image, an image without colours, one of more than `max_pixels` (0: no limit) or
// one whose data end before its last pixel, or when the sink refuses.
bool ReadGIFPictures(const std::string& name, bool first_only, uint64_t max_pixels,
                     const PictureSink& sink);

}  // namespace zoraven
