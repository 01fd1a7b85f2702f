// The decoder's state, all of it in a context record that each call brings: the per-value
// reader (sub-block reader, bit reader, string table, stack), the de-framed window of the
// roads and each road's own form of the table. No state lives at file scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "gifcode.h"
#include "rows.h"

namespace gifcode {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;  // 4096 codes
constexpr int kStackSize = 2 * kTableSize;
constexpr int kMaxInitialCodeSize = kMaxCodeBits - 1;  // the clear and end codes must fit
constexpr int kCarriedBytes = 2;  // a code of at most 12 bits starts in the last two bytes
constexpr int kBufSize = 280;

// The per-value reader: one value per LWZReadByte call. Arrays are left as they come and are
// written before they are read; the rest starts at zero, so that a context that has decoded
// nothing hands out -1.
struct ValueDecoder {
  // Sub-block reader: true when the length byte read last was the terminator.
  bool terminator_read = false;

  // Bit reader. buf holds the last two bytes of the previous sub-block, then the current one;
  // bit_at is the next bit to read, bit_end the first bit past the data (8 x byte_end).
  uint8_t buf[kBufSize];
  int bit_at = 0;
  int bit_end = 0;
  int byte_end = 0;
  bool data_ended = false;

  // String table decoder. Codes are code_bits wide; next_code is the next entry to make, and
  // the width grows by a bit when next_code reaches grow_at.
  bool first_code_due = false;  // initialised or cleared: the next code starts the strings
  int min_code_size = 0;
  int clear_code = 0;
  int end_code = 0;
  int code_bits = 0;
  int next_code = 0;
  int grow_at = 0;
  int first_value = 0;       // the first value of the string decoded last
  int prev_code = 0;         // the code read last
  int table[2][kTableSize];  // each code's prefix code and last value
  int stack[kStackSize];     // the values of a string still to hand out, last deepest
  int* sp = stack;

  // Once the image data have ended (end code, refused code size, corrupt codes), every call
  // returns this until the decoder is initialised again; 0 while decoding goes on.
  int end_result = 0;
};

// ---- The de-framed window of the roads ----------------------------------------------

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

constexpr int kRawBytes = 1 << 16;  // the stream's bytes read at once, when it can be put back

struct Window {
  // Two bytes carried from before the first block, then the blocks' data back to back.
  uint8_t bytes[kCarriedBytes + kWindowBytes + kMaxBlockBytes + kWindowSlack];
  // A stream that can be put back is read in large reads, its sub-blocks taken from here.
  uint8_t raw[kRawBytes];
  int raw_at = 0;             // the next byte of the stream
  int raw_end = 0;            // past the last read
  bool raw_ended = false;     // a read came back short: the stream has no more
  int64_t raw_file_at = 0;    // the stream's position of the next large read
  bool raw_by_fd = false;     // the large reads go to the file itself, past stdio
  int64_t raw_file_from = 0;  // the stream's position at the first large read
  Block blocks[kWindowBlocks];
  int count = 0;     // blocks in the window
  int current = -1;  // the block the per-value reader would hold; -1 before the first
  bool read_ahead = false;
  bool ends_data = false;               // the last block in the window ends the data
  int64_t file_at = 0;                  // the stream's position after the last block in the window
  bool terminator_read_before = false;  // as it stood before the current block was loaded
};

// ---- Each road's table --------------------------------------------------------------------

// Strings are copied 16 bytes at a time on the row road: a copy reaches up to 15 bytes past
// its end.
constexpr size_t kCopyStep = 16;
constexpr size_t kCopySlack = kCopyStep - 1;

// The row road's: each code's string as where it starts in the pixels already written, its
// length and its prefix code, and its first values, up to 8.
struct RowTables {
  uint64_t strings[kTableSize];
  uint64_t heads[kTableSize];
  uint8_t spill[kTableSize + kCopyStep];  // a string written out whole, to be placed in parts
};

constexpr int kChunk = kSquareSide;  // bytes of a string chunk on the matrix road

// The matrix road's: each code's string as a chain of 8-byte chunks, and the rows in data
// order before they go into the columns. Both buffers have room for the up to 7 bytes that a
// chunk written at the end of a string reaches past it.
struct MatrixTables {
  uint64_t chunk[kTableSize];
  uint64_t meta[kTableSize];
  uint8_t row_block[GIF_ROW_BLOCK_BYTES + kChunk];
  uint8_t spill[kTableSize + kChunk];  // a string that runs past the end of the block
};

// Everything a call of either road needs.
// The window's bytes come first: the roads' loops address them and the tables from one
// register.
struct Decoder {
  Window window;
  RowTables rows;
  MatrixTables matrix;
  ValueDecoder values;
};

// A context on the heap for one call, left uninitialised as each road starts its own state;
// null where the heap has no room. It is taken from the C allocator, since the library links
// no C++ runtime (C programs link it as it is).
static_assert(std::is_trivially_destructible_v<Decoder>, "released with free");
inline Decoder* MakeDecoder() {
  void* block = std::malloc(sizeof(Decoder));
  return block == nullptr ? nullptr : new (block) Decoder;
}
inline void ReleaseDecoder(Decoder* d) {
  std::free(d);
}

// ---- What the roads and the per-value reader share -----------------------------------------

// What a code means as the table stands: a pixel value; one of the two control codes; a
// string of the table; the string being made (the previous string and its own first value);
// a code beyond it, which names nothing and no encoder writes; or none, when the data have
// run out.
enum class CodeClass : uint8_t { kLiteral, kClear, kEnd, kKnown, kNext, kBeyond, kNoData };

constexpr CodeClass ClassOf(int code, int clear, int next_code) {
  if (code < 0) return CodeClass::kNoData;
  if (code < clear) return CodeClass::kLiteral;
  if (code == clear) return CodeClass::kClear;
  if (code == clear + 1) return CodeClass::kEnd;
  if (code < next_code) return CodeClass::kKnown;
  if (code == next_code) return CodeClass::kNext;
  return CodeClass::kBeyond;
}

// Where the code width next grows for codes of `code_bits` bits: at 2^code_bits entries, and
// never once codes are 12 bits wide.
constexpr int GrowAt(int code_bits) {
  const auto bits = static_cast<unsigned>(code_bits);
  return bits < unsigned{kMaxCodeBits} ? 1 << bits : kTableSize + 1;
}

// Keeps what LWZPixelsStored reports on this thread.
void KeepPixelsStored(uint32_t stored);

}  // namespace gifcode
