// The matrix road, ReadLWZImage: each code's string is kept as a chain of 8-byte chunks, its
// last chunk and the code of the string before that chunk, whose length is a multiple of 8. A
// string is written backwards a chunk at a time, straight into a block of rows that is then
// spread into the matrix's columns. The chunks stay true only while every code names a string
// already made or the one being made; the first code that does not, or a first code that is
// not a pixel, hands the rest of the image to the per-value reader, whose state is kept fit to
// take over at every code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "decoder_loop.h"
#include "decoder_state.h"
#include "decoder_values.h"
#include "decoder_window.h"
#include "gifcode.h"
#include "gifcode_internal.h"
#include "rows.h"

namespace gifcode {

namespace {

constexpr unsigned kChunkMask = kChunk - 1;
constexpr int kMaxStringCodeSize = 8;  // wider values are not bytes: left to the per-value path

// meta[k]: bits 0-15 the string's length minus 1, 16-31 the code of the string before its
// last chunk, 32-47 the table's prefix code (prev_code when the entry was made), 48-55 the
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

// A string of the table: its last chunk and the rest of its entry.
struct MatrixString {
  uint64_t chunk;
  uint64_t meta;
};

// The entry of the string `s` of code `prefix` followed by `first`: its last chunk grows by
// a byte, or a new chunk starts that links to it.
inline MatrixString Extended(MatrixString s, unsigned prefix, uint8_t first) {
  const uint32_t in_last = (StringLm1(s.meta) & kChunkMask) + 1;  // bytes in its last chunk
  const uint64_t meta = ((s.meta & ~kPrefixMask) + 1) | uint64_t{prefix} << kPrefixShift;
  if (in_last < kChunk) return {s.chunk | uint64_t{first} << (8 * in_last), meta};
  return {first, (meta & ~kLinkMask) | uint64_t{prefix} << kLinkShift};
}

// Stores values in row order, sequential or interlaced, a block of rows of one pass at a time.
class RowPlacer {
 public:
  RowPlacer(gifimgtype* image, uint8_t* row_block)
      : image_(image),
        width_(image->width),
        blocks_(image->width, image->height, image->interlace != 0),
        row_block_(row_block),
        cur_(row_block),
        end_(row_block) {
    StartBlock();
  }
  RowPlacer(const RowPlacer&) = delete;
  RowPlacer& operator=(const RowPlacer&) = delete;

  [[nodiscard]] bool complete() const { return complete_; }
  // Pixels placed in the matrix so far.
  [[nodiscard]] uint32_t placed() const { return placed_; }
  // Values stored so far, those in the block included.
  [[nodiscard]] uint64_t values(const uint8_t* at) const {
    return uint64_t{placed_} + static_cast<uint64_t>(at - row_block_);
  }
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
    const auto held = static_cast<uint32_t>(cur_ - row_block_);
    const uint32_t full_rows = held / width_;
    gifrowblocktype rows = blocks_.Columns(0, width_);
    rows.rows = full_rows;
    ScatterRows(image_, &rows, row_block_, width_);
    const gifrowblocktype partial{0, held % width_, rows.first_row + full_rows * rows.step,
                                  rows.step, 1};
    ScatterRows(image_, &partial, row_block_ + size_t{full_rows} * width_, width_);
    placed_ += held;
    cur_ = row_block_;
  }

 private:
  void StartBlock() {
    cur_ = end_ = row_block_;
    if (!blocks_.Next()) {
      complete_ = true;
      return;
    }
    end_ = row_block_ + size_t{blocks_.rows()} * width_;
  }

  // Kept out of line, as the other rare steps below: the string loop keeps its registers.
  [[gnu::noinline]] void FinishBlock() {
    const gifrowblocktype rows = blocks_.Columns(0, width_);
    ScatterRows(image_, &rows, row_block_, width_);
    placed_ += rows.rows * width_;
    StartBlock();
  }

