// The GIF's transparent colour as KiSS's colour 0, the colour a cel leaves out.
#pragma once

#include <cstdint>

#include "agif.h"

namespace zoraven {

// What MakeTransparentColorZero did.
enum class TransparentSwap : uint8_t {
  kNone,          // the image has no transparent colour
  kAlreadyZero,   // its transparent colour is colour 0
  kOutsideTable,  // its transparent colour lies beyond its colour table; nothing changed
  kSwapped,       // the transparent colour and colour 0 traded places
};

// Makes the transparent colour of `image`, read with `rows` (ReadImageRows), its colour 0:
// the two indices are exchanged in the pixels and in the image's palette, and `transparent`
// becomes 0. Only the pixels stored, the first rows.stored bytes of the block, are visited:
// the rest were never decoded and stay colour 0.
TransparentSwap MakeTransparentColorZero(gifimgtype* image, gifrowstype& rows);

}  // namespace zoraven
