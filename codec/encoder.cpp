// The LZW encoder of GIF image data: pixels taken as rows (gathered from the columns a block at
// a time, or read in place from the caller's rows), strings matched on an exact child table or
// an exact hash table beside a table of pairs, the designed 5003-slot hash table kept only as a map
// of its taken slots where key 0 decides the bytes, a code packer without a branch per byte, and
// data sub-blocks written many at once.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agif_types.h"
#include "encoder_internal.h"
#include "gifcode.h"
#include "rows.h"

namespace {

constexpr int kMaxBits = 12;       // widest code
constexpr int kMaxMaxCode = 4096;  // 1 << kMaxBits: codes in a full table
constexpr int32_t kHashSize = 5003;
constexpr int kPacketLimit = 254;  // bytes of a full data sub-block

// The largest code that `code_bits` bits carry.
int MaxCodeFor(int code_bits) {
  return (1 << code_bits) - 1;
}

// The code size byte for a palette of `colors` entries: the bits that index them, at least 2;
// a count above 256 (no GIF palette) gives 2 as well.
int InitialCodeSize(int colors) {
  for (int bits = 2; bits <= 8; ++bits) {
    if (colors <= (1 << bits)) return bits;
  }
  return 2;
}

// ---- Pixel sources: the pixels in stream order, a span at a time ----------------------------

struct Span {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;  // begin == end: every pixel has been handed out
};

uint8_t row_block[GIF_ROW_BLOCK_BYTES];  // the block of rows being encoded, from the columns

// The matrix's rows, a block of rows of one pass at a time gathered from the columns.
class MatrixSource {
 public:
  explicit MatrixSource(const gifimgtype* image)
      : image_(image), blocks_(image->width, image->height, image->interlace != 0) {}

  Span Next() {
    if (!blocks_.Next()) return {};
    const gifrowblocktype block = blocks_.Columns(0, image_->width);
    GatherRows(image_, &block, row_block, image_->width);
    return {row_block, row_block + size_t{block.rows} * block.width};
  }

 private:
  const gifimgtype* image_;
  gifcode::RowBlocks blocks_;
};

// The caller's rows where they stand, `stride` bytes apart or through a table of row
// pointers: one span for rows that follow each other in sequential order, else a row at a
// time in sequential or interlaced order.
class RowSource {
 public:
  RowSource(const uint8_t* rows, size_t stride, uint32_t width, uint32_t height, bool interlaced)
      : rows_(rows),
        stride_(stride),
        width_(width),
        height_(height),
        interlaced_(interlaced),
        step_(interlaced ? GIFInterlacePasses[0].step : 1),
        done_(width == 0 || height == 0),
        one_span_(stride == width) {}

  RowSource(const uint8_t* const* table, uint32_t width, uint32_t height, bool interlaced)
      : RowSource(nullptr, width, width, height, interlaced) {
    table_ = table;
    if (done_) return;
    rows_ = table[0];
    for (uint32_t y = 1; y < height && one_span_; ++y)
      one_span_ = table[y] == rows_ + size_t{y} * width;
  }

  Span Next() {
    if (done_) return {};
    if (!interlaced_ && one_span_) {
      done_ = true;
      return {rows_, rows_ + size_t{width_} * height_};
    }
    while (y_ >= height_) {
      if (!interlaced_ || ++pass_ == GIF_INTERLACE_PASSES) {
        done_ = true;
        return {};
      }
      y_ = GIFInterlacePasses[pass_].first_row;
      step_ = GIFInterlacePasses[pass_].step;
    }
    const uint8_t* row = Row(y_);
    y_ += step_;
    return {row, row + width_};
  }

 private:
  const uint8_t* rows_;
  size_t stride_;
  uint32_t width_;
  uint32_t height_;
  bool interlaced_;
  int pass_ = 0;
  uint32_t y_ = 0;
  uint32_t step_;
  bool done_;
  bool one_span_;  // the rows follow each other
  const uint8_t* const* table_ = nullptr;

