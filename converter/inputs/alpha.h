// Soft edges and true colour: a picture's alpha cut at the threshold for a palette cel, a
// true-colour picture's colour indices made from its pixels, an indexed one's pixels made
// true colour for a 32-bit cel.
#pragma once

#include <cstdint>

#include "picture.h"

namespace zoraven {

// Applies `cut` to a picture: an indexed one's colours of alpha below the threshold become
// transparent (`clear`), and with a matte its visible soft colours are blended over it; a
// true-colour one gets its indices from its RGBA pixels, the transparent colour first (in the
// colour of its first transparent pixel row after row), the others in the order of their
// first use, unless it holds more than 256 colours: `distinct` then counts them and it has
// no indices. `soft` counts the soft pixels either way.
void ApplyAlphaCut(Picture& picture, const AlphaCut& cut);

// The picture's soft pixels (alpha 1 to 247), whatever the cut would make of them: a picture
// without any is exact in a palette cel.
uint64_t SoftPixelCount(const Picture& picture);

// Fills the RGBA form of an indexed picture from its indices: colours that show as
// transparent take alpha 0, the others their alpha. A true-colour picture keeps its own.
void FillRGBA(Picture& picture);

// ApplyAlphaCut for a palette cel: false after RefuseTooManyColors when the picture's colours
// do not fit one.
bool IndexForPalette(Picture& picture, const AlphaCut& cut, const char* hint);

// Prints the console line that refuses a true-colour picture of more colours than a cel's
// palette holds, and `hint`, which names the option that keeps them.
void RefuseTooManyColors(const Picture& picture, const char* hint);

// How a palette cel shows the RGBA pixel `rgba` under `cut`: false when it is transparent
// (alpha below the threshold), else true with its colour in `color`, a soft one's blended
// over the matte when the cut has one. The one rule that ApplyAlphaCut follows.
bool ShownInPalette(const uint8_t* rgba, const AlphaCut& cut, RGBtype& color);

// Indexes a true-colour picture's RGBA pixels under `cut` as they come, row after row, into
// what ApplyAlphaCut makes of them: while the rows just written are still at hand.
class RGBAIndexer {
 public:
  RGBAIndexer(uint16_t width, uint16_t height, const AlphaCut& cut, bool opaque_grey);
  ~RGBAIndexer();
  RGBAIndexer(const RGBAIndexer&) = delete;
  RGBAIndexer& operator=(const RGBAIndexer&) = delete;

  // The next `count` pixels, in row order.
  void Take(const uint8_t* rgba, size_t count);
  // Once every pixel is taken.
  RGBAIndexing Finish();

 private:
  struct State;
  State* state_;
};

// A colour blended over `matte` at `alpha`, rounded.
RGBtype BlendOver(const uint8_t* rgb, uint8_t alpha, const RGBtype& matte);

}  // namespace zoraven
