// The per-value reader: the sub-block reader, the bit reader, and the string table decoder
// handing out one value per call, with the per-value path that stores each value on its own.
// It is the reference both roads are held to, and where they hand over.
#include <cstdint>
#include <cstdio>

#include "decoder_state.h"
#include "decoder_values.h"
#include "gifcode.h"
#include "gifcode_internal.h"

namespace gifcode {

namespace {

constexpr int kSkipBufSize = 260;

// What LWZPixelsStored reports: the last call's count on this thread.
thread_local uint32_t pixels_stored = 0;

// Loads the next sub-block behind the last two bytes of the current one.
void RefillBits(ValueDecoder& v, FILE* fd) {
  // After a reset there is nothing to carry: the first code starts at bit 16.
  if (v.bit_end != 0) {
    v.buf[0] = v.buf[v.byte_end - 2];
    v.buf[1] = v.buf[v.byte_end - 1];
  }
  int count = GetDataBlock(v, fd, v.buf + kCarriedBytes);
  if (count < 0) count = 0;  // a failed read ends the data as the terminator does
  if (count == 0) v.data_ended = true;
  v.byte_end = kCarriedBytes + count;
  v.bit_at = v.bit_at - v.bit_end + 8 * kCarriedBytes;
  v.bit_end = 8 * v.byte_end;
}

// The literals' entries. No other entry is read before it is made again: a string's codes
// are below next_code, and its prefixes are literals or entries made before it.
void ResetTable(ValueDecoder& v) {
  for (int k = 0; k < v.clear_code; ++k) {
    v.table[0][k] = 0;
    v.table[1][k] = k;
  }
}

void ResetCodeWidth(ValueDecoder& v) {
  v.code_bits = v.min_code_size + 1;
  v.grow_at = GrowAt(v.code_bits);
  v.next_code = v.clear_code + 2;
}

// Ends the image data for good: drops the rest of the sub-blocks unless the terminator has
// been read, and makes every later call return `result`.
int EndData(ValueDecoder& v, FILE* fd, int result) {
  if (!v.terminator_read) SkipDataBlocks(v, fd);
  v.sp = v.stack;
  v.end_result = result;
  return result;
}

// Decodes `code` (a literal, known or next code) onto the stack and adds the next table
// entry. Returns false when the code cannot be decoded within the table and the stack.
bool DecodeString(ValueDecoder& v, int code) {
  const int incode = code;
  if (code == v.next_code) {
    // The string being made: the previous string followed by its own first value.
    if (!Push(v, v.first_value)) return false;
    code = v.prev_code;
  }
  while (code >= v.clear_code) {
    // A prefix cycle would push without end; the stack bound stops it.
    if (code >= kTableSize || !Push(v, v.table[1][code])) return false;
    code = v.table[0][code];
  }
  if (code < 0) return false;
  v.first_value = v.table[1][code];
  if (!Push(v, v.first_value)) return false;

  if (v.next_code < kTableSize) {
    v.table[0][v.next_code] = v.prev_code;
    v.table[1][v.next_code] = v.first_value;
    if (++v.next_code >= v.grow_at) v.grow_at = GrowAt(++v.code_bits);
  }
  v.prev_code = incode;
  return true;
}

// The end code ends the image data; the terminator may have been read with its own bits.
int EndCode(ValueDecoder& v, FILE* fd) {
  if (v.terminator_read) {
    v.end_result = -2;
    return -2;
  }
  return EndData(v, fd, -2);
}

// The first code after initialisation or a clear code, further clear codes passed over.
int ReadFirstCode(ValueDecoder& v, FILE* fd) {
  int code = 0;
  do {
    code = GetCode(v, fd, v.code_bits, 0);
  } while (code == v.clear_code);
  return code;
}

// True when the row has moved past the last row of the image.
bool AdvanceRow(const gifimgtype* image, uint32_t& ypos, int& pass) {
  if (!image->interlace) return ++ypos >= image->height;
  ypos += GIFInterlacePasses[pass].step;
  while (ypos >= image->height) {
    if (++pass == GIF_INTERLACE_PASSES) return true;
    ypos = GIFInterlacePasses[pass].first_row;
  }
  return false;
}

// Stores the values the decoder hands out one by one at their pixels, in row order, until the
// image is complete or the values end; returns how many it stored.
uint32_t PlaceValues(ValueDecoder& v, gifimgtype* image, FILE* fd) {
  uint32_t stored = 0;
  uint32_t xpos = 0;
  uint32_t ypos = 0;
  int pass = 0;
  for (;;) {
    const int value = LWZReadByte(v, fd, 0, 0);
    if (value < 0) break;
    image->pixels[xpos][ypos] = static_cast<uint8_t>(value);
    ++stored;
    if (++xpos < image->width) continue;
    xpos = 0;
    if (AdvanceRow(image, ypos, pass)) break;
  }
  return stored;
}

}  // namespace

void KeepPixelsStored(uint32_t stored) {
  pixels_stored = stored;
}

void SkipDataBlocks(ValueDecoder& v, FILE* fd) {
  uint8_t skip[kSkipBufSize];
  while (GetDataBlock(v, fd, skip) > 0) {
  }
}

// A first code has no string before it: only a pixel value starts the strings. The end code
// ends the image as anywhere else; a code above it names nothing and ends the image as
// corrupt data.
int ActOnFirstCode(ValueDecoder& v, FILE* fd, int code) {
  v.first_value = v.prev_code = code;
  switch (ClassOf(code, v.clear_code, v.next_code)) {
    case CodeClass::kLiteral:
    case CodeClass::kNoData:
      return code;
    case CodeClass::kEnd:
      return EndCode(v, fd);
    default:
      return EndData(v, fd, -1);
  }
}

int ActOnCode(ValueDecoder& v, FILE* fd, int code) {
  switch (ClassOf(code, v.clear_code, v.next_code)) {
    case CodeClass::kNoData:
      return code;
    case CodeClass::kClear:
      ResetTable(v);
      ResetCodeWidth(v);
      v.sp = v.stack;
      return ActOnFirstCode(v, fd, ReadFirstCode(v, fd));
    case CodeClass::kEnd:
      return EndCode(v, fd);
    case CodeClass::kBeyond:
      // A code above the next free one names no string: the data are corrupt from here.
      return EndData(v, fd, -1);
    default:
      if (!DecodeString(v, code)) return EndData(v, fd, -1);
      return *--v.sp;
  }
}

bool BeginImageData(ValueDecoder& v, FILE* fd, bool decodable) {
  const int code_size_byte = std::fgetc(fd);
  if (code_size_byte == EOF) return false;
  if (code_size_byte > kMaxInitialCodeSize || !decodable) {
    SkipDataBlocks(v, fd);
    return false;
  }
  LWZReadByte(v, fd, 1, code_size_byte);
  return true;
}

int GetDataBlock(ValueDecoder& v, FILE* fd, uint8_t* buffer) {
  uint8_t count = 0;
  if (std::fread(&count, 1, 1, fd) != 1) return -1;
  v.terminator_read = count == 0;
  if (count == 0) return 0;
  // A sub-block cut by the end of the file still hands over the bytes it holds; the next
  // read then fails and ends the data.
  const size_t got = std::fread(buffer, 1, count, fd);
  return got == 0 ? -1 : static_cast<int>(got);
}

int GetCode(ValueDecoder& v, FILE* fd, int code_bits, int flag) {
  if (flag) {
    v.bit_at = 0;
    v.bit_end = 0;
    v.data_ended = false;
    return 0;
  }
  if (code_bits < 1 || code_bits > kMaxCodeBits) return -1;

  if (v.bit_at + code_bits >= v.bit_end) {
    if (v.data_ended) return -1;
    RefillBits(v, fd);
    // A sub-block of one byte may not hold the rest of a wide code: read on until it does.
    while (!v.data_ended && v.bit_at + code_bits > v.bit_end) RefillBits(v, fd);
    // The data ended where this code would begin: none of its bits is there, so there is no
    // code. One the end cuts short is still returned, its missing bits 0.
    if (v.data_ended && v.bit_at >= v.bit_end) return -1;
  }

  // Codes run least significant bit first; bits past the data count as 0.
  uint32_t window = 0;
  const int first_byte = v.bit_at / 8;
  for (int i = 0; i < 3; ++i) {
    const int index = first_byte + i;
    if (index < v.byte_end) window |= static_cast<uint32_t>(v.buf[index]) << (8 * i);
  }
  const int code = static_cast<int>((window >> (v.bit_at % 8)) & ((1u << code_bits) - 1));
  v.bit_at += code_bits;
  return code;
}

int LWZReadByte(ValueDecoder& v, FILE* fd, int flag, int min_code_size) {
  if (flag) {
    v.sp = v.stack;
    v.first_code_due = false;
    // A code size above 11 would make codes wider than the table: such data are refused.
    if (min_code_size < 0 || min_code_size > kMaxInitialCodeSize) {
      v.end_result = -1;
      return 0;
    }
    v.end_result = 0;
    v.min_code_size = min_code_size;
    v.clear_code = 1 << v.min_code_size;
    v.end_code = v.clear_code + 1;
    ResetCodeWidth(v);
    GetCode(v, fd, 0, 1);
    v.first_code_due = true;
    ResetTable(v);
    return 0;
  }
  if (v.end_result) return v.end_result;

  if (v.first_code_due) {
    v.first_code_due = false;
    return ActOnFirstCode(v, fd, ReadFirstCode(v, fd));
  }

  if (v.sp > v.stack) return *--v.sp;
  return ActOnCode(v, fd, GetCode(v, fd, v.code_bits, 0));
}

void ReadLWZImageReference(ValueDecoder& v, gifimgtype* image, FILE* fd) {
  uint32_t stored = 0;
  if (BeginImageData(v, fd, image->width != 0 && image->height != 0)) {
    stored = PlaceValues(v, image, fd);
    // In a well-formed stream this reads the end code and the rest of the sub-blocks.
    LWZReadByte(v, fd, 0, 0);
  }
  KeepPixelsStored(stored);
}

}  // namespace gifcode

extern "C" uint32_t LWZPixelsStored(void) {
  return gifcode::pixels_stored;
}
