// Pictures from the images of a GIF.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "holders.h"
#include "picture.h"

namespace zoraven {

// Looks ahead in `in` to the next image descriptor that the library's reader would find
// (past a trailer too when `first`, as ReadImageRows passes over one) and checks its size
// against `max_pixels` (0: no limit) before any pixel is read. `in` is left to give the same
// bytes again: a stream that can seek is moved back, any other is replaced by one that gives
// the bytes read ahead first. False after the console line has refused the picture `name`.
bool NextImageFits(File& in, bool first, uint64_t max_pixels, const std::string& name);

// What a picture reader hands over: the file just opened, before anything is read from it,
// and then each picture in turn, released once the call returns. Either returning false
// ends the read, its reason printed by the caller.
struct PictureSink {
  std::function<bool(const struct stat&)> opened;
  std::function<bool(Picture&)> take;
};

// Reads every image of the GIF `name` (only the first when `first_only`), one at a time,
// into `sink`. False, with the reason printed on the console line, when it cannot be read,
// holds no image, an image without colours, one of more than `max_pixels` (0: no limit) or
// one whose data end before its last pixel, or when the sink refuses.
bool ReadGIFPictures(const std::string& name, bool first_only, uint64_t max_pixels,
                     const PictureSink& sink);

}  // namespace zoraven
