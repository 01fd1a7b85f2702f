// The decoder's inner layers and its per-value path, open to the codec's own tests, the fuzz
// targets and the benchmark. Each takes the context it works in; a context keeps the state a
// call leaves, so that later calls can be made on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "agif_types.h"
#include "decoder_state.h"

namespace gifcode {

// Reads one data sub-block (length byte, then data) into buf (room for 255 bytes).
// Returns its length; the bytes it holds when the file ends inside it; -1 when the stream
// cannot be read or the file ends before its first data byte.
int GetDataBlock(ValueDecoder& v, FILE* fd, uint8_t* buf);
// flag != 0 resets the bit reader; else returns the next code of code_bits bits, or -1.
int GetCode(ValueDecoder& v, FILE* fd, int code_bits, int flag);
// flag != 0 initialises for codes of min_code_size; else the next value, -1 (data ran out, or
// corrupt: code size above 11, a code above the next free code, a prefix cycle) or -2 (end
// code). After -2, and after corrupt data, every call returns the same until the decoder is
// initialised again.
int LWZReadByte(ValueDecoder& v, FILE* fd, int flag, int min_code_size);

// ReadLWZImage as one LWZReadByte call per pixel, each value stored on its own: the reference
// that both roads match in every pixel, stream position and state.
void ReadLWZImageReference(ValueDecoder& v, gifimgtype* image, FILE* fd);
// ReadLWZRows the same way: the values one by one into the rows.
uint32_t ReadLWZRowsReference(ValueDecoder& v, FILE* fd, uint16_t width, uint16_t height,
                              uint8_t* rows, size_t room);

// The two roads in a context of the caller's; the public calls make one of their own. Both
// leave the per-value reader, d.values, where the reference would leave it.
void ReadLWZImage(Decoder& d, gifimgtype* image, FILE* fd);
uint32_t ReadLWZRows(Decoder& d, FILE* fd, uint16_t width, uint16_t height, uint8_t* rows,
                     size_t room);

}  // namespace gifcode