  [[nodiscard]] const uint8_t* Row(uint32_t y) const {
    return table_ != nullptr ? table_[y] : rows_ + size_t{y} * stride_;
  }
};

// ---- Packets: the packed bytes as data sub-blocks -------------------------------------------

// The packed bytes waiting to be written, and the same bytes as sub-blocks.
constexpr size_t kPacketsPerWrite = 64;
constexpr size_t kPendingRoom = kPacketLimit * kPacketsPerWrite;
uint8_t pending[kPendingRoom + 8];  // the packer stores eight bytes at a time
uint8_t framed[(kPacketLimit + 1) * kPacketsPerWrite];

// Writes the packed bytes from `pending` up to `at` as data sub-blocks of 254 bytes, and with
// `all` the rest as a shorter last one; returns where the bytes still pending end.
[[gnu::noinline]] uint8_t* WritePackets(FILE* fp, const uint8_t* at, bool all) {
  const auto held = static_cast<size_t>(at - pending);
  size_t done = 0;
  for (;;) {
    uint8_t* frame = framed;
    while (frame < framed + sizeof framed) {
      const size_t left = held - done;
      if (left == 0 || (left < kPacketLimit && !all)) break;
      const size_t length = std::min<size_t>(left, kPacketLimit);
      *frame++ = static_cast<uint8_t>(length);
      std::memcpy(frame, pending + done, length);
      frame += length;
      done += length;
    }
    if (frame == framed) break;
    std::fwrite(framed, 1, static_cast<size_t>(frame - framed), fp);
  }
  std::memmove(pending, pending + done, held - done);
  return pending + (held - done);
}

// ---- The code packer ------------------------------------------------------------------------

// Packs codes least significant bit first into `pending`, at a width that
// follows the table: a code is packed at the width in force, and the width grows by one bit
// after the code during whose packing the next code to be made passes the widest code of
// that width (the decoder, which makes its entries one code later, widens at the same code).
// A local of the string matcher, whose address is never taken, so that its fields stay in
// registers.
class CodePacker {
 public:
  CodePacker(FILE* out, int initial_code_bits, int end_code)
      : out_(out),
        initial_code_bits_(initial_code_bits),
        end_code_(end_code),
        code_bits_(initial_code_bits),
        code_mask_(static_cast<uint32_t>(MaxCodeFor(initial_code_bits))),
        max_code_(MaxCodeFor(initial_code_bits)) {}

  // A code's bits above the width never reach the stream.
  void Put(int code, int next_code) {
    Pack(code);
    if (next_code > max_code_) {
      ++code_bits_;
      code_mask_ = static_cast<uint32_t>(MaxCodeFor(code_bits_));
      max_code_ = code_bits_ == kMaxBits ? kMaxMaxCode : MaxCodeFor(code_bits_);
    }
    if (code == end_code_) [[unlikely]]
      Finish();
  }

  // The clear code at the width in force; the codes after it start at the initial width.
  void PutClear(int clear_code) {
    Pack(clear_code);
    code_bits_ = initial_code_bits_;
    code_mask_ = static_cast<uint32_t>(MaxCodeFor(code_bits_));
    max_code_ = MaxCodeFor(code_bits_);
  }

 private:
  // Every code stores eight bytes and moves on by the whole bytes it completed, without a
  // branch on how many: at most 7 bits wait, so at most 19 are held.
  void Pack(int code) {
    bit_buffer_ |= uint64_t{static_cast<uint32_t>(code) & code_mask_} << bit_count_;
    bit_count_ += code_bits_;
    gifcode::StoreEight(at_, bit_buffer_);
    const int bytes = bit_count_ >> 3;
    at_ += bytes;
    bit_buffer_ >>= 8 * bytes;
    bit_count_ &= 7;
    if (at_ >= pending + kPendingRoom) [[unlikely]]
      at_ = WritePackets(out_, at_, false);
  }

  // After the end code: the last byte's bits padded with zeros, every pending byte written
  // and the stream flushed. A pixel of the end code's value ends up here before the last
  // code, and the codes after it start afresh on a byte of their own.
  void Finish() {
    for (; bit_count_ > 0; bit_count_ -= 8, bit_buffer_ >>= 8)
      *at_++ = static_cast<uint8_t>(bit_buffer_);
    bit_count_ = 0;
    bit_buffer_ = 0;
    at_ = WritePackets(out_, at_, true);
    std::fflush(out_);
  }

