// The row road, ReadLWZRows: the values go into one block in the order the data carry them,
// so every string already stands in the pixels written. A code's string is its first 8
// values, kept in the table and stored at once, and the rest one forward copy from where it
// stood; a new entry is two stores, (start, length, prefix) and those first values. Values
// wider than a byte (code sizes above 8) and a first code that is no pixel are left to the
// per-value reader, whose state is made fit to take over at every code.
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

constexpr int kMaxRowCodeSize = 8;
static_assert(GIF_ROWS_ROOM >= kTableSize + kCopySlack, "the longest string and its overshoot");

// An entry: bits 0-31 where its string starts, 32-47 its length, 48-59 its prefix code.
constexpr unsigned kLengthShift = 32;
constexpr unsigned kEntryPrefixShift = 48;
constexpr uint64_t kLengthField = uint64_t{0xFFFF} << kLengthShift;
constexpr uint64_t kOneMoreValue = uint64_t{1} << kLengthShift;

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

// The first values of a string of `length` values whose first values are `head`, followed
// by `value`.
constexpr uint64_t ExtendHead(uint64_t head, uint32_t length, uint8_t value) {
  return length < kChunk ? head | uint64_t{value} << (8 * length) : head;
}

// `length` bytes from `from` to `to`, 16 at a time: up to 15 bytes past to + length are
// overwritten. `from` lies before `to`; bytes the copy itself writes feed only those past
// the length.
inline void CopyForward(uint8_t* to, const uint8_t* from, uint32_t length) {
  // One offset for both, so that a step is a load, a store and the offset's add.
  const ptrdiff_t gap = from - to;
  uint8_t* const end = to + length;
  do {
    uint8_t sixteen[kCopyStep];
    std::memcpy(sixteen, to + gap, kCopyStep);
    std::memcpy(to, sixteen, kCopyStep);
    to += kCopyStep;
  } while (to < end);
}

// Writes a string of `length` values at `to`: its first values `head`, the rest from where
// it stood before, at `from`. Up to 15 bytes past the string are overwritten. The string
// being made (from the previous string, just before `to`) takes the same way: the one value
// it reads past the previous string is its own first, which `head` has just stored.
inline void WriteRowString(uint8_t* to, uint64_t head, const uint8_t* from, uint32_t length) {
  StoreEight(to, head);
  if (length > kChunk) CopyForward(to + kChunk, from + kChunk, length - kChunk);
}

// Where the values go: `total` of them into `pixels`, whose first `room` bytes may be
// written (room >= total; what lies past total is overshoot room for the copies).
struct RowTarget {
  uint8_t* pixels;
  size_t total;
  size_t room;
};

// The per-value reader from where it stands until the target is full or the data end;
// returns how many values are stored.
size_t DecodeValuesInto(ValueDecoder& v, FILE* fd, RowTarget t, size_t n) {
  while (n < t.total) {
    const int value = LWZReadByte(v, fd, 0, 0);
    if (value < 0) break;
    t.pixels[n++] = static_cast<uint8_t>(value);
  }
  return n;
}

// Places a string where the fast copy has no room or that runs past the image: the values
// that fit are stored, the rest go onto the stack, where the per-value reader would hold
// them. Returns how many were stored.
[[gnu::noinline]] uint32_t PlaceAtEnd(ValueDecoder& v, uint8_t* spill, RowTarget t, size_t n,
                                      uint64_t head, const uint8_t* from, uint32_t length) {
  // The string being made reads its last value where it is being written: from the spill.
  const auto before = static_cast<size_t>(t.pixels + n - from);
  StoreEight(spill, head);
  for (uint32_t j = kChunk; j < length; ++j) spill[j] = j < before ? from[j] : spill[j - before];
  const auto fits = static_cast<uint32_t>(std::min<size_t>(length, t.total - n));
  std::memcpy(t.pixels + n, spill, fits);
  for (uint32_t j = length; j > fits; --j) Push(v, spill[j - 1]);
  return fits;
}

