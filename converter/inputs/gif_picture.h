// Pictures from the images of a GIF.
#pragma once

#include <string>
#include <vector>

#include "picture.h"

namespace zoraven {

// Reads every image of the GIF `name` (only the first when `first_only`) into `pictures`.
// False, with the reason printed on the console line, when it cannot be read, holds no
// image, an image without colours or one whose data end before its last pixel.
bool ReadGIFPictures(const std::string& name, bool first_only, std::vector<Picture>& pictures);

}  // namespace zoraven