  FILE* out_;
  const int initial_code_bits_;
  const int end_code_;
  int code_bits_;            // the width in force
  uint32_t code_mask_;       // its bits
  int max_code_;             // the widest code it carries; 4096 at 12 bits, which never grow
  uint64_t bit_buffer_ = 0;  // packed bits not yet stored, the oldest lowest
  int bit_count_ = 0;        // how many of them
  uint8_t* at_ = pending;    // where the next stored byte goes
};

// ---- The designed table, as a map of its taken slots -----------------------------------------
//
// The designed table has 5003 slots; the first slot of the string of `prefix` followed by
// `pixel` is pixel << 4 ^ prefix (below 4096), and a string not found there walks on with a
// stride of 5003 minus that slot (1 from slot 0): the slots k times the first slot, modulo
// 5003, for k = 2, 3, ... (from slot 0: 5002, 5001, ...), up to the first free one, which it
// takes. It finds every string made since the last clear but one: key 0 (pixel 0 after the
// string of code 0) stands in a slot that counts as taken when it is a walk's first slot and
// as free when a walk reaches it later, so the next string to walk there takes it over and
// key 0 is gone. Every other string is found exactly when it has been made, so the exact
// tables below answer for it; what the designed table decides is only when key 0 goes, and
// for that it is enough to know which of its slots are taken.

// A slot of the exact tables holds key << 12 | code.
constexpr uint32_t kCodeBits = 12;
constexpr uint32_t kSlotCodeMask = (1u << kCodeBits) - 1;

constexpr uint32_t kNoSlot = ~0u;
uint8_t taken[kHashSize];  // 1 for a taken slot; key 0's is left 0, so walks end there

struct DesignedFill {
  int walked;              // codes below this have their slots
  uint32_t key_zero_slot;  // where key 0 stands; kNoSlot while it is out of the table
  bool marked;  // slots taken since the map was emptied, maybe by an earlier image: key 0 came
};
DesignedFill fill;

inline uint32_t FirstSlot(uint32_t key) {
  return ((key >> kMaxBits) << 4) ^ (key & (kMaxMaxCode - 1));
}

inline bool Taken(uint32_t slot) {
  return taken[slot] != 0;
}

// The slot after `slot` on the walk from `first`.
inline uint32_t NextSlot(uint32_t slot, uint32_t first) {
  const uint32_t step = first == 0 ? kHashSize - 1 : first;
  slot += step;
  return slot - (slot >= kHashSize ? kHashSize : 0);
}

// Slots are only ever taken until the table is cleared, so a walk from a first slot goes on
// where the last walk from it ended: resume[first] ^ first is the first slot of its way not
// yet known taken (0: none known, the walk starts at `first`). Strings share first slots
// often, and every walk from one would cross the slots the earlier ones took.
uint16_t resume[kMaxMaxCode];

// Where the walk of a string that is not in the table, from `first`, ends. The map's 5003 bytes
// stay in the first-level cache beside the exact tables (the designed table's keys and codes
// would take 30 KiB).
inline uint32_t WalkEnd(uint32_t first) {
  uint32_t slot = resume[first] ^ first;
  while (Taken(slot)) slot = NextSlot(slot, first);
  return slot;
}

// The walk from `first` ended on `slot`, which is taken now.
inline void Resume(uint32_t first, uint32_t slot) {
  resume[first] = static_cast<uint16_t>(NextSlot(slot, first) ^ first);
}

void ClearDesigned(int clear_code) {
  if (fill.marked) {
    std::fill(taken, taken + kHashSize, uint8_t{0});
    std::fill(resume, resume + kMaxMaxCode, uint16_t{0});
  }
  fill = {clear_code + 2, kNoSlot, false};
}

// ---- String matching on an exact child table ------------------------------------------------
//
// The codes of all pixels, from the first clear code to the end code: the longest string in
// the table that matches the coming pixels, one code per string; the table is cleared when
// all 4096 codes are taken. The strings are looked up in a table with one entry for every
// prefix and pixel below the clear code; strings of pixels at or above it go to a small hash
// of their own. The designed table's map is kept only when it matters: while key 0 is in the
// table, every entry walks it; else the entries wait in the order made and are walked all at
// once when key 0 comes.

constexpr int kMaxChildCodeSize = 8;
// The entry of the string of `prefix` and `pixel` is at (prefix << code size) | pixel; one more
// entry, never looked up, stands for the strings that the small hash holds.
constexpr uint32_t kNoChild = uint32_t{kMaxMaxCode} << kMaxChildCodeSize;
uint16_t children[kNoChild + 1];
uint32_t made_children[kMaxMaxCode];  // where each code made has its entry
uint32_t made_keys[kMaxMaxCode];      // pixel << 12 | prefix, by code, of those waiting to walk

// Runs of one pixel: run_codes[c][n] is the code of n pixels c, for n from 1 (c itself) to
// longest_run[c]. Every shorter run of a run in the table is in it too, so a string that
// starts with pixel c followed by more c's can be taken at once up to the longest run known.
constexpr uint32_t kMaxRun = kMaxMaxCode - 1;  // longer than any run a table of 4096 holds
uint16_t run_codes[1 << kMaxChildCodeSize][kMaxRun + 1];
uint16_t longest_run[1 << kMaxChildCodeSize];
// Runs known no longer than this are followed through the table as any string is: in
// photographs a pixel is seldom followed by the same one, and asking for it each time costs
// more than the few lookups a short run saves.
constexpr uint32_t kShortRun = 8;
// run_codes[c][longest_run[c]], which every string made is checked against: the rows of
// run_codes lie 8 KiB apart, and would all fall in the same few sets of the cache.
uint16_t longest_run_code[1 << kMaxChildCodeSize];

void DropKeyZero();

// `code` is the string of one more pixel `pixel` than the longest run of it known.
[[gnu::noinline]] void ExtendRun(uint32_t pixel, int code) {
  const uint32_t run = longest_run[pixel];
  if (run >= kMaxRun) return;
  run_codes[pixel][run + 1] = static_cast<uint16_t>(code);
  longest_run[pixel] = static_cast<uint16_t>(run + 1);
  longest_run_code[pixel] = static_cast<uint16_t>(code);
}

// Made code `code` of `key`, not key 0, takes its slot; a walk that ends on key 0's slot takes
// it over.
inline void WalkOne(uint32_t key, int code) {
  const uint32_t first = FirstSlot(key);
  const uint32_t slot = WalkEnd(first);
  if (slot == fill.key_zero_slot) [[unlikely]]
    DropKeyZero();
  taken[slot] = 1;
  Resume(first, slot);
  fill.walked = code + 1;
}

// The codes made but not yet walked, those below `made`, in the order made; key 0 is not among
// them.
[[gnu::noinline]] void WalkAll(int made) {
  for (int code = fill.walked; code < made; ++code) WalkOne(made_keys[code], code);
}

// Key 0 comes as `code`: the codes waiting take their slots, then key 0 its own.
[[gnu::noinline]] void EnterKeyZero(int code) {
  WalkAll(code);
  const uint32_t slot = WalkEnd(0);
  fill.key_zero_slot = slot;
  // Key 0's slot counts as taken where a walk starts on it, and as free where a walk reaches
  // it later: the walks from slot 0 go on from it, and those that start on it past it. No walk
  // has started on it yet, or it would have taken it.
  if (slot == 0) {
    Resume(0, 0);
  } else {
    resume[0] = static_cast<uint16_t>(slot);  // slot ^ 0
    if (slot < kMaxMaxCode) Resume(slot, slot);
  }
  fill.walked = code + 1;
  fill.marked = true;
}

// A string made as `code` in the designed table's terms: its slot now while key 0 is in the
// table; key 0 itself coming; else it waits, its key kept for the walk.
inline void Designed(uint32_t key, int code) {
  if (fill.key_zero_slot != kNoSlot) {
    WalkOne(key, code);
  } else if (key == 0) [[unlikely]] {
    EnterKeyZero(code);
  } else {
    made_keys[code] = key;
  }
}

// The strings whose last pixel is at or above the clear code (untrusted input), which the child
// table has no entries for: a small exact hash, 0 a free slot.
constexpr uint32_t kHighBits = 13;
constexpr uint32_t kHighSlots = 1u << kHighBits;
uint32_t high_strings[kHighSlots];  // key << 12 | code
bool high_in_use = false;

uint32_t HighHome(uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - kHighBits);
}

