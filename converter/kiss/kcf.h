// The palette file writer.
#pragma once

#include <cstdio>

#include "agif.h"

namespace zoraven {

// Writes the palette file: header and 16 or 256 colours, padded with black. Writes nothing
// and returns false when there is no palette. Write errors are left in the stream's error flag.
bool WriteKCF(const gifpaltype* palette, FILE* out);

}  // namespace zoraven
