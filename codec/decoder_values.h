// The steps of the per-value reader that the roads take at a hand-over: a code acted on
// as that reader acts on it, and the ending of the image data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "decoder_state.h"

namespace gifcode {

// Reads and drops sub-blocks up to and including the terminator (or a failed read).
void SkipDataBlocks(ValueDecoder& v, FILE* fd);

// Pushes one value; false when the stack is full, which only a corrupt table brings about.
inline bool Push(ValueDecoder& v, int value) {
  if (v.sp == v.stack + kStackSize) return false;
  *v.sp++ = value;
  return true;
}

// What the per-value reader makes of `code`, read as the first code after initialisation or
// a clear code: the value, or -1 or -2 as LWZReadByte returns them.
int ActOnFirstCode(ValueDecoder& v, FILE* fd, int code);
// The same for any later code, read while the stack is empty.
int ActOnCode(ValueDecoder& v, FILE* fd, int code);

// Reads the code size byte and initialises the decoder for it. False when there is nothing to
// decode: no byte, or a refused code size or `decodable` false (an image without pixels, rows
// without room), whose data are then read through.
bool BeginImageData(ValueDecoder& v, FILE* fd, bool decodable);

}  // namespace gifcode