// Leaves the per-value reader exactly where it would stand after the same codes: its
// counters, and the table as it would have made it from the strings in `pixels`. Entries
// from c.next_code on are not read before they are made again. With the road full
// (`finished`) and a clear or end code next, no entry is read again at all.
[[gnu::noinline]] void HandOverRows(Decoder& d, FILE* fd, Counters c, const uint8_t* pixels,
                                    bool finished = false) {
  ValueDecoder& v = d.values;
  RestoreCounters(v, d.window, fd, c);
  if (finished && ControlCodeAhead(d.window, c.bit_at, c.code_bits, v.clear_code)) return;
  for (int k = v.clear_code + 2; k < c.next_code; ++k) {
    const uint64_t entry = d.rows.strings[k];
    v.table[0][k] = EntryPrefix(entry);
    v.table[1][k] = pixels[EntryStart(entry) + EntryLength(entry) - 1];
  }
}

// Hands the rest to the per-value reader, with `code` just read (as a first code when
// `first`); returns how many values are stored, n of them before.
[[gnu::noinline]] size_t ContinueRowsByValues(Decoder& d, FILE* fd, Counters c, RowTarget t,
                                              size_t n, int code, bool first) {
  HandOverRows(d, fd, c, t.pixels);
  ValueDecoder& v = d.values;
  const int value = first ? ActOnFirstCode(v, fd, code) : ActOnCode(v, fd, code);
  if (value < 0) return n;
  t.pixels[n++] = static_cast<uint8_t>(value);
  return DecodeValuesInto(v, fd, t, n);
}

// A run of literals taken straight out of the window, on the literals' way: where the row
// road and the loop stand after it.
struct LiteralRun {
  int bit_at;
  int next_code;
  size_t n;
  uint64_t prev;
  uint64_t prev_head;
};

// Takes codes from bit `r.bit_at` of the window while the current block holds them whole,
// on the literals' way: runs of literals as they come, the few strings between them as
// TakeStrings stores them. It stops at a control code or one beyond the next (left unread),
// at the entry before which the width grows or the table fills, at the last value of the
// target, or at a string that would reach `limit`, where the copies have no room (left
// unread, for the road's own steps). Each code makes its entry while kEntries, the table not
// full. Runs apart from the loop, so that its few values keep registers of their own.
template <bool kEntries>
LiteralRun TakeLiteralsOf(RowTables& t, const uint8_t* window, uint8_t* pixels, RowTarget target,
                          size_t limit, const LiteralsAt& in, LiteralRun r) {
  // In locals, since the byte stores could reach `in` as far as the compiler knows.
  const int code_bits = in.code_bits;
  const uint32_t code_mask = in.code_mask;
  const auto clear = static_cast<unsigned>(in.clear);
  const size_t total = target.total;
  const int in_block = in.bit_end - r.bit_at - 1;
  int left = in_block < code_bits ? 0 : in_block / code_bits;
  if constexpr (kEntries) left = std::min(left, in.entry_end - r.next_code);
  auto next = static_cast<unsigned>(r.next_code);
  uint32_t prev_length = EntryLength(r.prev);
  while (left > 0) {
    auto code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
    if (code < clear) {
      auto run = static_cast<int>(std::min<size_t>(static_cast<size_t>(left), total - r.n));
      if (run == 0) break;
      // The first literal follows a string of any length; the rest follow a literal.
      r.bit_at += code_bits;
      if constexpr (kEntries) {
        t.strings[next] = r.prev + kOneMoreValue;
        t.heads[next] = ExtendHead(r.prev_head, prev_length, static_cast<uint8_t>(code));
        ++next;
      }
      pixels[r.n++] = static_cast<uint8_t>(code);
      --left;
      unsigned prev_code = code;
      while (--run > 0) {
        code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
        if (code >= clear) break;
        r.bit_at += code_bits;
        if constexpr (kEntries) {
          t.strings[next] = Entry(r.n - 1, 2, static_cast<int>(prev_code));
          t.heads[next] = prev_code | code << 8;
          ++next;
        }
        pixels[r.n++] = static_cast<uint8_t>(code);
        --left;
        prev_code = code;
      }
      r.prev = Entry(r.n - 1, 1, static_cast<int>(prev_code));
      r.prev_head = prev_code;
      prev_length = 1;
      continue;
    }
    if (code > next || code - clear < 2u) break;
    uint64_t entry = 0;
    uint64_t head = 0;
    if (code == next) {
      // The string being made (the table has room, or no code is the next): the last one
      // and its own first value.
      entry = r.prev + kOneMoreValue;
      head = ExtendHead(r.prev_head, prev_length, static_cast<uint8_t>(r.prev_head));
    } else {
      entry = t.strings[code];
      head = t.heads[code];
    }
    const uint32_t length = EntryLength(entry);
    if (r.n + length >= limit) break;
    r.bit_at += code_bits;
    if constexpr (kEntries) {
      t.strings[next] = r.prev + kOneMoreValue;
      t.heads[next] = ExtendHead(r.prev_head, prev_length, static_cast<uint8_t>(head));
      ++next;
    }
    WriteRowString(pixels + r.n, head, pixels + EntryStart(entry), length);
    r.prev = (entry & kLengthField) | Entry(r.n, 0, static_cast<int>(code));
    r.prev_head = head;
    prev_length = length;
    r.n += length;
    --left;
  }
  r.next_code = static_cast<int>(next);
  return r;
}

