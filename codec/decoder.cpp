// The LZW decoder of GIF image data: the sub-block reader, the bit reader, the string
// table decoder handing out one value per call, and the placing of values in row order.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "gifcode.h"
#include "gifcode_internal.h"
#include "rows.h"

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kChunk = gifcode::kSquareSide;   // bytes of a string chunk
constexpr int kTableSize = 1 << kMaxCodeBits;  // 4096 codes
constexpr int kStackSize = 2 * kTableSize;
constexpr int kMaxInitialCodeSize = kMaxCodeBits - 1;  // the clear and end codes must fit
constexpr int kBufSize = 280;
constexpr int kCarriedBytes = 2;  // a code of at most 12 bits starts in the last two bytes
constexpr int kSkipBufSize = 260;

// The decoder's module state, shared by the per-value path and the row path. Each
// ReadLWZImage call initialises it anew.
struct DecoderState {
  // Sub-block reader: 1 when the length byte read last was the terminator.
  int ZeroDataBlock = 0;

  // Bit reader. buf holds the last two bytes of the previous sub-block, then the current one;
  // curbit is the next bit to read, lastbit the first bit past the data (8 x last_byte).
  uint8_t buf[kBufSize] = {};
  int curbit = 0;
  int lastbit = 0;
  int done = 0;
  int last_byte = 0;

  // Decoder. Codes are code_size bits wide; max_code is the next entry to make, and the
  // width grows when it reaches max_code_size.
  int fresh = 0;
  int set_code_size = 0;
  int code_size = 0;
  int clear_code = 0;
  int end_code = 0;
  int max_code = 0;
  int max_code_size = 0;
  int firstcode = 0;              // the first value of the string decoded last
  int oldcode = 0;                // the code read last
  int table[2][kTableSize] = {};  // each code's prefix code and last value
  int stack[kStackSize] = {};     // the values of a string still to hand out, last deepest
  int* sp = stack;

  // Once the image data have ended (end code, refused code size, corrupt codes), every call
  // returns this until the decoder is initialised again; 0 while decoding goes on.
  int ended = 0;
  // Pixels the current image's data have filled so far, in the order they fill them.
  uint32_t pixels_stored = 0;

  // The row path's form of the table: each code's string as where it starts in the pixels
  // already written, its length and its prefix code (see the Entry helpers below).
  uint64_t strings[kTableSize] = {};
  // Its first values, up to 8, the first in the lowest byte and zeros above: a string of at
  // most 8 values is one store that loads nothing from the pixels.
  uint64_t heads[kTableSize] = {};
  // The whole-string path's form of the table: each code's string as a chain of 8-byte
  // chunks. chunk[k] holds the bytes of the string's last chunk (1 to 8, the first in the
  // lowest byte, zeros above); meta[k] packs the rest (see the String* helpers below).
  uint64_t chunk[kTableSize] = {};
  uint64_t meta[kTableSize] = {};
};
DecoderState lzw;

// Reads and drops sub-blocks up to and including the terminator (or a failed read).
void SkipDataBlocks(FILE* fd) {
  uint8_t skip[kSkipBufSize];
  while (gifcode::GetDataBlock(fd, skip) > 0) {
  }
}

// Loads the next sub-block behind the last two bytes of the current one.
void RefillBits(FILE* fd) {
  // After a reset there is nothing to carry: the first code starts at bit 16.
  if (lzw.lastbit != 0) {
    lzw.buf[0] = lzw.buf[lzw.last_byte - 2];
    lzw.buf[1] = lzw.buf[lzw.last_byte - 1];
  }
  int count = gifcode::GetDataBlock(fd, lzw.buf + kCarriedBytes);
  if (count < 0) count = 0;  // a failed read ends the data as the terminator does
  if (count == 0) lzw.done = 1;
  lzw.last_byte = kCarriedBytes + count;
  lzw.curbit = lzw.curbit - lzw.lastbit + 8 * kCarriedBytes;
  lzw.lastbit = 8 * lzw.last_byte;
}

void ResetTable() {
  for (int k = 0; k < kTableSize; ++k) {
    lzw.table[0][k] = 0;
    lzw.table[1][k] = k < lzw.clear_code ? k : 0;
  }
}

void ResetCodeWidth() {
  lzw.code_size = lzw.set_code_size + 1;
  lzw.max_code_size = 2 * lzw.clear_code;
  lzw.max_code = lzw.clear_code + 2;
}

// Pushes one value; false when the stack is full, which only a corrupt table brings about.
bool Push(int value) {
  if (lzw.sp == lzw.stack + kStackSize) return false;
  *lzw.sp++ = value;
  return true;
}

// Ends the image data for good: drops the rest of the sub-blocks unless the terminator has
// been read, and makes every later call return `result`.
int EndData(FILE* fd, int result) {
  if (!lzw.ZeroDataBlock) SkipDataBlocks(fd);
  lzw.sp = lzw.stack;
  lzw.ended = result;
  return result;
}

// What a code means as the table stands: a pixel value; one of the two control codes; a
// string of the table; the string being made (the previous string and its own first
// value); a code beyond it, which names nothing and no encoder writes; or none, when the
// data have run out.
enum class CodeClass : uint8_t { kLiteral, kClear, kEnd, kKnown, kNext, kBeyond, kNoData };

constexpr CodeClass ClassOf(int code, int clear, int next) {
  if (code < 0) return CodeClass::kNoData;
  if (code < clear) return CodeClass::kLiteral;
  if (code == clear) return CodeClass::kClear;
  if (code == clear + 1) return CodeClass::kEnd;
  if (code < next) return CodeClass::kKnown;
  if (code == next) return CodeClass::kNext;
  return CodeClass::kBeyond;
}

// Decodes `code` (a literal, known or next code) onto the stack and adds the next table
// entry. Returns false when the code cannot be decoded within the table and the stack.
bool DecodeString(int code) {
  const int incode = code;
  if (code == lzw.max_code) {
    // The string being made: the previous string followed by its own first value.
    if (!Push(lzw.firstcode)) return false;
    code = lzw.oldcode;
  }
  while (code >= lzw.clear_code) {
    // A prefix cycle would push without end; the stack bound stops it.
    if (code >= kTableSize || !Push(lzw.table[1][code])) return false;
    code = lzw.table[0][code];
  }
  if (code < 0) return false;
  lzw.firstcode = lzw.table[1][code];
  if (!Push(lzw.firstcode)) return false;

  if (lzw.max_code < kTableSize) {
    lzw.table[0][lzw.max_code] = lzw.oldcode;
    lzw.table[1][lzw.max_code] = lzw.firstcode;
    ++lzw.max_code;
    if (lzw.max_code >= lzw.max_code_size && lzw.max_code_size < kTableSize) {
      lzw.max_code_size *= 2;
      ++lzw.code_size;
    }
  }
  lzw.oldcode = incode;
  return true;
}

