// The LZW decoder of GIF image data: the sub-block reader, the bit reader, the string
// table decoder handing out one value per call, and the placing of values in row order.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "byte_squares.h"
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

// Pixels the current image's data have filled so far, in the order they fill them.
uint32_t pixels_stored = 0;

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

// The end code ends the image data; the terminator may have been read with its own bits.
int EndCode(FILE* fd) {
  if (ZeroDataBlock) {
    ended = -2;
    return -2;
  }
  return EndData(fd, -2);
}

// The first code after initialisation or a clear code, further clear codes passed over.
int ReadFirstCode(FILE* fd) {
  int code = 0;
  do {
    code = gifcode::GetCode(fd, code_size, 0);
  } while (code == clear_code);
  return code;
}

// A first code has no string before it: only a pixel value starts the strings. The end code
// ends the image as anywhere else; a code above it names nothing and ends the image as
// corrupt data.
int ActOnFirstCode(FILE* fd, int code) {
  firstcode = oldcode = code;
  if (code < clear_code) return code;  // a pixel, or -1 when the data ran out
  if (code == end_code) return EndCode(fd);
  return EndData(fd, -1);
}

// What the decoder makes of a code just read while the stack is empty: the next value, or
// -1 or -2 as LWZReadByte returns them.
int ActOnCode(FILE* fd, int code) {
  if (code < 0) return code;

  if (code == clear_code) {
    ResetTable();
    ResetCodeWidth();
    sp = stack;
    return ActOnFirstCode(fd, ReadFirstCode(fd));
  }

  if (code == end_code) return EndCode(fd);

  if (!DecodeString(code)) return EndData(fd, -1);
  return *--sp;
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

// Reads the code size byte and initialises the decoder. False when there is nothing to
// decode: no byte, a refused code size or an image without pixels, whose data are then read
// through.
bool BeginImageData(const gifimgtype* image, FILE* fd) {
  pixels_stored = 0;
  const int code_size_byte = std::fgetc(fd);
  if (code_size_byte == EOF) return false;
  if (code_size_byte > kMaxInitialCodeSize || image->width == 0 || image->height == 0) {
    SkipDataBlocks(fd);
    return false;
  }
  gifcode::LWZReadByte(fd, 1, code_size_byte);
  return true;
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
    return ActOnFirstCode(fd, ReadFirstCode(fd));
  }

  if (sp > stack) return *--sp;
  return ActOnCode(fd, GetCode(fd, code_size, 0));
}

// The per-value path: every pixel through LWZReadByte and stored on its own.
void ReadLWZImageReference(gifimgtype* image, FILE* fd) {
  if (!BeginImageData(image, fd)) return;
  uint32_t xpos = 0;
  uint32_t ypos = 0;
  int pass = 0;
  for (;;) {
    const int value = gifcode::LWZReadByte(fd, 0, 0);
    if (value < 0) break;
    image->pixels[xpos][ypos] = static_cast<uint8_t>(value);
    ++pixels_stored;
    if (++xpos < image->width) continue;
    xpos = 0;
    if (AdvanceRow(image, ypos, pass)) break;
  }
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  gifcode::LWZReadByte(fd, 0, 0);
}

}  // namespace gifcode