  gifimgtype* image_;
  const uint32_t width_;
  RowBlocks blocks_;
  uint8_t* const row_block_;
  uint8_t* cur_;
  uint8_t* end_;
  uint32_t placed_ = 0;
  bool complete_ = false;
};

// Writes a string, lm1 + 1 values, at `out`, last chunk first: `last` is its last chunk and
// `link` the code of the string before it. Up to 7 bytes past the string are overwritten.
inline void WriteString(const MatrixTables& t, uint64_t last, unsigned link, uint32_t lm1,
                        uint8_t* out) {
  uint8_t* p = out + (lm1 & ~kChunkMask);  // a multiple of 8 bytes from out
  StoreEight(p, last);
  while (p > out) {
    p -= kChunk;
    StoreEight(p, t.chunk[link]);
    link = StringLink(t.meta[link]);
  }
}

// Places the string of `code` across the end of the block. What the image has no room for
// goes onto the stack, where the per-value reader would hold it.
[[gnu::noinline]] void PlaceAcrossBlocks(ValueDecoder& v, MatrixTables& t, RowPlacer& placer,
                                         unsigned code) {
  const uint64_t meta = t.meta[code];
  const uint32_t length = StringLm1(meta) + 1;
  WriteString(t, t.chunk[code], StringLink(meta), StringLm1(meta), t.spill);
  uint32_t placed = 0;
  while (placed < length && !placer.complete()) {
    const auto room = static_cast<uint32_t>(placer.limit() - placer.at());
    const uint32_t count = std::min(length - placed, room);
    std::memcpy(placer.at(), t.spill + placed, count);
    placed += count;
    placer.Reach(placer.at() + count);
  }
  for (uint32_t i = length; i > placed; --i) Push(v, t.spill[i - 1]);
}

// The per-value reader from where it stands until the image is complete or the data end.
void DecodeValues(ValueDecoder& v, FILE* fd, RowPlacer& placer) {
  while (!placer.complete()) {
    const int value = LWZReadByte(v, fd, 0, 0);
    if (value < 0) return;
    placer.Put(static_cast<uint8_t>(value));
  }
}

// Leaves the per-value reader exactly where it would stand after the same codes: its
// counters, and the table as it would have made it. Entries from c.next_code on are not read
// before they are made again. With the image complete (`finished`) and a clear or end code
// next, no entry is read again at all.
[[gnu::noinline]] void HandOverStrings(Decoder& d, FILE* fd, Counters c, bool finished = false) {
  ValueDecoder& v = d.values;
  const MatrixTables& t = d.matrix;
  RestoreCounters(v, d.window, fd, c);
  if (finished && ControlCodeAhead(d.window, c.bit_at, c.code_bits, v.clear_code)) return;
  for (int k = v.clear_code + 2; k < c.next_code; ++k) {
    v.table[0][k] = StringPrefix(t.meta[k]);
    v.table[1][k] = StringLast(t.chunk[k], t.meta[k]);
  }
}

// Hands the rest to the per-value reader, with `code` just read (as a first code when
// `first`).
[[gnu::noinline]] void ContinueStringsByValues(Decoder& d, FILE* fd, Counters c, RowPlacer& placer,
                                               int code, bool first) {
  HandOverStrings(d, fd, c);
  ValueDecoder& v = d.values;
  const int value = first ? ActOnFirstCode(v, fd, code) : ActOnCode(v, fd, code);
  if (value < 0) return;
  placer.Put(static_cast<uint8_t>(value));
  DecodeValues(v, fd, placer);
}

// Where a run of codes on the literals' way leaves the matrix road and the loop.
struct MatrixRun {
  int bit_at;
  int next_code;
  uint8_t* out;
  unsigned prev;  // the code decoded last
  MatrixString prev_string;
};

// Writes `string`, lm1 + 1 values, at `out`; up to 7 bytes past it are overwritten.
inline void WriteMatrixString(const MatrixTables& t, MatrixString string, uint32_t lm1,
                              uint8_t* out) {
  if (lm1 < kChunk) {
    StoreEight(out, string.chunk);
  } else {
    WriteString(t, string.chunk, StringLink(string.meta), lm1, out);
  }
}

// Takes codes from bit `r.bit_at` of the window while the current block holds them whole,
// on the literals' way: runs of literals as they come, the few strings between them as the
// road writes them. It stops at a control code or one beyond the next (left unread), at the
// entry before which the width grows or the table fills, or where the next values would fill
// the block of rows (left unread, for the road's own steps), so that `out` stays short of
// `out_end`. Each code makes its entry while kEntries, the table not full. Runs apart from
// the loop, so that its few values keep registers of their own.
template <bool kEntries>
MatrixRun TakeMatrixLiteralsOf(MatrixTables& t, const uint8_t* window, const uint8_t* out_end,
                               const LiteralsAt& in, MatrixRun r) {
  const int code_bits = in.code_bits;
  const uint32_t code_mask = in.code_mask;
  const auto clear = static_cast<unsigned>(in.clear);
  const int in_block = in.bit_end - r.bit_at - 1;
  int left = in_block < code_bits ? 0 : in_block / code_bits;
  if constexpr (kEntries) left = std::min(left, in.entry_end - r.next_code);
  auto next = static_cast<unsigned>(r.next_code);
  uint8_t* out = r.out;
  while (left > 0) {
    auto code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
    if (code < clear) {
      auto run = static_cast<int>(std::min<ptrdiff_t>(left, out_end - out - 1));
      if (run <= 0) break;
      // The first literal follows a string of any length; the rest follow a literal.
      r.bit_at += code_bits;
      if constexpr (kEntries) {
        const MatrixString e = Extended(r.prev_string, r.prev, static_cast<uint8_t>(code));
        t.chunk[next] = e.chunk;
        t.meta[next] = e.meta;
        ++next;
      }
      *out++ = static_cast<uint8_t>(code);
      --left;
      unsigned prev = code;
      while (--run > 0) {
        code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
        if (code >= clear) break;
        r.bit_at += code_bits;
        if constexpr (kEntries) {
          t.chunk[next] = prev | code << 8;
          t.meta[next] = (LiteralMeta(prev) + 1) | uint64_t{prev} << kPrefixShift;
          ++next;
        }
        *out++ = static_cast<uint8_t>(code);
        --left;
        prev = code;
      }
      r.prev = prev;
      r.prev_string = {prev, LiteralMeta(prev)};
      continue;
    }
    if (code > next || code - clear < 2u) break;
    MatrixString string{};
    if (code == next) {
      // The string being made (the table has room, or no code is the next): the last one
      // and its own first value.
      string = Extended(r.prev_string, r.prev, StringFirst(r.prev_string.meta));
    } else {
      string = {t.chunk[code], t.meta[code]};
    }
    const uint32_t lm1 = StringLm1(string.meta);
    if (lm1 + 1 >= static_cast<size_t>(out_end - out)) break;
    r.bit_at += code_bits;
    if constexpr (kEntries) {
      const MatrixString e = Extended(r.prev_string, r.prev, StringFirst(string.meta));
      t.chunk[next] = e.chunk;
      t.meta[next] = e.meta;
      ++next;
    }
    WriteMatrixString(t, string, lm1, out);
    out += lm1 + 1;
    r.prev = code;
    r.prev_string = string;
    --left;
  }
  r.out = out;
  r.next_code = static_cast<int>(next);
  return r;
}

[[gnu::noinline]] MatrixRun TakeMatrixLiterals(Decoder& d, const uint8_t* out_end,
                                               const LiteralsAt& in, MatrixRun r) {
  if (r.next_code < kTableSize)
    return TakeMatrixLiteralsOf<true>(d.matrix, d.window.bytes, out_end, in, r);
  return TakeMatrixLiteralsOf<false>(d.matrix, d.window.bytes, out_end, in, r);
}

// Takes codes of strings and literals alike from bit `r.bit_at` of the window, on the way
// of the other data, while the current block holds them whole: up to a control code or one
// beyond the next (left unread), the entry before which the width grows or the table fills,
// or a string that would fill the block of rows (left unread too, for the road's own steps).
// Each makes its entry, once the table is full none. Runs apart from the loop, as
// TakeMatrixLiterals does.
[[gnu::noinline]] MatrixRun TakeMatrixStrings(Decoder& d, const uint8_t* out_end,
                                              const LiteralsAt& in, MatrixRun r) {
  MatrixTables& t = d.matrix;
  const uint8_t* window = d.window.bytes;
  const int code_bits = in.code_bits;
  const uint32_t code_mask = in.code_mask;
  const auto clear = static_cast<unsigned>(in.clear);
  const int in_block = in.bit_end - r.bit_at - 1;
  int count = in_block < code_bits ? 0 : in_block / code_bits;
  uint8_t* out = r.out;
  if (r.next_code >= kTableSize) {
    for (; count > 0; --count) {
      const auto code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
      if (code - clear < 2u) break;
      const MatrixString string{t.chunk[code], t.meta[code]};
      const uint32_t lm1 = StringLm1(string.meta);
      if (lm1 + 1 >= static_cast<size_t>(out_end - out)) break;
      r.bit_at += code_bits;
      WriteMatrixString(t, string, lm1, out);
      out += lm1 + 1;
      r.prev = code;
      r.prev_string = string;
    }
    r.out = out;
    return r;
  }
  count = std::min(count, in.entry_end - r.next_code);
  auto next = static_cast<unsigned>(r.next_code);
  for (; count > 0; --count) {
    const auto code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
    if (code > next || code - clear < 2u) break;
    MatrixString string{};
    if (code == next) {
      // The string being made: the last one and its own first value.
      string = Extended(r.prev_string, r.prev, StringFirst(r.prev_string.meta));
    } else {
      string = {t.chunk[code], t.meta[code]};
    }
    const uint32_t lm1 = StringLm1(string.meta);
    if (lm1 + 1 >= static_cast<size_t>(out_end - out)) break;
    r.bit_at += code_bits;
    const MatrixString e = Extended(r.prev_string, r.prev, StringFirst(string.meta));
    t.chunk[next] = e.chunk;
    t.meta[next] = e.meta;
    ++next;
    WriteMatrixString(t, string, lm1, out);
    out += lm1 + 1;
    r.prev = code;
    r.prev_string = string;
  }
  r.out = out;
  r.next_code = static_cast<int>(next);
  return r;
}

// Where the matrix road's values go, and the string decoded last, for DecodeStrings.
class MatrixRoad {
 public:
  using String = MatrixString;

