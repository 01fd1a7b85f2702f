// A picture file, GIF or PNG, read by what its first bytes say it is.
#pragma once

#include <string>
#include <vector>

#include "picture.h"

namespace zoraven {

// Reads a picture file, GIF or PNG, by its first bytes: every image of a GIF (only the first
// when `first_only`), or the PNG. False after the reason has been printed (a GIF that cannot
// be read gets the line "Unable to read file NAME", then what the file is).
bool ReadPictureFile(const std::string& name, bool first_only, std::vector<Picture>& pictures);

}  // namespace zoraven