// ---- Whole strings: the path that ReadLWZImage takes ---------------------------------------
//
// Each code's string is also kept as a chain of 8-byte chunks: the bytes of its last chunk
// (1 to 8) and the code of the string before that chunk, whose length is a multiple of 8.
// A string is written backwards a chunk at a time, straight into a block of rows that is then
// spread into the matrix's columns. The chunks stay true only while every code names a string
// already made or the one being made; the first code that does not, or a first code that is
// not a pixel, hands the rest of the image to the per-value decoder, whose state is kept fit
// to take over at every code.
namespace {

constexpr int kChunk = gifcode::kSquareSide;  // bytes of a chunk, and the side of a square
constexpr unsigned kChunkMask = kChunk - 1;
constexpr unsigned kCodeMask = kTableSize - 1;
constexpr int kMaxStringCodeSize = 8;  // wider values are not bytes: left to the per-value path

// One code's string in chunks, and its entry of the string table.
struct alignas(16) StringEntry {
  uint64_t tail;    // the last chunk's bytes, the first of them in the lowest byte
  uint16_t lm1;     // the string's length minus 1
  uint16_t link;    // the code of the string before the last chunk
  uint16_t prefix;  // the table's prefix code (oldcode when the entry was made)
  uint8_t first;    // the string's first value
  uint8_t last;     // its last value: the table's suffix
};
StringEntry strings[kTableSize];

// Rows in stream order before they go into the columns. Both buffers have room for the up to
// 7 bytes that a chunk written at the end of a string reaches past it.
constexpr size_t kBlockBytes = size_t{256} * 1024;
constexpr uint32_t kMaxBlockRows = 64;
uint8_t row_block[kBlockBytes + kChunk];
uint8_t spill[kTableSize + kChunk];  // a string that runs past the end of the block
constexpr uint32_t kTileSide = kMaxBlockRows;
alignas(kChunk) uint8_t tile[kTileSide][kTileSide];  // a square of the block on its way out

using gifcode::LoadEight;
using gifcode::StoreEight;

// Stores values in row order, sequential or interlaced, a block of rows of one pass at a time.
class RowPlacer {
 public:
  explicit RowPlacer(gifimgtype* image)
      : image_(image),
        width_(image->width),
        height_(image->height),
        interlaced_(image->interlace != 0),
        max_rows_(
            static_cast<uint32_t>(std::clamp<size_t>(kBlockBytes / width_, 1, kMaxBlockRows))),
        step_(interlaced_ ? kInterlacePasses[0].step : 1) {
    StartBlock(0);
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
    const auto held = static_cast<size_t>(cur_ - row_block);
    SpreadRows(static_cast<uint32_t>(held / width_), static_cast<uint32_t>(held % width_));
    placed_ += static_cast<uint32_t>(held);
    cur_ = row_block;
  }

 private:
  void StartBlock(uint32_t first_row) {
    first_row_ = first_row;
    rows_ = std::min(max_rows_, (height_ - 1 - first_row) / step_ + 1);
    cur_ = row_block;
    end_ = row_block + size_t{rows_} * width_;
  }

  // Kept out of line, as the other rare steps below: the string loop keeps its registers.
  [[gnu::noinline]] void FinishBlock() {
    SpreadRows(rows_, 0);
    placed_ += rows_ * width_;
    const uint32_t next = first_row_ + rows_ * step_;
    if (next < height_) return StartBlock(next);
    if (interlaced_) {
      while (++pass_ < kInterlacePassCount) {
        if (kInterlacePasses[pass_].first_row >= height_) continue;
        step_ = kInterlacePasses[pass_].step;
        return StartBlock(kInterlacePasses[pass_].first_row);
      }
    }
    complete_ = true;
    cur_ = end_ = row_block;
  }

  // Row r of the block goes to image row first_row_ + r * step_; `partial` columns of row
  // `full_rows` are also placed.
  void SpreadRows(uint32_t full_rows, uint32_t partial) {
    for (uint32_t x = 0; x < width_; x += kTileSide) {
      SpreadTile(x, std::min(kTileSide, width_ - x), full_rows);
    }
    const uint8_t* row = row_block + size_t{full_rows} * width_;
    const size_t at = first_row_ + size_t{full_rows} * step_;
    for (uint32_t x = 0; x < partial; ++x) image_->pixels[x][at] = row[x];
  }

  // Columns x0 to x0 + columns - 1 of the block's first `rows` rows. The block's rows lie a
  // whole row apart, which puts them in few cache sets; a compact copy is read instead.
  void SpreadTile(uint32_t x0, uint32_t columns, uint32_t rows) {
    const uint8_t* from = row_block + x0;
    for (uint32_t r = 0; r < rows; ++r) std::memcpy(tile[r], from + size_t{r} * width_, columns);
    const uint32_t square_rows = rows & ~kChunkMask;
    uint32_t c = 0;
    for (; c + kChunk <= columns; c += kChunk) {
      uint8_t* column[kChunk];
      for (int i = 0; i < kChunk; ++i) column[i] = image_->pixels[x0 + c + i] + first_row_;
      for (uint32_t r = 0; r < square_rows; r += kChunk) {
        uint64_t square[kChunk];
        for (int i = 0; i < kChunk; ++i) square[i] = LoadEight(&tile[r + i][c]);
        gifcode::TransposeSquare(square);
        for (int i = 0; i < kChunk; ++i) PutColumnChunk(column[i], r, square[i]);
      }
      for (int i = 0; i < kChunk; ++i) SpreadColumn(column[i], c + i, square_rows, rows);
    }
    for (; c < columns; ++c) SpreadColumn(image_->pixels[x0 + c] + first_row_, c, 0, rows);
  }