  // Once the table is full, its run of strings takes literals faster than its run of
  // literals, which mispredicts the strings between them.
  static constexpr bool kLiteralWayOnFullTable = false;

  MatrixRoad(Decoder& d, RowPlacer& placer)
      : d_(&d), placer_(&placer), out_(placer.at()), out_end_(placer.limit()) {
    // The single-pixel strings of the codes below the clear code.
    for (int k = 0; k < d.values.clear_code; ++k) {
      d.matrix.chunk[k] = static_cast<uint64_t>(k);
      d.matrix.meta[k] = LiteralMeta(static_cast<unsigned>(k));
    }
  }

  [[nodiscard]] String StringOf(int code) const {
    return {d_->matrix.chunk[code], d_->matrix.meta[code]};
  }
  [[nodiscard]] static uint8_t First(String s) { return StringFirst(s.meta); }
  [[nodiscard]] uint8_t PrevFirst() const { return StringFirst(prev_string_.meta); }
  [[nodiscard]] int PrevCode() const { return prev_; }
  [[nodiscard]] uint64_t Values() const { return placer_->values(out_); }
  void Result() const {}

  // The string decoded last followed by `first`: its last chunk grows by a byte, or a new
  // chunk starts that links to it.
  void MakeEntry(int next_code, uint8_t first) {
    const String e = Extended(prev_string_, static_cast<unsigned>(prev_), first);
    d_->matrix.chunk[next_code] = e.chunk;
    d_->matrix.meta[next_code] = e.meta;
  }