// The code of `prefix` followed by a pixel at or above the clear code, or 0.
[[gnu::noinline]] uint32_t FindHigh(uint32_t prefix, uint32_t pixel) {
  const uint32_t key = (pixel << kMaxBits) | prefix;
  for (uint32_t i = HighHome(key);; i = (i + 1) & (kHighSlots - 1)) {
    const uint32_t word = high_strings[i];
    if (word == 0) return 0;
    if (word >> kMaxBits == key) return word & kSlotCodeMask;
  }
}

[[gnu::noinline]] void EnterHigh(uint32_t prefix, uint32_t pixel, int code) {
  const uint32_t key = (pixel << kMaxBits) | prefix;
  made_children[code] = kNoChild;
  Designed(key, code);
  uint32_t i = HighHome(key);
  while (high_strings[i] != 0) i = (i + 1) & (kHighSlots - 1);
  high_strings[i] = (key << kMaxBits) | static_cast<uint32_t>(code);
  high_in_use = true;
}

void ClearHigh() {
  if (!high_in_use) return;
  std::fill(high_strings, high_strings + kHighSlots, 0u);
  high_in_use = false;
}

// Enters the string of `prefix` and `pixel` (below the clear code) at `index` as `code`, its
// entry holding `entry`; with kRuns, runs of one pixel are kept.
template <bool kRuns>
void EnterChild(uint32_t index, uint32_t prefix, uint32_t pixel, int code, uint16_t entry) {
  const uint32_t key = (pixel << kMaxBits) | prefix;
  made_children[code] = index;
  Designed(key, code);
  children[index] = entry;
  if (!kRuns) return;
  if (longest_run_code[pixel] == prefix) ExtendRun(pixel, code);
}

