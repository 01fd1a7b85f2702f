// The decoder's inner layers and its per-value path, open to the codec's own tests, the fuzz
// targets and the benchmark.
#pragma once

#include <cstdint>
#include <cstdio>

#include "agif_types.h"

namespace gifcode {

// Reads one data sub-block (length byte, then data) into buf (room for 255 bytes).
// Returns its length; the bytes it holds when the file ends inside it; -1 when the stream
// cannot be read or the file ends before its first data byte.
int GetDataBlock(FILE* fd, uint8_t* buf);
// flag != 0 resets the bit reader; else returns the next code of code_bits bits, or -1.
int GetCode(FILE* fd, int code_bits, int flag);
// flag != 0 initialises for input_code_size; else the next value, -1 (data ran out, or
// corrupt: code size above 11, a code above the next free code, a prefix cycle) or -2 (end
// code). After -2, and after
// corrupt data, every call returns the same until the decoder is initialised again.
int LWZReadByte(FILE* fd, int flag, int input_code_size);

// ReadLWZImage as one LWZReadByte call per pixel, each value stored on its own: the reference
// that the string-at-a-time ReadLWZImage matches in every pixel, stream position and state.
void ReadLWZImageReference(gifimgtype* image, FILE* fd);

}  // namespace gifcode