  bool PutLiteral(int code) {
    prev_ = code;
    prev_string_ = {static_cast<uint64_t>(code), LiteralMeta(static_cast<unsigned>(code))};
    *out_ = static_cast<uint8_t>(code);
    if (++out_ != out_end_) return false;
    return NextBlock();
  }

  bool PutString(int code, String s) {
    prev_ = code;
    prev_string_ = s;
    const uint32_t lm1 = StringLm1(s.meta);
    if (static_cast<size_t>(out_end_ - out_) > lm1) {
      if (lm1 < kChunk) {
        StoreEight(out_, s.chunk);
      } else {
        WriteString(d_->matrix, s.chunk, StringLink(s.meta), lm1, out_);
      }
      out_ += lm1 + 1;
      if (out_ != out_end_) return false;
      return NextBlock();
    }
    placer_->Reach(out_);
    PlaceAcrossBlocks(d_->values, d_->matrix, *placer_, static_cast<unsigned>(code));
    out_ = placer_->at();
    out_end_ = placer_->limit();
    return placer_->complete();
  }

  // A run of codes on the literals' way (see TakeMatrixLiterals); it leaves the block of
  // rows short of full.
  bool PutLiterals(const uint8_t* window, const LiteralsAt& in, int& bit_at, int& next_code) {
    (void)window;  // reached through the context, with the tables
    const MatrixRun r = TakeMatrixLiterals(
        *d_, out_end_, in, {bit_at, next_code, out_, static_cast<unsigned>(prev_), prev_string_});
    bit_at = r.bit_at;
    next_code = r.next_code;
    out_ = r.out;
    prev_ = static_cast<int>(r.prev);
    prev_string_ = r.prev_string;
    return false;
  }