// The end code ends the image data; the terminator may have been read with its own bits.
int EndCode(FILE* fd) {
  if (lzw.ZeroDataBlock) {
    lzw.ended = -2;
    return -2;
  }
  return EndData(fd, -2);
}

// The first code after initialisation or a clear code, further clear codes passed over.
int ReadFirstCode(FILE* fd) {
  int code = 0;
  do {
    code = gifcode::GetCode(fd, lzw.code_size, 0);
  } while (code == lzw.clear_code);
  return code;
}

// A first code has no string before it: only a pixel value starts the strings. The end code
// ends the image as anywhere else; a code above it names nothing and ends the image as
// corrupt data.
int ActOnFirstCode(FILE* fd, int code) {
  lzw.firstcode = lzw.oldcode = code;
  switch (ClassOf(code, lzw.clear_code, lzw.max_code)) {
    case CodeClass::kLiteral:
    case CodeClass::kNoData:
      return code;
    case CodeClass::kEnd:
      return EndCode(fd);
    default:
      return EndData(fd, -1);
  }
}

// What the decoder makes of a code just read while the stack is empty: the next value, or
// -1 or -2 as LWZReadByte returns them.
int ActOnCode(FILE* fd, int code) {
  switch (ClassOf(code, lzw.clear_code, lzw.max_code)) {
    case CodeClass::kNoData:
      return code;
    case CodeClass::kClear:
      ResetTable();
      ResetCodeWidth();
      lzw.sp = lzw.stack;
      return ActOnFirstCode(fd, ReadFirstCode(fd));
    case CodeClass::kEnd:
      return EndCode(fd);
    case CodeClass::kBeyond:
      // A code above the next free one names no string: the data are corrupt from here.
      return EndData(fd, -1);
    default:
      if (!DecodeString(code)) return EndData(fd, -1);
      return *--lzw.sp;
  }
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

// Reads the code size byte and initialises the decoder. False when there is nothing to
// decode: no byte, a refused code size or an image without pixels, whose data are then read
// through.
bool BeginImageData(const gifimgtype* image, FILE* fd) {
  lzw.pixels_stored = 0;
  const int code_size_byte = std::fgetc(fd);
  if (code_size_byte == EOF) return false;
  if (code_size_byte > kMaxInitialCodeSize || image->width == 0 || image->height == 0) {
    SkipDataBlocks(fd);
    return false;
  }
  gifcode::LWZReadByte(fd, 1, code_size_byte);
  return true;
}

// Stores the values the decoder hands out one by one at their pixels, in row order, until the
// image is complete or the values end.
void PlaceValues(gifimgtype* image, FILE* fd) {
  uint32_t xpos = 0;
  uint32_t ypos = 0;
  int pass = 0;
  for (;;) {
    const int value = gifcode::LWZReadByte(fd, 0, 0);
    if (value < 0) break;
    image->pixels[xpos][ypos] = static_cast<uint8_t>(value);
    ++lzw.pixels_stored;
    if (++xpos < image->width) continue;
    xpos = 0;
    if (AdvanceRow(image, ypos, pass)) break;
  }
}

}  // namespace

namespace gifcode {

int GetDataBlock(FILE* fd, uint8_t* buffer) {
  uint8_t count = 0;
  if (std::fread(&count, 1, 1, fd) != 1) return -1;
  lzw.ZeroDataBlock = count == 0 ? 1 : 0;
  if (count == 0) return 0;
  // A sub-block cut by the end of the file still hands over the bytes it holds; the next
  // read then fails and ends the data.
  const size_t got = std::fread(buffer, 1, count, fd);
  return got == 0 ? -1 : static_cast<int>(got);
}

int GetCode(FILE* fd, int code_bits, int flag) {
  if (flag) {
    lzw.curbit = 0;
    lzw.lastbit = 0;
    lzw.done = 0;
    return 0;
  }
  if (code_bits < 1 || code_bits > kMaxCodeBits) return -1;

  if (lzw.curbit + code_bits >= lzw.lastbit) {
    if (lzw.done) return -1;
    RefillBits(fd);
    // A sub-block of one byte may not hold the rest of a wide code: read on until it does.
    while (!lzw.done && lzw.curbit + code_bits > lzw.lastbit) RefillBits(fd);
    // The data ended where this code would begin: none of its bits is there, so there is no
    // code. One the end cuts short is still returned, its missing bits 0.
    if (lzw.done && lzw.curbit >= lzw.lastbit) return -1;
  }

  // Codes run least significant bit first; bits past the data count as 0.
  uint32_t window = 0;
  const int first_byte = lzw.curbit / 8;
  for (int i = 0; i < 3; ++i) {
    const int index = first_byte + i;
    if (index < lzw.last_byte) window |= static_cast<uint32_t>(lzw.buf[index]) << (8 * i);
  }
  const int code = static_cast<int>((window >> (lzw.curbit % 8)) & ((1u << code_bits) - 1));
  lzw.curbit += code_bits;
  return code;
}

int LWZReadByte(FILE* fd, int flag, int input_code_size) {
  if (flag) {
    lzw.sp = lzw.stack;
    lzw.fresh = 0;
    // A code size above 11 would make codes wider than the table: such data are refused.
    if (input_code_size < 0 || input_code_size > kMaxInitialCodeSize) {
      lzw.ended = -1;
      return 0;
    }
    lzw.ended = 0;
    lzw.set_code_size = input_code_size;
    lzw.clear_code = 1 << lzw.set_code_size;
    lzw.end_code = lzw.clear_code + 1;
    ResetCodeWidth();
    GetCode(fd, 0, 1);
    lzw.fresh = 1;
    ResetTable();
    return 0;
  }
  if (lzw.ended) return lzw.ended;

  if (lzw.fresh) {
    lzw.fresh = 0;
    return ActOnFirstCode(fd, ReadFirstCode(fd));
  }

  if (lzw.sp > lzw.stack) return *--lzw.sp;
  return ActOnCode(fd, GetCode(fd, lzw.code_size, 0));
}

// The per-value path: every pixel through LWZReadByte and stored on its own.
void ReadLWZImageReference(gifimgtype* image, FILE* fd) {
  if (!BeginImageData(image, fd)) return;
  PlaceValues(image, fd);
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  gifcode::LWZReadByte(fd, 0, 0);
}

}  // namespace gifcode

