// The GIF's transparent colour as KiSS's colour 0, the colour a cel leaves out, and colour 0
// freed for an opaque picture, every pixel of which a cel shows.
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

// Frees colour 0 of an opaque picture, `image` read with `rows`, so that its cel shows every
// pixel: the colours from 0 up to the lowest one that no stored pixel takes move up one
// place, in the pixels and in the palette (which grows by one when every colour it holds is
// taken), and colour 0 becomes a plain colour that no pixel takes: white, or where a pixel takes
// white, the lightest grey that none takes (viewers paint the play area with colour 0). False, with
// nothing changed, when the pixels take all 256 colours.
bool FreeColorZero(gifimgtype* image, gifrowstype& rows);

}  // namespace zoraven