  // Tile rows r to r + 7 of one column.
  void PutColumnChunk(uint8_t* column, uint32_t r, uint64_t values) const {
    if (step_ == 1) return StoreEight(column + r, values);
    for (uint32_t k = 0; k < kChunk; ++k, values >>= 8)
      column[size_t{r + k} * step_] = static_cast<uint8_t>(values);
  }

  // Tile rows `from` to `to` - 1 of tile column c.
  void SpreadColumn(uint8_t* column, uint32_t c, uint32_t from, uint32_t to) const {
    for (uint32_t r = from; r < to; ++r) column[size_t{r} * step_] = tile[r][c];
  }

  gifimgtype* image_;
  const uint32_t width_;
  const uint32_t height_;
  const bool interlaced_;
  const uint32_t max_rows_;
  uint32_t step_;
  int pass_ = 0;
  uint32_t first_row_ = 0;
  uint32_t rows_ = 0;
  uint8_t* cur_ = row_block;
  uint8_t* end_ = row_block;
  uint32_t placed_ = 0;
  bool complete_ = false;
};

// The single-pixel strings of the codes below the clear code.
void ResetChunks() {
  for (int k = 0; k < clear_code; ++k) {
    const auto value = static_cast<uint8_t>(k);
    strings[k] = {value, 0, 0, 0, value, value};
  }
}

// Writes the string of `code`, lm1 + 1 values, at `out`, last chunk first. Up to 7 bytes past
// the string are overwritten.
void WriteString(unsigned code, uint32_t lm1, uint8_t* out) {
  uint8_t* p = out + (lm1 & ~kChunkMask);  // a multiple of 8 bytes from out
  StoreEight(p, strings[code].tail);
  unsigned link = strings[code].link;
  while (p > out) {
    p -= kChunk;
    link &= kCodeMask;
    StoreEight(p, strings[link].tail);
    link = strings[link].link;
  }
}

// Places the string of `code` across the end of the block. What the image has no room for
// goes onto the stack, where the per-value decoder would hold it.
[[gnu::noinline]] void PlaceAcrossBlocks(RowPlacer& placer, unsigned code, uint32_t lm1) {
  const uint32_t length = lm1 + 1;
  WriteString(code, lm1, spill);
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

// The string decoder's counters, held in locals while it runs and handed over by value, so
// that none of them has to live in memory.
struct Counters {
  int bits;      // code_size
  int next;      // max_code
  int grow_at;   // max_code_size
  int prev;      // oldcode
  int head;      // firstcode: the first value of prev's string
  int bit;       // curbit
  int bits_end;  // lastbit
};

// The bit reader's own refill, from the position in `c`; the code, and where it left off.
[[gnu::noinline]] int ReadCodeRefilling(FILE* fd, Counters& c) {
  curbit = c.bit;
  lastbit = c.bits_end;
  const int code = gifcode::GetCode(fd, c.bits, 0);
  c.bit = curbit;
  c.bits_end = lastbit;
  return code;
}

// Leaves the per-value decoder exactly where it would stand after the same codes: its
// counters, and the table as it would have made it. Entries from `next` on are still as the
// initialisation left them, as a clear code would have left them.
[[gnu::noinline]] void HandOver(Counters c) {
  code_size = c.bits;
  max_code = c.next;
  max_code_size = c.grow_at;
  oldcode = c.prev;
  firstcode = c.head;
  curbit = c.bit;
  lastbit = c.bits_end;
  for (int k = clear_code + 2; k < c.next; ++k) {
    table[0][k] = strings[k].prefix;
    table[1][k] = strings[k].last;
  }
}

// Decodes string by string while the codes allow it, from the decoder just initialised.
void DecodeStrings(FILE* fd, RowPlacer& placer) {
  const int clear = clear_code;
  int bits = code_size;
  int next = max_code;
  int grow_at = max_code_size;
  int bit = curbit;
  int bits_end = lastbit;
  int prev = 0;
  StringEntry prev_string{};
  uint8_t* out = placer.at();
  uint8_t* out_end = placer.limit();
  ResetChunks();

  const auto counters = [&](int head) {
    return Counters{bits, next, grow_at, prev, head, bit, bits_end};
  };
  const auto read_code = [&]() -> int {
    if (bit + bits < bits_end) {
      uint32_t window;
      std::memcpy(&window, buf + (bit >> 3), sizeof window);  // within buf: 3 bytes past
      if constexpr (std::endian::native == std::endian::big) window = __builtin_bswap32(window);
      const int code = static_cast<int>((window >> (bit & 7)) & ((1u << bits) - 1));
      bit += bits;
      return code;
    }
    Counters c = counters(0);
    const int code = ReadCodeRefilling(fd, c);
    bit = c.bit;
    bits_end = c.bits_end;
    return code;
  };

  fresh = 0;
  int code = read_code();
  while (code == clear) code = read_code();  // leading clear codes are passed over
  // Only a pixel value as the first code after a reset keeps the strings going.
  bool after_reset = true;
  for (;;) {
    if (after_reset && (code < 0 || code >= clear)) {
      prev = code;
      placer.Reach(out);
      HandOver(counters(code));
      ContinueByValues(fd, placer, ActOnFirstCode(fd, code));
      return;
    }

    // Place the string of `code`, which becomes prev.
    prev = code;
    prev_string = strings[code];
    const uint32_t lm1 = prev_string.lm1;
    if (static_cast<size_t>(out_end - out) > lm1) {
      if (lm1 < kChunk) {
        StoreEight(out, prev_string.tail);
      } else {
        WriteString(static_cast<unsigned>(code), lm1, out);
      }
      out += lm1 + 1;
      if (out == out_end) {
        placer.Reach(out);
        out = placer.at();
        out_end = placer.limit();
        if (placer.complete()) break;
      }
    } else {
      placer.Reach(out);
      PlaceAcrossBlocks(placer, static_cast<unsigned>(code), lm1);
      out = placer.at();
      out_end = placer.limit();
      if (placer.complete()) break;
    }

    code = read_code();
    after_reset = false;
    if (static_cast<unsigned>(code) <= static_cast<unsigned>(next) &&
        static_cast<unsigned>(code - clear) > 1u) {
      // A string made, or the one being made: the previous string and its own first value.
      // The next entry is prev's string followed by that value.
      const uint8_t last = code == next ? prev_string.first : strings[code].first;
      if (next < kTableSize) {
        const uint32_t in_tail = (prev_string.lm1 & kChunkMask) + 1;
        const auto lm1_next = static_cast<uint16_t>(prev_string.lm1 + 1);
        const auto prefix = static_cast<uint16_t>(prev);
        if (in_tail < kChunk) {
          const uint64_t kept = prev_string.tail & ((uint64_t{1} << (8 * in_tail)) - 1);
          strings[next] = {kept | uint64_t{last} << (8 * in_tail),
                           lm1_next,
                           prev_string.link,
                           prefix,
                           prev_string.first,
                           last};
        } else {
          strings[next] = {last, lm1_next, prefix, prefix, prev_string.first, last};
        }
        if (++next >= grow_at && grow_at < kTableSize) {
          grow_at *= 2;
          ++bits;
        }
      }
    } else if (code == clear) {
      bits = set_code_size + 1;
      grow_at = 2 * clear;
      next = clear + 2;
      do {
        code = read_code();
      } while (code == clear);
      after_reset = true;
    } else {
      // The end code, the end of the data, or a code not yet made.
      placer.Reach(out);
      HandOver(counters(prev_string.first));
      ContinueByValues(fd, placer, ActOnCode(fd, code));
      return;
    }
  }
  placer.Reach(out);
  HandOver(counters(prev_string.first));
}

}  // namespace

extern "C" {

void ReadLWZImage(gifimgtype* image, FILE* fd) {
  if (!BeginImageData(image, fd)) return;
  RowPlacer placer(image);
  if (set_code_size <= kMaxStringCodeSize) {
    DecodeStrings(fd, placer);
  } else {
    DecodeValues(fd, placer);
  }
  placer.Flush();
  pixels_stored = placer.placed();
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  gifcode::LWZReadByte(fd, 0, 0);
}

uint32_t LWZPixelsStored(void) {
  return pixels_stored;
}

}  // extern "C"