[[gnu::noinline]] LiteralRun TakeLiterals(RowTables& t, const uint8_t* window, RowTarget target,
                                          size_t limit, const LiteralsAt& in, LiteralRun r) {
  if (r.next_code < kTableSize)
    return TakeLiteralsOf<true>(t, window, target.pixels, target, limit, in, r);
  return TakeLiteralsOf<false>(t, window, target.pixels, target, limit, in, r);
}

// Takes codes of strings and literals alike from bit `r.bit_at` of the window, on the way
// of the other data, while the current block holds them whole: up to a control code or one
// beyond the next (left unread), the entry before which the width grows or the table fills,
// or a string that would reach `limit`, where the target ends or the copies have no room
// (left unread too, for the road's own steps). Each makes its entry, once the table is full
// none. Runs apart from the loop, as TakeLiterals does.
[[gnu::noinline]] LiteralRun TakeStrings(Decoder& d, uint8_t* pixels, size_t limit,
                                         const LiteralsAt& in, LiteralRun r) {
  // The window and the tables from one register.
  RowTables& t = d.rows;
  const uint8_t* window = d.window.bytes;
  const int code_bits = in.code_bits;
  const uint32_t code_mask = in.code_mask;
  const auto clear = static_cast<unsigned>(in.clear);
  const int in_block = in.bit_end - r.bit_at - 1;
  int count = in_block < code_bits ? 0 : in_block / code_bits;
  uint32_t prev_length = EntryLength(r.prev);
  if (r.next_code >= kTableSize) {
    for (; count > 0; --count) {
      const auto code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
      if (code - clear < 2u) break;
      const uint64_t entry = t.strings[code];
      const uint64_t head = t.heads[code];
      const uint32_t length = EntryLength(entry);
      if (r.n + length >= limit) break;
      r.bit_at += code_bits;
      WriteRowString(pixels + r.n, head, pixels + EntryStart(entry), length);
      r.prev = (entry & kLengthField) | Entry(r.n, 0, static_cast<int>(code));
      r.prev_head = head;
      r.n += length;
    }
    return r;
  }
  count = std::min(count, in.entry_end - r.next_code);
  auto next = static_cast<unsigned>(r.next_code);
  for (; count > 0; --count) {
    const auto code = static_cast<unsigned>(MaskedWindowCode(window, r.bit_at, code_mask));
    if (code > next || code - clear < 2u) break;
    uint64_t entry = 0;
    uint64_t head = 0;
    if (code == next) {
      // The string being made: the last one and its own first value.
      entry = r.prev + kOneMoreValue;
      head = ExtendHead(r.prev_head, prev_length, static_cast<uint8_t>(r.prev_head));
    } else {
      entry = t.strings[code];
      head = t.heads[code];
    }
    const uint32_t length = EntryLength(entry);
    if (r.n + length >= limit) break;
    r.bit_at += code_bits;
    t.strings[next] = r.prev + kOneMoreValue;
    t.heads[next] = ExtendHead(r.prev_head, prev_length, static_cast<uint8_t>(head));
    ++next;
    WriteRowString(pixels + r.n, head, pixels + EntryStart(entry), length);
    r.prev = (entry & kLengthField) | Entry(r.n, 0, static_cast<int>(code));
    r.prev_head = head;
    prev_length = length;
    r.n += length;
  }
  r.next_code = static_cast<int>(next);
  return r;
}