// Forgets every code made, those below `made`: both tables and the runs start afresh.
void ClearChildren(int clear_code, int made) {
  for (int code = clear_code + 2; code < made; ++code) children[made_children[code]] = 0;
  ClearDesigned(clear_code);
  ClearHigh();
  for (int c = 0; c < clear_code; ++c) {
    run_codes[c][1] = static_cast<uint16_t>(c);
    longest_run[c] = 1;
    longest_run_code[c] = static_cast<uint16_t>(c);
  }
}

// How many pixels from `p` on, at most `limit` and not past `end`, have the value `pixel`.
uint32_t RunLength(const uint8_t* p, const uint8_t* end, uint32_t pixel, uint32_t limit) {
  const auto room = static_cast<uint32_t>(std::min<size_t>(limit, static_cast<size_t>(end - p)));
  const uint64_t all = 0x0101010101010101ull * pixel;
  uint32_t n = 0;
  for (; n + 8 <= room; n += 8) {
    const uint64_t differ = gifcode::LoadEight(p + n) ^ all;
    if (differ != 0) return n + static_cast<uint32_t>(std::countr_zero(differ)) / 8;
  }
  while (n < room && p[n] == pixel) ++n;
  return n;
}

// Follows the strings of the table along the pixels from `p` for as long as they are in it,
// with `at` the table row of the string matched so far (its code, or its code shifted by the
// code size where entries hold their codes so). Returns the first pixel not matched, or `end`.
template <bool kShifted>
const uint8_t* FollowStrings(const uint8_t* p, const uint8_t* end, uint32_t& at, uint32_t code_size,
                             uint32_t clear_code) {
  uint32_t row = at;
  for (; p != end; ++p) {
    const uint32_t pixel = *p;
    if (pixel >= clear_code) break;
    const uint32_t entry = children[(kShifted ? row : row << code_size) | pixel];
    if (entry == 0) break;
    row = entry;
  }
  at = row;
  return p;
}