// ---- Rows: the path that ReadLWZRows takes ---------------------------------------------------
//
// The values go into one block in the order the data carry them, so every string already
// stands in the pixels written: a code's string is its first 8 values, kept in the table,
// stored at once, and the rest one forward copy from where it stood; a new entry is two
// stores, (start, length, prefix) and those first values. Literals are strings of one value
// like the others, so that only the rare codes branch. Values wider than a byte (code sizes
// above 8) and a first code that is no pixel hand the rest to the per-value decoder, whose
// state is made fit to take over at every code.
namespace {

constexpr int kMaxRowCodeSize = 8;
// Strings are copied 16 bytes at a time: a copy reaches up to 15 bytes past its end.
constexpr size_t kCopyStep = 16;
constexpr size_t kCopySlack = kCopyStep - 1;
static_assert(GIF_ROWS_ROOM >= kTableSize + kCopySlack, "the longest string and its overshoot");

// An entry: bits 0-31 where its string starts, 32-47 its length, 48-59 its prefix code.
constexpr unsigned kLengthShift = 32;
constexpr unsigned kEntryPrefixShift = 48;

constexpr uint64_t Entry(size_t start, uint32_t length, int prefix) {
  return uint64_t{static_cast<uint32_t>(start)} | uint64_t{length} << kLengthShift |
         uint64_t{static_cast<unsigned>(prefix)} << kEntryPrefixShift;
}
constexpr uint32_t EntryStart(uint64_t entry) {
  return static_cast<uint32_t>(entry);
}
constexpr uint32_t EntryLength(uint64_t entry) {
  return static_cast<uint32_t>((entry >> kLengthShift) & 0xFFFF);
}
constexpr int EntryPrefix(uint64_t entry) {
  return static_cast<int>(entry >> kEntryPrefixShift);
}

// `length` bytes from `from` to `to`, 16 at a time: up to 15 bytes past to + length are
// overwritten. `from` lies before `to`; bytes the copy itself writes feed only those past
// the length.
inline void CopyForward(uint8_t* to, const uint8_t* from, uint32_t length) {
  for (uint32_t i = 0; i < length; i += kCopyStep) {
    uint8_t sixteen[kCopyStep];
    std::memcpy(sixteen, from + i, kCopyStep);
    std::memcpy(to + i, sixteen, kCopyStep);
  }
}

// ---- The image data de-framed --------------------------------------------------------------
//
// The fast paths read the sub-blocks' bytes back to back from one window, each length byte
// taken out once as the window fills. Every position in the window is still known by the
// sub-block that holds it, and the fast paths move from sub-block to sub-block exactly when
// the per-value bit reader would load the next one, so that at a hand-over that reader takes
// over holding the same bytes and the stream stands where it would have left it. A stream
// that can be put back is read many sub-blocks ahead and put back at the hand-over; any other
// is read a sub-block at a time, as the per-value reader reads it.

constexpr int kMaxBlockBytes = 255;
constexpr int kWindowBytes = 1 << 16;  // read ahead before the window is emptied
constexpr int kWindowBlocks = 512;
constexpr int kWindowSlack = 4;  // a code is read as four bytes, up to three past the data

// How a sub-block the per-value reader loads ends: with its data, or as the end of the data
// (the terminator; a failed read of the length byte; a length but no data byte).
enum class BlockKind : uint8_t { kData, kTerminator, kNoLength, kNoData };

struct Block {
  int end;  // the byte after its last one, in the window
  BlockKind kind;
  int64_t file_end;  // the stream's position after it (streams read ahead)
};

struct Window {
  // Two bytes carried from before the first block, then the blocks' data back to back.
  uint8_t bytes[kCarriedBytes + kWindowBytes + kMaxBlockBytes + kWindowSlack];
  Block blocks[kWindowBlocks];
  int count;    // blocks in the window
  int current;  // the block the per-value reader would hold; -1 before the first
  bool read_ahead;
  bool ended;       // the last block in the window ends the data
  int64_t file_at;  // the stream's position after the last block in the window
  int zero_before;  // ZeroDataBlock as it stood before the current block was loaded
};
Window input;

// The first bit past the current block, in the window; kCarriedBytes before the first.
int CurrentEndBit() {
  return 8 * (input.current < 0 ? kCarriedBytes : input.blocks[input.current].end);
}

bool DataEnded() {
  return input.current >= 0 && input.blocks[input.current].kind != BlockKind::kData;
}

// Starts a window on the image data in front of `fd`; the fast paths' first code is at
// StartBit().
void StartWindow(FILE* fd) {
  input.count = 0;
  input.current = -1;
  input.ended = false;
  input.file_at = ftello(fd);
  input.read_ahead = input.file_at >= 0;
  input.zero_before = lzw.ZeroDataBlock;
}
constexpr int StartBit() {
  return 8 * kCarriedBytes;
}

// Reads one sub-block into the window at byte `at`, as GetDataBlock reads it.
Block ReadBlock(FILE* fd, int at) {
  uint8_t count = 0;
  if (std::fread(&count, 1, 1, fd) != 1) return {at, BlockKind::kNoLength, input.file_at};
  if (count == 0) return {at, BlockKind::kTerminator, input.file_at + 1};
  const size_t got = std::fread(input.bytes + at, 1, count, fd);
  if (got == 0) return {at, BlockKind::kNoData, input.file_at + 1};
  return {at + static_cast<int>(got), BlockKind::kData,
          input.file_at + 1 + static_cast<int64_t>(got)};
}

// Empties the window but for the last two bytes of its data and fills it with the sub-blocks
// that follow: many where the stream can be put back, else one. `bit_at`, at most 16 bits
// before the end of the data, moves with the bytes.
[[gnu::noinline]] void FillWindow(FILE* fd, int& bit_at) {
  const int data_end = input.count == 0 ? kCarriedBytes : input.blocks[input.count - 1].end;
  std::memmove(input.bytes, input.bytes + data_end - kCarriedBytes, kCarriedBytes);
  bit_at -= 8 * (data_end - kCarriedBytes);
  input.count = 0;
  input.current = -1;
  int at = kCarriedBytes;
  do {
    const Block block = ReadBlock(fd, at);
    input.blocks[input.count++] = block;
    input.file_at = block.file_end;
    at = block.end;
    input.ended = block.kind != BlockKind::kData;
  } while (input.read_ahead && !input.ended && input.count < kWindowBlocks &&
           at < kCarriedBytes + kWindowBytes);
  // Bits past the end of the data read as 0.
  std::memset(input.bytes + at, 0, kWindowSlack);
}

// Moves on to the next sub-block, as the per-value reader's refill does.
void LoadNextBlock(FILE* fd, int& bit_at) {
  input.zero_before = input.current < 0 ? input.zero_before : 0;
  if (input.current + 1 == input.count) FillWindow(fd, bit_at);
  ++input.current;
}

// The code of `code_bits` bits at bit `bit_at` of the window, which holds it whole: four
// bytes, shifted and masked.
inline int MaskedWindowCode(int bit_at, uint32_t code_mask) {
  uint32_t four;
  std::memcpy(&four, input.bytes + (bit_at >> 3), sizeof four);
  if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
  return static_cast<int>((four >> (bit_at & 7)) & code_mask);
}
inline int WindowCode(int bit_at, int code_bits) {
  return MaskedWindowCode(bit_at, (1u << code_bits) - 1);
}

// A code read across blocks, and where the bit reader then stands in the window.
struct CodeRead {
  int code;
  int bit_at;
  int bit_end;  // the end of the current block
};

// The next code where it reaches the end of the current block: the blocks the per-value
// reader would load for it are loaded. The code is -1 when none of its bits is left; one the
// end of the data cuts short has its missing bits 0. Returned by value, so that the fast
// paths keep their positions in registers.
[[gnu::noinline]] CodeRead ReadCodeAcrossBlocks(FILE* fd, int code_bits, int bit_at) {
  if (DataEnded() || code_bits < 1 || code_bits > kMaxCodeBits)
    return {-1, bit_at, CurrentEndBit()};
  LoadNextBlock(fd, bit_at);
  while (!DataEnded() && bit_at + code_bits > CurrentEndBit()) LoadNextBlock(fd, bit_at);
  const int bit_end = CurrentEndBit();
  if (DataEnded() && bit_at >= bit_end) return {-1, bit_at, bit_end};
  return {WindowCode(bit_at, code_bits), bit_at + code_bits, bit_end};
}

// A fast path's next code, `code_bits` wide and masked by `code_mask`: out of the window
// while the current block holds it whole, else across blocks. Inline, so that the positions
// stay in the caller's registers.
inline int TakeCode(FILE* fd, int code_bits, uint32_t code_mask, int& bit_at, int& bit_end) {
  if (bit_at + code_bits < bit_end) {
    const int code = MaskedWindowCode(bit_at, code_mask);
    bit_at += code_bits;
    return code;
  }
  const CodeRead read = ReadCodeAcrossBlocks(fd, code_bits, bit_at);
  bit_at = read.bit_at;
  bit_end = read.bit_end;
  return read.code;
}

// Leaves the per-value bit reader holding the current block with the next code at `bit_at`,
// and the stream where that reader would stand.
void HandOverBits(FILE* fd, int bit_at) {
  if (input.current < 0) {
    lzw.curbit = bit_at - StartBit();
    lzw.lastbit = 0;
    return;
  }
  const Block& block = input.blocks[input.current];
  const int start = input.current == 0 ? kCarriedBytes : input.blocks[input.current - 1].end;
  const int from = start - kCarriedBytes;
  std::memcpy(lzw.buf, input.bytes + from, static_cast<size_t>(block.end - from));
  lzw.last_byte = block.end - from;
  lzw.lastbit = 8 * lzw.last_byte;
  lzw.curbit = bit_at - 8 * from;
  lzw.done = DataEnded() ? 1 : 0;
  if (block.kind == BlockKind::kTerminator) {
    lzw.ZeroDataBlock = 1;
  } else if (block.kind == BlockKind::kNoLength) {
    lzw.ZeroDataBlock = input.zero_before;
  } else {
    lzw.ZeroDataBlock = 0;
  }
  if (input.read_ahead) fseeko(fd, block.file_end, SEEK_SET);
}

// The decoder's counters, held in locals while it runs and handed over by value.
struct Counters {
  int code_bits;  // code_size
  int next;       // max_code
  int prev;       // oldcode
  int head;       // firstcode: the first value of prev's string
  int bit_at;     // the next code's first bit in the window
};

// Where the code width next grows for codes of `code_bits` bits: at 2^code_bits entries,
// and never once codes are 12 bits wide.
constexpr int GrowAt(int code_bits) {
  const auto bits = static_cast<unsigned>(code_bits);
  return bits < unsigned{kMaxCodeBits} ? 1 << bits : kTableSize + 1;
}

// Gives the per-value decoder the counters and the bit reader of a fast path that hands over
// to it.
void RestoreCounters(FILE* fd, const Counters& c) {
  lzw.code_size = c.code_bits;
  lzw.max_code = c.next;
  lzw.max_code_size = 1 << c.code_bits;
  lzw.oldcode = c.prev;
  lzw.firstcode = c.head;
  HandOverBits(fd, c.bit_at);
}

// Leaves the per-value decoder exactly where it would stand after the same codes: its
// counters, and the table as it would have made it from the strings in `pixels`. Entries
// from `next` on are still as the initialisation or the last clear code left them.
[[gnu::noinline]] void HandOver(FILE* fd, Counters c, const uint8_t* pixels) {
  RestoreCounters(fd, c);
  for (int k = lzw.clear_code + 2; k < c.next; ++k) {
    const uint64_t entry = lzw.strings[k];
    lzw.table[0][k] = EntryPrefix(entry);
    lzw.table[1][k] = pixels[EntryStart(entry) + EntryLength(entry) - 1];
  }
}

// Where the values go: `total` of them into `pixels`, whose first `room` bytes may be
// written (room >= total; what lies past total is overshoot room for the copies).
struct RowTarget {
  uint8_t* pixels;
  size_t total;
  size_t room;
};

// The per-value decoder from where it stands until the target is full or the data end;
// returns how many values are stored.
size_t DecodeValuesInto(FILE* fd, const RowTarget& t, size_t n) {
  while (n < t.total) {
    const int value = gifcode::LWZReadByte(fd, 0, 0);
    if (value < 0) break;
    t.pixels[n++] = static_cast<uint8_t>(value);
  }
  return n;
}

// The first values of a string of `length` values whose first values are `head`, followed
// by `value`.
constexpr uint64_t ExtendHead(uint64_t head, uint32_t length, uint8_t value) {
  return length < kChunk ? head | uint64_t{value} << (8 * length) : head;
}

// Writes a string of `length` values at `to`: its first values `head`, the rest from where
// it stood before, at `from`. Up to 15 bytes past the string are overwritten. The string
// being made (from the previous string, just before `to`) takes the same way: the one value
// it reads past the previous string is its own first, which `head` has just stored.
inline void WriteRowString(uint8_t* to, uint64_t head, const uint8_t* from, uint32_t length) {
  gifcode::StoreEight(to, head);
  if (length > kChunk) CopyForward(to + kChunk, from + kChunk, length - kChunk);
}

// A string, written out whole, for the step that places it in parts.
uint8_t row_spill[kTableSize + kCopyStep];

// Places a string where the fast copy has no room or that runs past the image: the values
// that fit are stored, the rest go onto the stack, where the per-value decoder would hold
// them. Returns how many were stored.
[[gnu::noinline]] uint32_t PlaceAtEnd(const RowTarget& t, size_t n, uint64_t head,
                                      const uint8_t* from, uint32_t length) {
  // The string being made reads its last value where it is being written: from the spill.
  const auto before = static_cast<size_t>(t.pixels + n - from);
  gifcode::StoreEight(row_spill, head);
  for (uint32_t j = kChunk; j < length; ++j)
    row_spill[j] = j < before ? from[j] : row_spill[j - before];
  const auto fits = static_cast<uint32_t>(std::min<size_t>(length, t.total - n));
  std::memcpy(t.pixels + n, row_spill, fits);
  for (uint32_t j = length; j > fits; --j) Push(row_spill[j - 1]);
  return fits;
}

// An entry's length field, and one more value.
constexpr uint64_t kLengthField = uint64_t{0xFFFF} << kLengthShift;
constexpr uint64_t kOneMoreValue = uint64_t{1} << kLengthShift;

// Decodes from the decoder just initialised into the target; returns how many values are
// stored, in the order the data carry them.
size_t DecodeRows(FILE* fd, const RowTarget& t) {
  uint8_t* const pixels = t.pixels;
  const size_t total = t.total;
  // Strings that end by here are written whole with their overshoot; the rest take PlaceAtEnd.
  const size_t limit = std::min(total, t.room > kCopySlack ? t.room - kCopySlack : 0);
  uint64_t* const strings = lzw.strings;
  uint64_t* const heads = lzw.heads;
  const int clear = lzw.clear_code;
  // A literal is a string of one value, which its head holds.
  for (int k = 0; k < clear; ++k) {
    strings[k] = Entry(0, 1, 0);
    heads[k] = static_cast<uint64_t>(k);
  }
  int code_bits = lzw.code_size;
  int next = lzw.max_code;
  int grow_at = GrowAt(code_bits);
  uint32_t code_mask = (1u << code_bits) - 1;
  StartWindow(fd);
  int bit_at = StartBit();
  int bit_end = StartBit();
  // The string of the code read last as an entry (where it stands, its length, and the code
  // itself as the prefix of the entry it makes), and its first values.
  uint64_t prev = 0;
  uint64_t prev_head = 0;
  size_t n = 0;
  // Data made almost only of literals (noise, dithering in many colours) branch well on
  // them, and a literal on a way of its own costs less; other data do better without that
  // branch. The way is chosen again at each clear code, by how many values the codes since
  // the clear before gave on average.
  bool literal_way = false;
  size_t n_at_clear = 0;

  const auto take_code = [&] { return TakeCode(fd, code_bits, code_mask, bit_at, bit_end); };
  // The entry the code after prev makes: prev's string and `first`, that code's first value.
  const auto make_entry = [&](uint8_t first) {
    strings[next] = prev + kOneMoreValue;
    heads[next] = ExtendHead(prev_head, EntryLength(prev), first);
    if (++next >= grow_at) {
      grow_at = GrowAt(++code_bits);
      code_mask = (1u << code_bits) - 1;
    }
  };
  // Hands the rest of the image to the per-value decoder, with `code` just read, after
  // `prev_code`, whose string begins with `head`.
  const auto hand_over = [&](int code, int prev_code, int head, bool first) {
    HandOver(fd, Counters{code_bits, next, prev_code, head, bit_at}, pixels);
    const int value = first ? ActOnFirstCode(fd, code) : ActOnCode(fd, code);
    if (value < 0) return n;
    pixels[n++] = static_cast<uint8_t>(value);
    return DecodeValuesInto(fd, t, n);
  };

  // The codes after a first code, up to a clear code, the end of the image or a hand-over,
  // on one of the two ways.
  enum class SegmentEnd : uint8_t { kClear, kFull, kHandedOver };
  const auto run_segment = [&](auto literal_way) -> SegmentEnd {
    while (n < total) {
      const int code = take_code();
      if constexpr (decltype(literal_way)::value) {
        if (static_cast<unsigned>(code) < static_cast<unsigned>(clear)) {
          if (next < kTableSize) make_entry(static_cast<uint8_t>(code));
          prev = Entry(n, 1, code);
          prev_head = static_cast<uint64_t>(code);
          pixels[n++] = static_cast<uint8_t>(code);
          continue;
        }
      }
      // Literals and the strings made so far take the same way; the control codes lie
      // between them.
      if (static_cast<unsigned>(code) >= static_cast<unsigned>(next) ||
          static_cast<unsigned>(code - clear) < 2u) [[unlikely]] {
        if (code == clear) return SegmentEnd::kClear;
        if (code != next) {
          // The end code, the end of the data, or a code beyond the next.
          n = hand_over(code, EntryPrefix(prev), static_cast<int>(prev_head & 0xFF), false);
          return SegmentEnd::kHandedOver;
        }
        // The string being made, prev's and its own first value: its entry is made first,
        // and it is then a string like the others. The table is not full, or no code would
        // be the next.
        make_entry(static_cast<uint8_t>(prev_head));
      } else if (next < kTableSize) [[likely]] {
        make_entry(static_cast<uint8_t>(heads[code]));
      }
      const uint64_t entry = strings[code];
      const uint64_t head = heads[code];
      const uint32_t length = EntryLength(entry);
      const uint8_t* from = pixels + EntryStart(entry);
      const size_t at = n;
      prev = (entry & kLengthField) | Entry(at, 0, code);
      prev_head = head;
      if (at + length > limit) [[unlikely]] {
        n += PlaceAtEnd(t, at, head, from, length);
        continue;
      }
      WriteRowString(pixels + at, head, from, length);
      n = at + length;
    }
    return SegmentEnd::kFull;
  };

  lzw.fresh = 0;
  while (n < total) {
    // After a reset only a pixel value starts the strings; the leading clear codes are
    // passed over.
    int code = 0;
    do {
      code = take_code();
    } while (code == clear);
    if (ClassOf(code, clear, next) != CodeClass::kLiteral) return hand_over(code, code, code, true);
    prev = Entry(n, 1, code);
    prev_head = static_cast<uint64_t>(code);
    pixels[n++] = static_cast<uint8_t>(code);

    const SegmentEnd end =
        literal_way ? run_segment(std::true_type{}) : run_segment(std::false_type{});
    if (end == SegmentEnd::kHandedOver) return n;
    if (end == SegmentEnd::kClear) {
      // Codes since the clear before: the first made no entry. Fewer than 9 values for 8
      // codes take the literals' way.
      const auto codes = static_cast<size_t>(next - clear - 1);
      literal_way = (n - n_at_clear) * 8 < codes * 9;
      n_at_clear = n;
      code_bits = lzw.set_code_size + 1;
      grow_at = GrowAt(code_bits);
      code_mask = (1u << code_bits) - 1;
      next = clear + 2;
    }
  }
  HandOver(fd,
           Counters{code_bits, next, EntryPrefix(prev), static_cast<int>(prev_head & 0xFF), bit_at},
           pixels);
  return n;
}

// Decodes the data in front of `fd` into the target, the decoder just initialised.
size_t DecodeInto(FILE* fd, const RowTarget& t) {
  if (lzw.set_code_size <= kMaxRowCodeSize) return DecodeRows(fd, t);
  return DecodeValuesInto(fd, t, 0);
}

}  // namespace

