// PNG pictures, read through libspng where this build has it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

namespace zoraven {

// True when this build reads PNG pictures.
bool PNGSupported();

// Reads the PNG `in` into `picture`: an indexed PNG keeps its palette, indices and the alpha
// of each colour, its entries of alpha 0 transparent; a grey or true-colour one fills the
// picture's RGBA form (its indices are made by ApplyAlphaCut). False with the reason in `why`
// (a phrase to follow the file's name) when it cannot be decoded, is damaged (a CRC that
// fails, no whole IEND chunk, an index past its palette), or holds more than `max_pixels`
// pixels (0: no limit; its width and height are then set and no pixel is read). With
// `palette_cels` a true-colour picture is indexed under the default cut as it is decoded.
bool ReadPNGPicture(FILE* in, uint64_t max_pixels, bool palette_cels, Picture& picture,
                    std::string& why);

}  // namespace zoraven