  // A run of codes on the other way (see TakeMatrixStrings); it leaves the block short of
  // full.
  void PutStrings(const LiteralsAt& in, int& bit_at, int& next_code) {
    const MatrixRun r = TakeMatrixStrings(
        *d_, out_end_, in, {bit_at, next_code, out_, static_cast<unsigned>(prev_), prev_string_});
    bit_at = r.bit_at;
    next_code = r.next_code;
    out_ = r.out;
    prev_ = static_cast<int>(r.prev);
    prev_string_ = r.prev_string;
  }

  void HandOver(FILE* fd, Counters c, int code, bool first) {
    placer_->Reach(out_);
    ContinueStringsByValues(*d_, fd, c, *placer_, code, first);
  }
  void Finish(FILE* fd, Counters c) {
    placer_->Reach(out_);
    HandOverStrings(*d_, fd, c, true);
  }

 private:
  // The block is full: it goes into the columns and the next one starts.
  bool NextBlock() {
    placer_->Reach(out_);
    out_ = placer_->at();
    out_end_ = placer_->limit();
    return placer_->complete();
  }

  Decoder* d_;
  RowPlacer* placer_;
  uint8_t* out_;
  uint8_t* out_end_;
  // The string decoded last, and its code.
  int prev_ = 0;
  String prev_string_{0, 0};
};

// Spreads the first `stored` values of a whole image in data order, at `values`, into the
// matrix's columns, a block of rows of one pass at a time.
void PlaceDecoded(gifimgtype* image, const uint8_t* values, size_t stored) {
  const uint32_t width = image->width;
  RowBlocks blocks(width, image->height, image->interlace != 0);
  size_t at = 0;
  while (at < stored && blocks.Next()) {
    gifrowblocktype rows = blocks.Columns(0, width);
    const size_t held = stored - at;
    if (held < size_t{rows.rows} * width) {
      // The last rows the data reached, the last of them partial.
      const auto full_rows = static_cast<uint32_t>(held / width);
      rows.rows = full_rows;
      ScatterRows(image, &rows, values + at, width);
      const gifrowblocktype partial{0, static_cast<uint32_t>(held % width),
                                    rows.first_row + full_rows * rows.step, rows.step, 1};
      ScatterRows(image, &partial, values + at + size_t{full_rows} * width, width);
      return;
    }
    ScatterRows(image, &rows, values + at, width);
    at += size_t{rows.rows} * width;
  }
}

// The matrix road's work: the code size byte read, the pixels into the matrix, the end code
// read. An image that the block of rows holds whole takes the row road into it, whose
// strings are copied from the values already written, and is then spread into the columns.
void DecodeMatrix(Decoder& d, gifimgtype* image, FILE* fd) {
  ValueDecoder& v = d.values;
  if (!BeginImageData(v, fd, image->width != 0 && image->height != 0)) {
    KeepPixelsStored(0);
    return;
  }
  const size_t total = size_t{image->width} * image->height;
  if (v.min_code_size <= kMaxStringCodeSize && total <= sizeof d.matrix.row_block) {
    const size_t stored = RowRoadInto(d, fd, d.matrix.row_block, total, sizeof d.matrix.row_block);
    if (stored == total) {
      ScatterDataRows(image, d.matrix.row_block);
    } else {
      PlaceDecoded(image, d.matrix.row_block, stored);
    }
    // In a well-formed stream this reads the end code and the rest of the sub-blocks.
    LWZReadByte(v, fd, 0, 0);
    KeepPixelsStored(static_cast<uint32_t>(stored));
    return;
  }
  RowPlacer placer(image, d.matrix.row_block);
  if (v.min_code_size <= kMaxStringCodeSize) {
    DecodeStrings(d, fd, MatrixRoad(d, placer));
  } else {
    DecodeValues(v, fd, placer);
  }
  placer.Flush();
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  LWZReadByte(v, fd, 0, 0);
  KeepPixelsStored(placer.placed());
}

}  // namespace

void ReadLWZImage(Decoder& d, gifimgtype* image, FILE* fd) {
  DecodeMatrix(d, image, fd);
}

}  // namespace gifcode

extern "C" void ReadLWZImage(gifimgtype* image, FILE* fd) {
  if (gifcode::Decoder* d = gifcode::MakeDecoder()) {
    gifcode::ReadLWZImage(*d, image, fd);
    gifcode::ReleaseDecoder(d);
    return;
  }
  // Without the memory for the road's tables the per-value reader, whose state fits on the
  // stack, stores the same pixels.
  gifcode::ValueDecoder v;
  gifcode::ReadLWZImageReference(v, image, fd);
}