// ---- Whole strings: the path that ReadLWZImage takes ---------------------------------------
//
// Each code's string is also kept as a chain of 8-byte chunks: its last chunk, and the code of
// the string before that chunk, whose length is a multiple of 8. A string is written
// backwards a chunk at a time, straight into a block of rows that is then spread into the
// matrix's columns. The chunks stay true only while every code names a string already made
// or the one being made; the first code that does not, or a first code that is not a pixel,
// hands the rest of the image to the per-value decoder, whose state is kept fit to take over
// at every code.
namespace {

constexpr unsigned kChunkMask = kChunk - 1;
constexpr int kMaxStringCodeSize = 8;  // wider values are not bytes: left to the per-value path

// meta[k]: bits 0-15 the string's length minus 1, 16-31 the code of the string before its
// last chunk, 32-47 the table's prefix code (oldcode when the entry was made), 48-55 the
// string's first value.
constexpr unsigned kLinkShift = 16;
constexpr unsigned kPrefixShift = 32;
constexpr unsigned kFirstShift = 48;
constexpr uint64_t kLengthMask = 0xFFFF;
constexpr uint64_t kLinkMask = uint64_t{0xFFFF} << kLinkShift;
constexpr uint64_t kPrefixMask = uint64_t{0xFFFF} << kPrefixShift;

constexpr uint32_t StringLm1(uint64_t meta) {
  return static_cast<uint32_t>(meta & kLengthMask);
}
constexpr unsigned StringLink(uint64_t meta) {
  return static_cast<unsigned>((meta >> kLinkShift) & (kTableSize - 1));
}
constexpr int StringPrefix(uint64_t meta) {
  return static_cast<int>((meta >> kPrefixShift) & 0xFFFF);
}
constexpr uint8_t StringFirst(uint64_t meta) {
  return static_cast<uint8_t>(meta >> kFirstShift);
}
// The single-pixel string of a literal code.
constexpr uint64_t LiteralMeta(unsigned value) {
  return uint64_t{value} << kFirstShift;
}
// The last value of a string: the top byte of its last chunk.
constexpr uint8_t StringLast(uint64_t chunk, uint64_t meta) {
  return static_cast<uint8_t>(chunk >> (8 * (StringLm1(meta) & kChunkMask)));
}

// Rows in stream order before they go into the columns. Both buffers have room for the up to
// 7 bytes that a chunk written at the end of a string reaches past it.
uint8_t row_block[GIF_ROW_BLOCK_BYTES + kChunk];
uint8_t spill[kTableSize + kChunk];  // a string that runs past the end of the block

using gifcode::StoreEight;

// Stores values in row order, sequential or interlaced, a block of rows of one pass at a time.
class RowPlacer {
 public:
  explicit RowPlacer(gifimgtype* image)
      : image_(image),
        width_(image->width),
        blocks_(image->width, image->height, image->interlace != 0) {
    StartBlock();
  }
  RowPlacer(const RowPlacer&) = delete;
  RowPlacer& operator=(const RowPlacer&) = delete;

