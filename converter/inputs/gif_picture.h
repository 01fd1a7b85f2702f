// Pictures from the images of a GIF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holders.h"
#include "picture.h"

namespace zoraven {

// Looks ahead in `in` to the next image descriptor that the library's reader would find
// (past a trailer too when `first`, as ReadImageRows passes over one) and checks its size
// against `max_pixels` (0: no limit) before any pixel is read. `in` is left to give the same
// bytes again: a stream that can seek is moved back, any other is replaced by one that gives
// the bytes read ahead first. False after the console line has refused the picture `name`.
bool NextImageFits(File& in, bool first, uint64_t max_pixels, const std::string& name);

// Reads every image of the GIF `name` (only the first when `first_only`) into `pictures`.
// False, with the reason printed on the console line, when it cannot be read, holds no
// image, an image without colours, one of more than `max_pixels` (0: no limit) or one whose
// data end before its last pixel.
bool ReadGIFPictures(const std::string& name, bool first_only, uint64_t max_pixels,
                     std::vector<Picture>& pictures);

}  // namespace zoraven