// With kRuns, a string that starts with a run of one pixel takes the run at once; without,
// for wide codes where strings are short, the runs are not kept.
template <bool kShifted, bool kRuns, class Source>
void CompressRowsByChildren(int initial_code_bits, FILE* out, Source& source) {
  const uint32_t code_size = static_cast<uint32_t>(initial_code_bits) - 1;
  const int clear_code = 1 << code_size;
  const auto clear_pixel = static_cast<uint32_t>(clear_code);
  const int end_code = clear_code + 1;
  int next_code = clear_code + 2;
  CodePacker packer(out, initial_code_bits, end_code);
  const auto to_row = [&](uint32_t code) { return kShifted ? code << code_size : code; };
  const auto to_code = [&](uint32_t row) { return kShifted ? row >> code_size : row; };
  // A string starts with `pixel`: the run of it that follows is taken at once.
  const auto start_string = [&](uint32_t pixel, const uint8_t*& p, const uint8_t* end) {
    uint32_t code = pixel;
    if (kRuns && pixel < clear_pixel && longest_run[pixel] > kShortRun && p != end && *p == pixel) {
      const uint32_t more = RunLength(p, end, pixel, longest_run[pixel] - 1u);
      code = run_codes[pixel][1 + more];
      p += more;
    }
    return to_row(code);
  };

  ClearChildren(clear_code, clear_code + 2);
  packer.Put(clear_code, next_code);
  Span span = source.Next();
  const uint8_t* p = span.begin;
  const uint8_t* end = span.end;
  if (p == end) {
    packer.Put(end_code, next_code);
    return;
  }
  const uint32_t first = *p++;
  uint32_t at = start_string(first, p, end);
  for (;;) {
    p = FollowStrings<kShifted>(p, end, at, code_size, clear_pixel);
    if (p == end) {
      span = source.Next();
      if (span.begin == span.end) break;
      p = span.begin;
      end = span.end;
      continue;
    }
    const uint32_t pixel = *p++;
    const uint32_t prefix = to_code(at);
    const bool high = pixel >= clear_pixel;
    if (high) {
      const uint32_t code = FindHigh(prefix, pixel);
      if (code != 0) {
        at = to_row(code);
        continue;
      }
    }
    packer.Put(static_cast<int>(prefix), next_code);
    if (next_code < kMaxMaxCode) {
      if (!high) {
        EnterChild<kRuns>((prefix << code_size) | pixel, prefix, pixel, next_code,
                          static_cast<uint16_t>(to_row(static_cast<uint32_t>(next_code))));
      } else {
        EnterHigh(prefix, pixel, next_code);
      }
      ++next_code;
    } else {
      ClearChildren(clear_code, next_code);
      next_code = clear_code + 2;
      packer.PutClear(clear_code);
    }
    at = start_string(pixel, p, end);
  }
  packer.Put(static_cast<int>(to_code(at)), next_code);
  packer.Put(end_code, next_code);
  ClearChildren(clear_code, next_code);  // left empty
}

// ---- String matching on an exact hash table ------------------------------------------------
//
// The child table's way with small tables for wide codes: the strings of prefixes below 256 in a
// direct table of pairs, every longer one since the last clear in 16384 slots (four for each
// code, so probes stay short), found by a multiplicative hash and linear probing. The designed
// table is filled as for the child table.

constexpr uint32_t kExactBits = 14;
constexpr uint32_t kExactSlots = 1u << kExactBits;
constexpr uint32_t kExactMask = kExactSlots - 1;
uint32_t exact[kExactSlots];  // key << 12 | code, the key being pixel << 12 | prefix; 0: free
bool exact_in_use = false;    // the strings are in `exact`, not in `children`