// Where the row road's values go, and the string decoded last, for DecodeStrings.
class RowRoad {
 public:
  // A string: its entry and its first values.
  struct String {
    uint64_t entry;
    uint64_t head;
  };

  static constexpr bool kLiteralWayOnFullTable = true;

  RowRoad(Decoder& d, RowTarget t)
      : d_(&d),
        target_(t),
        // Strings that end by here are written whole with their overshoot; the rest take
        // PlaceAtEnd.
        limit_(std::min(t.total, t.room > kCopySlack ? t.room - kCopySlack : 0)) {
    // A literal is a string of one value, which its head holds.
    for (int k = 0; k < d.values.clear_code; ++k) {
      d.rows.strings[k] = Entry(0, 1, 0);
      d.rows.heads[k] = static_cast<uint64_t>(k);
    }
  }

  [[nodiscard]] String StringOf(int code) const {
    return {d_->rows.strings[code], d_->rows.heads[code]};
  }
  [[nodiscard]] static uint8_t First(String s) { return static_cast<uint8_t>(s.head); }
  [[nodiscard]] uint8_t PrevFirst() const { return static_cast<uint8_t>(prev_head_); }
  [[nodiscard]] int PrevCode() const { return EntryPrefix(prev_); }
  [[nodiscard]] uint64_t Values() const { return n_; }
  [[nodiscard]] size_t Result() const { return n_; }

  // The string decoded last and `first`: its entry and first values.
  void MakeEntry(int next_code, uint8_t first) {
    d_->rows.strings[next_code] = prev_ + kOneMoreValue;
    d_->rows.heads[next_code] = ExtendHead(prev_head_, EntryLength(prev_), first);
  }

  bool PutLiteral(int code) {
    prev_ = Entry(n_, 1, code);
    prev_head_ = static_cast<uint64_t>(code);
    target_.pixels[n_++] = static_cast<uint8_t>(code);
    return n_ >= target_.total;
  }

  bool PutString(int code, String s) {
    const uint32_t length = EntryLength(s.entry);
    const uint8_t* from = target_.pixels + EntryStart(s.entry);
    const size_t at = n_;
    prev_ = (s.entry & kLengthField) | Entry(at, 0, code);
    prev_head_ = s.head;
    if (at + length > limit_) [[unlikely]] {
      n_ += PlaceAtEnd(d_->values, d_->rows.spill, target_, at, s.head, from, length);
    } else {
      WriteRowString(target_.pixels + at, s.head, from, length);
      n_ = at + length;
    }
    return n_ >= target_.total;
  }

  // A run of codes on the literals' way (see TakeLiterals); true once the road is full.
  bool PutLiterals(const uint8_t* window, const LiteralsAt& in, int& bit_at, int& next_code) {
    const LiteralRun r = TakeLiterals(d_->rows, window, target_, limit_, in,
                                      {bit_at, next_code, n_, prev_, prev_head_});
    bit_at = r.bit_at;
    next_code = r.next_code;
    n_ = r.n;
    prev_ = r.prev;
    prev_head_ = r.prev_head;
    return n_ >= target_.total;
  }

