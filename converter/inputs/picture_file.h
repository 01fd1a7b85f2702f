// A picture file, GIF or PNG, read by what its first bytes say it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif_picture.h"
#include "picture.h"

namespace zoraven {

// Reads a picture file, GIF or PNG, by its first bytes: every image of a GIF (only the first
// when `first_only`), or the PNG; a picture of more than `max_pixels` (0: no limit) is
// refused before its pixels are read. False after the reason has been printed (a GIF that
// cannot be read gets the line "Unable to read file NAME", then what the file is).
bool ReadPictureFile(const std::string& name, bool first_only, uint64_t max_pixels,
                     std::vector<Picture>& pictures, bool palette_cels = true);

// As above, each picture handed to `sink` in turn and released after, so that memory holds
// one picture at a time; false too when the sink refuses the file or a picture.
bool ReadPictureFile(const std::string& name, bool first_only, uint64_t max_pixels,
                     const PictureSink& sink);

}  // namespace zoraven