  [[nodiscard]] bool complete() const { return complete_; }
  // Pixels placed in the matrix so far.
  [[nodiscard]] uint32_t placed() const { return placed_; }
  // The next value goes at at(); the block ends at limit().
  [[nodiscard]] uint8_t* at() const { return cur_; }
  [[nodiscard]] uint8_t* limit() const { return end_; }

  void Put(uint8_t value) {
    *cur_ = value;
    Reach(cur_ + 1);
  }
  // Values have been written up to `to`, at most limit().
  void Reach(uint8_t* to) {
    if (complete_) return;
    cur_ = to;
    if (cur_ == end_) FinishBlock();
  }
  // Places what the block holds so far; the last row may be partial.
  void Flush() {
    if (complete_) return;
    const auto held = static_cast<uint32_t>(cur_ - row_block);
    const uint32_t full_rows = held / width_;
    gifrowblocktype rows = blocks_.Columns(0, width_);
    rows.rows = full_rows;
    ScatterRows(image_, &rows, row_block, width_);
    const gifrowblocktype partial{0, held % width_, rows.first_row + full_rows * rows.step,
                                  rows.step, 1};
    ScatterRows(image_, &partial, row_block + size_t{full_rows} * width_, width_);
    placed_ += held;
    cur_ = row_block;
  }

