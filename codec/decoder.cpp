// The LZW decoder of GIF image data: the sub-block reader, the bit reader, the string
// table decoder handing out one value per call, and the placing of values in row order.
#include <cstdint>
#include <cstdio>

#include "gifcode.h"
#include "gifcode_internal.h"

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;  // 4096 codes
constexpr int kStackSize = 2 * kTableSize;
constexpr int kMaxInitialCodeSize = kMaxCodeBits - 1;  // the clear and end codes must fit
constexpr int kBufSize = 280;
constexpr int kCarriedBytes = 2;  // a code of at most 12 bits starts in the last two bytes
constexpr int kSkipBufSize = 260;

// Sub-block reader.
int ZeroDataBlock = 0;  // 1 when the length byte read last was the terminator

// Bit reader. buf holds the last two bytes of the previous sub-block, then the current one.
uint8_t buf[kBufSize];
int curbit = 0;
int lastbit = 0;
int done = 0;
int last_byte = 0;

// Decoder.
int fresh = 0;
int set_code_size = 0;
int code_size = 0;
int clear_code = 0;
int end_code = 0;
int max_code = 0;
int max_code_size = 0;
int firstcode = 0;
int oldcode = 0;
int table[2][kTableSize];
int stack[kStackSize];
int* sp = stack;

// Once the image data have ended (end code, refused code size, corrupt codes), every call
// returns this until the decoder is initialised again; 0 while decoding goes on.
int ended = 0;

// Interlaced row order: the first row and row step of each pass.
struct InterlacePass {
  uint32_t first_row;
  uint32_t step;
};
constexpr InterlacePass kInterlacePasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr int kInterlacePassCount = sizeof kInterlacePasses / sizeof kInterlacePasses[0];

// Reads and drops sub-blocks up to and including the terminator (or a failed read).
void SkipDataBlocks(FILE* fd) {
  uint8_t skip[kSkipBufSize];
  while (gifcode::GetDataBlock(fd, skip) > 0) {
  }
}

// Loads the next sub-block behind the last two bytes of the current one.
void RefillBits(FILE* fd) {
  // After a reset there is nothing to carry: the first code starts at bit 16.
  if (lastbit != 0) {
    buf[0] = buf[last_byte - 2];
    buf[1] = buf[last_byte - 1];
  }
  int count = gifcode::GetDataBlock(fd, buf + kCarriedBytes);
  if (count < 0) count = 0;  // a failed read ends the data as the terminator does
  if (count == 0) done = 1;
  last_byte = kCarriedBytes + count;
  curbit = curbit - lastbit + 8 * kCarriedBytes;
  lastbit = 8 * last_byte;
}

void ResetTable() {
  for (int k = 0; k < kTableSize; ++k) {
    table[0][k] = 0;
    table[1][k] = k < clear_code ? k : 0;
  }
}

void ResetCodeWidth() {
  code_size = set_code_size + 1;
  max_code_size = 2 * clear_code;
  max_code = clear_code + 2;
}

// Pushes one value; false when the stack is full, which only a corrupt table brings about.
bool Push(int value) {
  if (sp == stack + kStackSize) return false;
  *sp++ = value;
  return true;
}

// Ends the image data for good: drops the rest of the sub-blocks unless the terminator has
// been read, and makes every later call return `result`.
int EndData(FILE* fd, int result) {
  if (!ZeroDataBlock) SkipDataBlocks(fd);
  sp = stack;
  ended = result;
  return result;
}

// Decodes `code` (not a clear or end code) onto the stack and adds the next table entry.
// Returns false when the code cannot be decoded within the table and the stack.
bool DecodeString(int code) {
  const int incode = code;
  if (code >= max_code) {
    if (!Push(firstcode)) return false;
    code = oldcode;
  }
  while (code >= clear_code) {
    // A prefix cycle would push without end; the stack bound stops it.
    if (code >= kTableSize || !Push(table[1][code])) return false;
    code = table[0][code];
  }
  if (code < 0) return false;
  firstcode = table[1][code];
  if (!Push(firstcode)) return false;

  if (max_code < kTableSize) {
    table[0][max_code] = oldcode;
    table[1][max_code] = firstcode;
    ++max_code;
    if (max_code >= max_code_size && max_code_size < kTableSize) {
      max_code_size *= 2;
      ++code_size;
    }
  }
  oldcode = incode;
  return true;
}