// The strings of a prefix below 256 (the first pixels of most strings) are looked up directly
// in a table of their own instead of hashed: pairs[prefix << 8 | pixel] is the string's code,
// 0 for none. Its 128 KiB stay in the second-level cache, and the entries made are listed so
// that a clear forgets only those (the list outlives an image: the next one's first clear
// forgets them). Key 0 is among them, at entry 0.
constexpr uint32_t kPairPrefixes = 256;
uint16_t pairs[kPairPrefixes << 8];
uint16_t made_pairs[kMaxMaxCode];  // the entries of `pairs` made since the last clear
uint32_t pairs_made = 0;

uint32_t ExactHome(uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - kExactBits);
}

// The code of `key`, or 0 with `slot` where it is to go. A slot of the key holds its code, 1 to
// 4095, below the key's bits; the free word 0 matches no key, key 0 included.
uint32_t FindExact(uint32_t key, uint32_t& slot) {
  for (uint32_t i = ExactHome(key);; i = (i + 1) & kExactMask) {
    const uint32_t word = exact[i];
    const uint32_t code = word ^ (key << kCodeBits);
    if (code - 1 < kSlotCodeMask) return code;
    if (word == 0) {
      slot = i;
      return 0;
    }
  }
}

void DropKeyZero() {
  if (exact_in_use) {
    pairs[0] = 0;  // key 0's prefix, code 0, is below 256
  } else {
    children[0] = 0;
  }
  longest_run[0] = 1;
  longest_run_code[0] = 0;
  fill.key_zero_slot = kNoSlot;
}

// Enters the string `key` of `prefix` and `pixel` at `slot` as `code`.
inline void EnterExact(uint32_t slot, uint32_t key, uint32_t prefix, uint32_t pixel, int code,
                       uint32_t clear_pixel) {
  Designed(key, code);
  if (prefix < kPairPrefixes) {
    pairs[slot] = static_cast<uint16_t>(code);
    made_pairs[pairs_made++] = static_cast<uint16_t>(slot);
  } else {
    exact[slot] = (key << kCodeBits) | static_cast<uint32_t>(code);
  }
  if (pixel >= clear_pixel) return;
  if (longest_run_code[pixel] == prefix) ExtendRun(pixel, code);
}

void ClearPairs() {
  for (uint32_t i = 0; i < pairs_made; ++i) pairs[made_pairs[i]] = 0;
  pairs_made = 0;
}

void ClearExact(int clear_code) {
  std::fill(exact, exact + kExactSlots, 0u);
  ClearPairs();
  ClearDesigned(clear_code);
  for (int c = 0; c < clear_code; ++c) {
    run_codes[c][1] = static_cast<uint16_t>(c);
    longest_run[c] = 1;
    longest_run_code[c] = static_cast<uint16_t>(c);
  }
}

template <class Source>
void CompressRowsByExactHash(int initial_code_bits, FILE* out, Source& source) {
  const int clear_code = 1 << (initial_code_bits - 1);
  const auto clear_pixel = static_cast<uint32_t>(clear_code);
  const int end_code = clear_code + 1;
  int next_code = clear_code + 2;
  CodePacker packer(out, initial_code_bits, end_code);
  const auto start_string = [&](uint32_t pixel, const uint8_t*& p, const uint8_t* end) {
    uint32_t code = pixel;
    if (pixel < clear_pixel && longest_run[pixel] > kShortRun && p != end && *p == pixel) {
      const uint32_t more = RunLength(p, end, pixel, longest_run[pixel] - 1u);
      code = run_codes[pixel][1 + more];
      p += more;
    }
    return code;
  };

  exact_in_use = true;
  ClearExact(clear_code);
  packer.Put(clear_code, next_code);
  Span span = source.Next();
  const uint8_t* p = span.begin;
  const uint8_t* end = span.end;
  if (p == end) {
    packer.Put(end_code, next_code);
    exact_in_use = false;
    return;
  }
  const uint32_t first = *p++;
  uint32_t prefix = start_string(first, p, end);
  for (;;) {
    uint32_t slot = 0;
    uint32_t key = 0;
    for (; p != end; ++p) {
      key = (uint32_t{*p} << kMaxBits) | prefix;
      uint32_t code = 0;
      if (prefix < kPairPrefixes) {
        slot = (prefix << 8) | *p;
        code = pairs[slot];
      } else {
        code = FindExact(key, slot);
      }
      if (code == 0) break;
      prefix = code;
    }
    if (p == end) {
      span = source.Next();
      if (span.begin == span.end) break;
      p = span.begin;
      end = span.end;
      continue;
    }
    const uint32_t pixel = *p++;
    packer.Put(static_cast<int>(prefix), next_code);
    if (next_code < kMaxMaxCode) {
      EnterExact(slot, key, prefix, pixel, next_code, clear_pixel);
      ++next_code;
    } else {
      ClearExact(clear_code);
      next_code = clear_code + 2;
      packer.PutClear(clear_code);
    }
    prefix = start_string(pixel, p, end);
  }
  packer.Put(static_cast<int>(prefix), next_code);
  packer.Put(end_code, next_code);
  exact_in_use = false;
}