 private:
  void StartBlock() {
    cur_ = end_ = row_block;
    if (!blocks_.Next()) {
      complete_ = true;
      return;
    }
    end_ = row_block + size_t{blocks_.rows()} * width_;
  }

  // Kept out of line, as the other rare steps below: the string loop keeps its registers.
  [[gnu::noinline]] void FinishBlock() {
    const gifrowblocktype rows = blocks_.Columns(0, width_);
    ScatterRows(image_, &rows, row_block, width_);
    placed_ += rows.rows * width_;
    StartBlock();
  }

  gifimgtype* image_;
  const uint32_t width_;
  gifcode::RowBlocks blocks_;
  uint8_t* cur_ = row_block;
  uint8_t* end_ = row_block;
  uint32_t placed_ = 0;
  bool complete_ = false;
};

// The single-pixel strings of the codes below the clear code.
void ResetChunks() {
  for (int k = 0; k < lzw.clear_code; ++k) {
    lzw.chunk[k] = static_cast<uint64_t>(k);
    lzw.meta[k] = LiteralMeta(static_cast<unsigned>(k));
  }
}

// Writes a string, lm1 + 1 values, at `out`, last chunk first: `last` is its last chunk and
// `link` the code of the string before it. Up to 7 bytes past the string are overwritten.
inline void WriteString(uint64_t last, unsigned link, uint32_t lm1, uint8_t* out) {
  uint8_t* p = out + (lm1 & ~kChunkMask);  // a multiple of 8 bytes from out
  StoreEight(p, last);
  while (p > out) {
    p -= kChunk;
    StoreEight(p, lzw.chunk[link]);
    link = StringLink(lzw.meta[link]);
  }
}

// Places the string of `code` across the end of the block. What the image has no room for
// goes onto the stack, where the per-value decoder would hold it.
[[gnu::noinline]] void PlaceAcrossBlocks(RowPlacer& placer, unsigned code) {
  const uint64_t meta = lzw.meta[code];
  const uint32_t length = StringLm1(meta) + 1;
  WriteString(lzw.chunk[code], StringLink(meta), StringLm1(meta), spill);
  uint32_t placed = 0;
  while (placed < length && !placer.complete()) {
    const auto room = static_cast<uint32_t>(placer.limit() - placer.at());
    const uint32_t count = std::min(length - placed, room);
    std::memcpy(placer.at(), spill + placed, count);
    placed += count;
    placer.Reach(placer.at() + count);
  }
  for (uint32_t i = length; i > placed; --i) Push(spill[i - 1]);
}

// The per-value decoder from where it stands until the image is complete or the data end.
void DecodeValues(FILE* fd, RowPlacer& placer) {
  while (!placer.complete()) {
    const int value = gifcode::LWZReadByte(fd, 0, 0);
    if (value < 0) return;
    placer.Put(static_cast<uint8_t>(value));
  }
}

// Hands over to the per-value decoder, whose state is current, with `value` just decoded.
[[gnu::noinline]] void ContinueByValues(FILE* fd, RowPlacer& placer, int value) {
  if (value < 0) return;
  placer.Put(static_cast<uint8_t>(value));
  DecodeValues(fd, placer);
}

// Counts the entry just made; the codes grow by one bit once the next entry no longer fits.
inline void CountEntry(int& next, int& grow_at, int& code_bits) {
  if (++next >= grow_at) grow_at = GrowAt(++code_bits);
}

// A string of the whole-string table: its last chunk and the rest of its entry.
struct String {
  uint64_t chunk;
  uint64_t meta;
};

// The string of a literal code: its one value.
constexpr String LiteralString(unsigned value) {
  return {value, LiteralMeta(value)};
}

// The string `s` of code `code` followed by `value`: the entry that the next code makes.
inline String Extend(int code, String s, uint8_t value) {
  const uint32_t in_last = (StringLm1(s.meta) & kChunkMask) + 1;  // bytes in s's last chunk
  const auto prefix = static_cast<uint64_t>(static_cast<unsigned>(code));
  uint64_t meta = ((s.meta & ~kPrefixMask) + 1) | prefix << kPrefixShift;
  if (in_last < kChunk) return {s.chunk | uint64_t{value} << (8 * in_last), meta};
  meta = (meta & ~kLinkMask) | prefix << kLinkShift;
  return {value, meta};
}

// Enters `s` as entry `next`: two stores.
inline void StoreEntry(int next, String s) {
  lzw.chunk[next] = s.chunk;
  lzw.meta[next] = s.meta;
}

// Leaves the per-value decoder exactly where it would stand after the same codes: its
// counters, and the table as it would have made it. Entries from `next` on are still as the
// initialisation left them, as a clear code would have left them.
[[gnu::noinline]] void HandOverStrings(FILE* fd, Counters c) {
  RestoreCounters(fd, c);
  for (int k = lzw.clear_code + 2; k < c.next; ++k) {
    lzw.table[0][k] = StringPrefix(lzw.meta[k]);
    lzw.table[1][k] = StringLast(lzw.chunk[k], lzw.meta[k]);
  }
}

// Decodes string by string while the codes allow it, from the decoder just initialised.
void DecodeStrings(FILE* fd, RowPlacer& placer) {
  const int clear = lzw.clear_code;
  int code_bits = lzw.code_size;
  int next = lzw.max_code;
  int grow_at = GrowAt(code_bits);
  StartWindow(fd);
  int bit_at = StartBit();
  int bit_end = StartBit();
  // The string decoded last, and its code.
  int prev = 0;
  String prev_string{0, 0};
  uint8_t* out = placer.at();
  uint8_t* out_end = placer.limit();
  ResetChunks();

  const auto counters = [&](int head) { return Counters{code_bits, next, prev, head, bit_at}; };
  const auto take_code = [&] {
    return TakeCode(fd, code_bits, (1u << code_bits) - 1, bit_at, bit_end);
  };
  // Hands the rest of the image to the per-value decoder, with `code` just read.
  const auto hand_over = [&](int head, int code, bool first) {
    placer.Reach(out);
    HandOverStrings(fd, counters(head));
    ContinueByValues(fd, placer, first ? ActOnFirstCode(fd, code) : ActOnCode(fd, code));
  };

  // Stores a literal's value; true once the image is complete.
  const auto put_value = [&](int code) {
    *out = static_cast<uint8_t>(code);
    if (++out != out_end) return false;
    placer.Reach(out);
    out = placer.at();
    out_end = placer.limit();
    return placer.complete();
  };
  // Places the string of `code`, which becomes prev; true once the image is complete.
  const auto place = [&](int code, String string) {
    prev = code;
    prev_string = string;
    const uint32_t lm1 = StringLm1(string.meta);
    if (static_cast<size_t>(out_end - out) > lm1) {
      if (lm1 < kChunk) {
        StoreEight(out, string.chunk);
      } else {
        WriteString(string.chunk, StringLink(string.meta), lm1, out);
      }
      out += lm1 + 1;
      if (out != out_end) return false;
      placer.Reach(out);
    } else {
      placer.Reach(out);
      PlaceAcrossBlocks(placer, static_cast<unsigned>(code));
    }
    out = placer.at();
    out_end = placer.limit();
    return placer.complete();
  };
  // As on the row road, data made almost only of literals take a way with a literal branch
  // of its own, chosen again at each clear code.
  bool literal_way = false;
  uint64_t values_at_clear = 0;
  const auto values = [&]() {
    return uint64_t{placer.placed()} + static_cast<uint64_t>(out - row_block);
  };

  // The codes after a first code, up to a clear code, the end of the image or a hand-over.
  enum class SegmentEnd : uint8_t { kClear, kComplete, kHandedOver };
  const auto run_segment = [&](auto literal_way_tag) -> SegmentEnd {
    for (;;) {
      const int code = take_code();
      if constexpr (decltype(literal_way_tag)::value) {
        if (static_cast<unsigned>(code) < static_cast<unsigned>(clear)) {
          if (next < kTableSize) {
            StoreEntry(next, Extend(prev, prev_string, static_cast<uint8_t>(code)));
            CountEntry(next, grow_at, code_bits);
          }
          prev = code;
          prev_string = LiteralString(static_cast<unsigned>(code));
          if (put_value(code)) return SegmentEnd::kComplete;
          continue;
        }
      }
      String string{0, 0};
      // Literals and the strings made so far take the same way, the literals' single values
      // standing in the table; the control codes lie between them.
      if (static_cast<unsigned>(code) < static_cast<unsigned>(next) &&
          static_cast<unsigned>(code - clear) >= 2u) [[likely]] {
        string = {lzw.chunk[code], lzw.meta[code]};
        // The new entry: prev's string and this code's first value.
        if (next < kTableSize) {
          StoreEntry(next, Extend(prev, prev_string, StringFirst(string.meta)));
          CountEntry(next, grow_at, code_bits);
        }
      } else if (code == next) {
        // The entry about to be made: prev's string and its own first value. The table is
        // not full, or no code would be the next.
        string = Extend(prev, prev_string, StringFirst(prev_string.meta));
        StoreEntry(next, string);
        CountEntry(next, grow_at, code_bits);
      } else if (code == clear) {
        return SegmentEnd::kClear;
      } else {
        // The end code, the end of the data, or a code beyond the next.
        hand_over(StringFirst(prev_string.meta), code, false);
        return SegmentEnd::kHandedOver;
      }
      if (place(code, string)) return SegmentEnd::kComplete;
    }
  };

  lzw.fresh = 0;
  for (;;) {
    // After a reset only a pixel value starts the strings; the leading clear codes are
    // passed over.
    int code = 0;
    do {
      code = take_code();
    } while (code == clear);
    prev = code;
    if (ClassOf(code, clear, next) != CodeClass::kLiteral) return hand_over(code, code, true);
    prev_string = LiteralString(static_cast<unsigned>(code));
    if (put_value(code)) break;

    const SegmentEnd end =
        literal_way ? run_segment(std::true_type{}) : run_segment(std::false_type{});
    if (end == SegmentEnd::kHandedOver) return;
    if (end == SegmentEnd::kComplete) break;
    // Codes since the clear before: the first made no entry. Fewer than 9 values for 8
    // codes take the literals' way.
    const auto codes = static_cast<uint64_t>(next - clear - 1);
    literal_way = (values() - values_at_clear) * 8 < codes * 9;
    values_at_clear = values();
    code_bits = lzw.set_code_size + 1;
    grow_at = GrowAt(code_bits);
    next = clear + 2;
  }
  placer.Reach(out);
  HandOverStrings(fd, counters(StringFirst(prev_string.meta)));
}

}  // namespace