  // A run of codes on the other way (see TakeStrings); it leaves the road short of full.
  void PutStrings(const LiteralsAt& in, int& bit_at, int& next_code) {
    const LiteralRun r =
        TakeStrings(*d_, target_.pixels, limit_, in, {bit_at, next_code, n_, prev_, prev_head_});
    bit_at = r.bit_at;
    next_code = r.next_code;
    n_ = r.n;
    prev_ = r.prev;
    prev_head_ = r.prev_head;
  }

  void HandOver(FILE* fd, Counters c, int code, bool first) {
    n_ = ContinueRowsByValues(*d_, fd, c, target_, n_, code, first);
  }
  void Finish(FILE* fd, Counters c) { HandOverRows(*d_, fd, c, target_.pixels, true); }

 private:
  Decoder* d_;
  RowTarget target_;
  size_t limit_;
  size_t n_ = 0;
  // The string decoded last as an entry (where it stands, its length, and its code as the
  // prefix of the entry the next code makes), and its first values.
  uint64_t prev_ = 0;
  uint64_t prev_head_ = 0;
};

}  // namespace

size_t RowRoadInto(Decoder& d, FILE* fd, uint8_t* pixels, size_t total, size_t room) {
  return DecodeStrings(d, fd, RowRoad(d, RowTarget{pixels, total, room}));
}

namespace {

// The row road's work in the reader `v`, which is d.values (with d null, `v` alone takes the
// values one by one): the code size byte read, the values into `rows`, the copies' overshoot
// past the last value stored put back to 0, the end code read.
uint32_t DecodeRows(ValueDecoder& v, Decoder* d, FILE* fd, uint16_t width, uint16_t height,
                    uint8_t* rows, size_t room) {
  const size_t total = size_t{width} * height;
  if (!BeginImageData(v, fd, total != 0 && room >= total)) {
    KeepPixelsStored(0);
    return 0;
  }
  const RowTarget target{rows, total, room};
  size_t stored = 0;
  if (d != nullptr && v.min_code_size <= kMaxRowCodeSize) {
    stored = RowRoadInto(*d, fd, rows, total, room);
  } else {
    stored = DecodeValuesInto(v, fd, target, 0);
  }
  std::memset(rows + stored, 0, std::min(kCopySlack, room - stored));
  // In a well-formed stream this reads the end code and the rest of the sub-blocks.
  LWZReadByte(v, fd, 0, 0);
  KeepPixelsStored(static_cast<uint32_t>(stored));
  return static_cast<uint32_t>(stored);
}

}  // namespace

uint32_t ReadLWZRows(Decoder& d, FILE* fd, uint16_t width, uint16_t height, uint8_t* rows,
                     size_t room) {
  return DecodeRows(d.values, &d, fd, width, height, rows, room);
}

uint32_t ReadLWZRowsReference(ValueDecoder& v, FILE* fd, uint16_t width, uint16_t height,
                              uint8_t* rows, size_t room) {
  return DecodeRows(v, nullptr, fd, width, height, rows, room);
}

}  // namespace gifcode

extern "C" uint32_t ReadLWZRows(FILE* fd, uint16_t width, uint16_t height, uint8_t* rows,
                                size_t room) {
  if (gifcode::Decoder* d = gifcode::MakeDecoder()) {
    const uint32_t stored = gifcode::ReadLWZRows(*d, fd, width, height, rows, room);
    gifcode::ReleaseDecoder(d);
    return stored;
  }
  // Without the memory for the road's tables the per-value reader, whose state fits on the
  // stack, stores the same values.
  gifcode::ValueDecoder v;
  return gifcode::ReadLWZRowsReference(v, fd, width, height, rows, room);
}