// Measured side by side on photos, dithered photos, noise, flat cartoons and real photographs:
// the child table is fastest while it stays in the caches (code sizes up to 5, 256 KiB); for
// wider codes it takes up to 2 MiB and its entries fall out of the caches between strings,
// and the exact hash (64 KiB) is as fast on noise and faster on every photograph.
constexpr int kMaxCachedChildCodeSize = 5;

gifcode::StringTable TableFor(int code_size) {
  return code_size <= kMaxCachedChildCodeSize ? gifcode::StringTable::kChildren
                                              : gifcode::StringTable::kExactHash;
}

// The code size byte, the codes and the terminator.
template <class Source>
void Encode(Source& source, int colors, FILE* fp, gifcode::StringTable table) {
  const int code_size = InitialCodeSize(colors);
  if (table == gifcode::StringTable::kChosen) table = TableFor(code_size);
  std::fputc(code_size, fp);
  if (table == gifcode::StringTable::kExactHash) {
    CompressRowsByExactHash(code_size + 1, fp, source);
  } else if (code_size <= 4) {
    CompressRowsByChildren<true, true>(code_size + 1, fp, source);
  } else if (code_size <= kMaxCachedChildCodeSize) {
    CompressRowsByChildren<false, true>(code_size + 1, fp, source);
  } else {
    CompressRowsByChildren<false, false>(code_size + 1, fp, source);
  }
  std::fputc(0, fp);
}

}  // namespace

namespace gifcode {

void WriteLWZImageWith(const gifimgtype* image, FILE* fp, StringTable table) {
  if (image->palette == nullptr) return;  // no colour count to size the codes by
  MatrixSource source(image);
  Encode(source, image->palette->totalcolors, fp, table);
}

void WriteLWZRowsWith(const uint8_t* rows, size_t stride, uint16_t width, uint16_t height,
                      int interlace, int colors, FILE* fp, StringTable table) {
  RowSource source(rows, stride, width, height, interlace != 0);
  Encode(source, colors, fp, table);
}

void WriteLWZRowTableWith(const uint8_t* const* row, uint16_t width, uint16_t height, int interlace,
                          int colors, FILE* fp, StringTable table) {
  RowSource source(row, width, height, interlace != 0);
  Encode(source, colors, fp, table);
}

}  // namespace gifcode

extern "C" {

void WriteLWZImage(const gifimgtype* image, FILE* fp) {
  gifcode::WriteLWZImageWith(image, fp, gifcode::StringTable::kChosen);
}

void WriteLWZRows(const uint8_t* rows, size_t stride, uint16_t width, uint16_t height,
                  int interlace, int colors, FILE* fp) {
  gifcode::WriteLWZRowsWith(rows, stride, width, height, interlace, colors, fp,
                            gifcode::StringTable::kChosen);
}

void WriteLWZRowTable(const uint8_t* const* row, uint16_t width, uint16_t height, int interlace,
                      int colors, FILE* fp) {
  gifcode::WriteLWZRowTableWith(row, width, height, interlace, colors, fp,
                                gifcode::StringTable::kChosen);
}

}  // extern "C"