extern "C" {

uint32_t ReadLWZRows(FILE* fd, uint16_t width, uint16_t height, uint8_t* rows, size_t room) {
  lzw.pixels_stored = 0;
  const int code_size_byte = std::fgetc(fd);
  if (code_size_byte == EOF) return 0;
  const size_t total = size_t{width} * height;
  if (code_size_byte > kMaxInitialCodeSize || total == 0 || room < total) {
    SkipDataBlocks(fd);
    return 0;
  }
  gifcode::LWZReadByte(fd, 1, code_size_byte);
  const size_t stored = DecodeInto(fd, {rows, total, room});
  // The copies' overshoot past the last value stored is put back to 0.
  std::memset(rows + stored, 0, std::min(kCopySlack, room - stored));
  lzw.pixels_stored = static_cast<uint32_t>(stored);
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  gifcode::LWZReadByte(fd, 0, 0);
  return lzw.pixels_stored;
}

void ReadLWZImage(gifimgtype* image, FILE* fd) {
  if (!BeginImageData(image, fd)) return;
  RowPlacer placer(image);
  if (lzw.set_code_size <= kMaxStringCodeSize) {
    DecodeStrings(fd, placer);
  } else {
    DecodeValues(fd, placer);
  }
  placer.Flush();
  lzw.pixels_stored = placer.placed();
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  gifcode::LWZReadByte(fd, 0, 0);
}

uint32_t LWZPixelsStored(void) {
  return lzw.pixels_stored;
}

}  // extern "C"