// True when the row has moved past the last row of the image.
bool AdvanceRow(const gifimgtype* image, uint32_t& ypos, int& pass) {
  if (!image->interlace) return ++ypos >= image->height;
  ypos += kInterlacePasses[pass].step;
  while (ypos >= image->height) {
    if (++pass == kInterlacePassCount) return true;
    ypos = kInterlacePasses[pass].first_row;
  }
  return false;
}

}  // namespace

namespace gifcode {

int GetDataBlock(FILE* fd, uint8_t* buffer) {
  uint8_t count = 0;
  if (std::fread(&count, 1, 1, fd) != 1) return -1;
  ZeroDataBlock = count == 0 ? 1 : 0;
  if (count != 0 && std::fread(buffer, count, 1, fd) != 1) return -1;
  return count;
}

int GetCode(FILE* fd, int code_bits, int flag) {
  if (flag) {
    curbit = 0;
    lastbit = 0;
    done = 0;
    return 0;
  }
  if (code_bits < 1 || code_bits > kMaxCodeBits) return -1;

  if (curbit + code_bits >= lastbit) {
    if (done) return -1;
    RefillBits(fd);
    // A sub-block of one byte may not hold the rest of a wide code: read on until it does.
    while (!done && curbit + code_bits > lastbit) RefillBits(fd);
  }

  // Codes run least significant bit first; bits past the data count as 0.
  uint32_t window = 0;
  const int first_byte = curbit / 8;
  for (int i = 0; i < 3; ++i) {
    const int index = first_byte + i;
    if (index < last_byte) window |= static_cast<uint32_t>(buf[index]) << (8 * i);
  }
  const int code = static_cast<int>((window >> (curbit % 8)) & ((1u << code_bits) - 1));
  curbit += code_bits;
  return code;
}

int LWZReadByte(FILE* fd, int flag, int input_code_size) {
  if (flag) {
    sp = stack;
    fresh = 0;
    // A code size above 11 would make codes wider than the table: such data are refused.
    if (input_code_size < 0 || input_code_size > kMaxInitialCodeSize) {
      ended = -1;
      return 0;
    }
    ended = 0;
    set_code_size = input_code_size;
    clear_code = 1 << set_code_size;
    end_code = clear_code + 1;
    ResetCodeWidth();
    GetCode(fd, 0, 1);
    fresh = 1;
    ResetTable();
    return 0;
  }
  if (ended) return ended;

  if (fresh) {
    fresh = 0;
    do {
      firstcode = oldcode = GetCode(fd, code_size, 0);
    } while (firstcode == clear_code);
    return firstcode;
  }

  if (sp > stack) return *--sp;

  const int code = GetCode(fd, code_size, 0);
  if (code < 0) return code;

  if (code == clear_code) {
    ResetTable();
    ResetCodeWidth();
    sp = stack;
    firstcode = oldcode = GetCode(fd, code_size, 0);
    return firstcode;
  }

  if (code == end_code) {
    // The terminator may have been read with the end code's own bits.
    if (ZeroDataBlock) {
      ended = -2;
      return -2;
    }
    return EndData(fd, -2);
  }

  if (!DecodeString(code)) return EndData(fd, -1);
  return *--sp;
}

}  // namespace gifcode

extern "C" {

void ReadLWZImage(gifimgtype* image, FILE* fd) {
  const int code_size_byte = std::fgetc(fd);
  if (code_size_byte == EOF) return;

  // Refused data and an image without pixels: nothing is stored, the data are read through.
  if (code_size_byte > kMaxInitialCodeSize || image->width == 0 || image->height == 0) {
    SkipDataBlocks(fd);
    return;
  }

  gifcode::LWZReadByte(fd, 1, code_size_byte);
  uint32_t xpos = 0;
  uint32_t ypos = 0;
  int pass = 0;
  for (;;) {
    const int value = gifcode::LWZReadByte(fd, 0, 0);
    if (value < 0) break;
    image->pixels[xpos][ypos] = static_cast<uint8_t>(value);
    if (++xpos < image->width) continue;
    xpos = 0;
    if (AdvanceRow(image, ypos, pass)) break;
  }
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  gifcode::LWZReadByte(fd, 0, 0);
}

}  // extern "C"
