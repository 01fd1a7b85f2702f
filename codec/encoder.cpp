// The LZW encoder of GIF image data: pixels taken as rows (gathered from the columns a block at
// a time, or read in place from the caller's rows), strings matched on an exact child table or
// an exact hash table beside a table of pairs, the classic table (classic_table.h) asked only
// when key 0 goes, a code packer without a branch per byte, and data sub-blocks written many
// at once. Every call works in a context of its own, made zeroed for it and released after it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <pthread.h>

#include "agif_types.h"
#include "classic_table.h"
#include "encoder_internal.h"
#include "gifcode.h"
#include "model_internal.h"
#include "rows.h"

namespace {

using gifcode::classic::kMaxBits;
using gifcode::classic::kMaxMaxCode;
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

// ---- The context: every table of one encoding -----------------------------------------------

// A slot of the exact tables holds key << 12 | code.
constexpr uint32_t kCodeBits = 12;
constexpr uint32_t kSlotCodeMask = (1u << kCodeBits) - 1;

// The child table: the entry of the string of `prefix` and `pixel` is at (prefix << code size)
// | pixel; one more entry, never looked up, stands for the strings that the small hash holds.
constexpr int kMaxChildCodeSize = 8;
constexpr uint32_t kNoChild = uint32_t{kMaxMaxCode} << kMaxChildCodeSize;
constexpr uint32_t kPixelValues = 1u << kMaxChildCodeSize;
// Runs of one pixel, up to longer than any run a table of 4096 holds.
constexpr uint32_t kMaxRun = kMaxMaxCode - 1;
// The strings whose last pixel is at or above the clear code, beside the child table.
constexpr uint32_t kHighBits = 13;
constexpr uint32_t kHighSlots = 1u << kHighBits;
// The exact hash table of wide codes, and its direct table of pairs.
constexpr uint32_t kExactBits = 14;
constexpr uint32_t kExactSlots = 1u << kExactBits;
constexpr uint32_t kExactMask = kExactSlots - 1;
constexpr uint32_t kPairPrefixes = 256;
// The packed bytes waiting to be written, and the same bytes as sub-blocks.
constexpr size_t kPacketsPerWrite = 64;
constexpr size_t kPendingRoom = kPacketLimit * kPacketsPerWrite;

// The state of one call. A context is made of fresh zeroed pages, so a table is taken up only
// where a call writes it, and every call leaves its tables empty for the next: each thread
// keeps the context of its last call for its next one, as a fresh context would cost a page
// fault for every page a call writes (a small picture's encoding took twenty times as long).
// The fields go by alignment, the small ones that every string reads after the classic table.
struct Encoder {
  gifcode::classic::Table classic;
  uint32_t pairs_made;
  bool exact_in_use;  // the strings are in `exact` and `pairs`, not in `children`
  bool exact_dirty;   // `exact` holds strings, to be forgotten at the next clear
  bool high_in_use;   // `high_strings` holds strings
  // Runs of one pixel: run_codes[n][c] is the code of n pixels c, for n from 2 to
  // longest_run[c] (1 is c itself). Every shorter run of a run in the table is in it too, so a
  // string that starts with pixel c followed by more c's can be taken at once up to the
  // longest run known. longest_run_code[c] is the code of the longest, which every string made
  // is checked against in one load.
  uint16_t longest_run[kPixelValues];
  uint16_t longest_run_code[kPixelValues];
  uint32_t made_children[kMaxMaxCode];  // where each code made has its entry
  uint32_t high_strings[kHighSlots];    // key << 12 | code; 0 a free slot
  uint32_t exact[kExactSlots];  // key << 12 | code, the key being pixel << 12 | prefix; 0: free
  uint16_t made_pairs[kMaxMaxCode];  // the entries of `pairs` made since the last clear
  uint16_t pairs[kPairPrefixes << 8];
  uint16_t children[kNoChild + 1];
  uint16_t run_codes[kMaxRun + 1][kPixelValues];
  uint8_t pending[kPendingRoom + 8];  // the packer stores eight bytes at a time
  uint8_t framed[(kPacketLimit + 1) * kPacketsPerWrite];
  uint8_t row_block[GIF_ROW_BLOCK_BYTES];  // the block of rows being encoded, from the columns
};

// The context a thread keeps between its calls; null while a call holds it. The library holds
// no C++ runtime (C programs link it as it is), so the thread's end releases it through a key
// of the threads library, registered on the first context the thread keeps, rather than
// through a destructor. The thread that loaded the library (the program's own, as a rule)
// keeps its context to the process's end, which releases it, so it registers nothing.
thread_local Encoder* idle_encoder = nullptr;
thread_local bool idle_encoder_registered = false;

pthread_t starting_thread;
bool starting_thread_known = false;

__attribute__((constructor)) void NoteStartingThread() {
  starting_thread = pthread_self();
  starting_thread_known = true;
}

pthread_once_t idle_key_once = PTHREAD_ONCE_INIT;
pthread_key_t idle_key;
bool idle_key_made = false;

// The key's value is the thread's idle_encoder, which may have changed since it was set.
void ReleaseIdleEncoder(void* slot) {
  Encoder*& encoder = *static_cast<Encoder**>(slot);
  agif::ReleaseFreshPages(encoder, sizeof(Encoder));
  encoder = nullptr;
}

void MakeIdleKey() {
  idle_key_made = pthread_key_create(&idle_key, ReleaseIdleEncoder) == 0;
}

// The context of a call: the thread's idle one, or a fresh one where the thread has none (its
// first call, or a call made while another is under way, from a stream's own writer). Where
// memory runs out the process ends.
Encoder& TakeEncoder() {
  Encoder* encoder = std::exchange(idle_encoder, nullptr);
  if (encoder == nullptr)
    encoder = static_cast<Encoder*>(agif::AllocateFreshPages(sizeof(Encoder)));
  if (encoder == nullptr) FatalError("Can't Allocate Encoder");
  return *encoder;
}

// The call is done with `encoder`, whose tables it left empty: kept for the thread's next
// call, or released where the thread keeps another or its end could not release it.
void GiveBackEncoder(Encoder& encoder) {
  if (idle_encoder == nullptr && !idle_encoder_registered && starting_thread_known &&
      pthread_equal(pthread_self(), starting_thread) != 0) {
    idle_encoder_registered = true;  // released at the process's end
  }
  if (idle_encoder == nullptr && !idle_encoder_registered) {
    pthread_once(&idle_key_once, MakeIdleKey);
    idle_encoder_registered = idle_key_made && pthread_setspecific(idle_key, &idle_encoder) == 0;
  }
  if (idle_encoder == nullptr && idle_encoder_registered) {
    idle_encoder = &encoder;
  } else {
    agif::ReleaseFreshPages(&encoder, sizeof(Encoder));
  }
}

// ---- Pixel sources: the pixels in stream order, a span at a time ----------------------------

struct Span {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;  // begin == end: every pixel has been handed out
};

// The matrix's rows, a block of rows of one pass at a time gathered from the columns into
// `block`.
class MatrixSource {
 public:
  MatrixSource(const gifimgtype* image, uint8_t* block)
      : image_(image), block_(block), blocks_(image->width, image->height, image->interlace != 0) {}

  Span Next() {
    if (!blocks_.Next()) return {};
    const gifrowblocktype block = blocks_.Columns(0, image_->width);
    GatherRows(image_, &block, block_, image_->width);
    return {block_, block_ + size_t{block.rows} * block.width};
  }

 private:
  const gifimgtype* image_;
  uint8_t* block_;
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

// Writes the packed bytes from `e.pending` up to `at` as data sub-blocks of 254 bytes, and with
// `all` the rest as a shorter last one; returns where the bytes still pending end.
[[gnu::noinline]] uint8_t* WritePackets(Encoder& e, FILE* fp, const uint8_t* at, bool all) {
  uint8_t* const pending = e.pending;
  uint8_t* const framed = e.framed;
  const auto held = static_cast<size_t>(at - pending);
  size_t done = 0;
  for (;;) {
    uint8_t* frame = framed;
    while (frame < framed + sizeof e.framed) {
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

// Packs codes least significant bit first into the context's pending bytes, at a width that
// follows the table: a code is packed at the width in force, and the width grows by one bit
// after the code during whose packing the next code to be made passes the widest code of
// that width (the decoder, which makes its entries one code later, widens at the same code).
// A local of the string matcher, whose address is never taken, so that its fields stay in
// registers.
class CodePacker {
 public:
  CodePacker(Encoder& e, FILE* out, int initial_code_bits, int end_code)
      : e_(e),
        out_(out),
        initial_code_bits_(initial_code_bits),
        end_code_(end_code),
        code_bits_(initial_code_bits),
        code_mask_(static_cast<uint32_t>(MaxCodeFor(initial_code_bits))),
        max_code_(MaxCodeFor(initial_code_bits)),
        at_(e.pending) {}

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
    if (at_ >= e_.pending + kPendingRoom) [[unlikely]]
      at_ = WritePackets(e_, out_, at_, false);
  }

  // After the end code: the last byte's bits padded with zeros, every pending byte written
  // and the stream flushed. A pixel of the end code's value ends up here before the last
  // code, and the codes after it start afresh on a byte of their own.
  void Finish() {
    for (; bit_count_ > 0; bit_count_ -= 8, bit_buffer_ >>= 8)
      *at_++ = static_cast<uint8_t>(bit_buffer_);
    bit_count_ = 0;
    bit_buffer_ = 0;
    at_ = WritePackets(e_, out_, at_, true);
    std::fflush(out_);
  }

  Encoder& e_;
  FILE* out_;
  const int initial_code_bits_;
  const int end_code_;
  int code_bits_;            // the width in force
  uint32_t code_mask_;       // its bits
  int max_code_;             // the widest code it carries; 4096 at 12 bits, which never grow
  uint64_t bit_buffer_ = 0;  // packed bits not yet stored, the oldest lowest
  int bit_count_ = 0;        // how many of them
  uint8_t* at_;              // where the next stored byte goes
};

// ---- The string tables beside the classic table ---------------------------------------------

// Key 0 went from the classic table: its string is forgotten in the table that holds it, and
// so is its run.
[[gnu::noinline]] void DropKeyZero(Encoder& e) {
  if (e.exact_in_use) {
    e.pairs[0] = 0;  // key 0's prefix, code 0, is below 256
  } else {
    e.children[0] = 0;
  }
  e.longest_run[0] = 1;
  e.longest_run_code[0] = 0;
}

// A string made as `code`, in the classic table's terms.
inline void Classic(Encoder& e, uint32_t key, int code) {
  if (gifcode::classic::Enter(e.classic, key, code)) [[unlikely]]
    DropKeyZero(e);
}

// `code` is the string of one more pixel `pixel` than the longest run of it known.
[[gnu::noinline]] void ExtendRun(Encoder& e, uint32_t pixel, int code) {
  const uint32_t run = e.longest_run[pixel];
  if (run >= kMaxRun) return;
  e.run_codes[run + 1][pixel] = static_cast<uint16_t>(code);
  e.longest_run[pixel] = static_cast<uint16_t>(run + 1);
  e.longest_run_code[pixel] = static_cast<uint16_t>(code);
}

// Every run is one pixel long again, for the pixels below the clear code.
void ClearRuns(Encoder& e, int clear_code) {
  for (int c = 0; c < clear_code; ++c) {
    e.longest_run[c] = 1;
    e.longest_run_code[c] = static_cast<uint16_t>(c);
  }
}

// Runs known no longer than this are followed through the table as any string is: in
// photographs a pixel is seldom followed by the same one, and asking for it each time costs
// more than the few lookups a short run saves.
constexpr uint32_t kShortRun = 8;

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

// A string starts with `pixel`, followed by the pixels from `p`: with kRuns, the run of it
// that follows is taken at once when runs of it longer than kShortRun are known. Returns the
// string's code.
template <bool kRuns>
inline uint32_t StartString(const Encoder& e, uint32_t pixel, const uint8_t*& p, const uint8_t* end,
                            uint32_t clear_pixel) {
  uint32_t code = pixel;
  if (kRuns && pixel < clear_pixel && e.longest_run[pixel] > kShortRun && p != end && *p == pixel) {
    const uint32_t more = RunLength(p, end, pixel, e.longest_run[pixel] - 1u);
    code = e.run_codes[1 + more][pixel];
    p += more;
  }
  return code;
}

// ---- String matching on an exact child table ------------------------------------------------
//
// The codes of all pixels, from the first clear code to the end code: the longest string in
// the table that matches the coming pixels, one code per string; the table is cleared when
// all 4096 codes are taken. The strings are looked up in a table with one entry for every
// prefix and pixel below the clear code; strings of pixels at or above it go to a small hash
// of their own.

uint32_t HighHome(uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - kHighBits);
}

// The code of `prefix` followed by a pixel at or above the clear code (untrusted input), which
// the child table has no entries for, or 0.
[[gnu::noinline]] uint32_t FindHigh(const Encoder& e, uint32_t prefix, uint32_t pixel) {
  const uint32_t key = (pixel << kMaxBits) | prefix;
  for (uint32_t i = HighHome(key);; i = (i + 1) & (kHighSlots - 1)) {
    const uint32_t word = e.high_strings[i];
    if (word == 0) return 0;
    if (word >> kMaxBits == key) return word & kSlotCodeMask;
  }
}

[[gnu::noinline]] void EnterHigh(Encoder& e, uint32_t prefix, uint32_t pixel, int code) {
  const uint32_t key = (pixel << kMaxBits) | prefix;
  e.made_children[code] = kNoChild;
  Classic(e, key, code);
  uint32_t i = HighHome(key);
  while (e.high_strings[i] != 0) i = (i + 1) & (kHighSlots - 1);
  e.high_strings[i] = (key << kMaxBits) | static_cast<uint32_t>(code);
  e.high_in_use = true;
}

// Enters the string of `prefix` and `pixel` (below the clear code) at `index` as `code`, its
// entry holding `entry`; with kRuns, runs of one pixel are kept.
template <bool kRuns>
void EnterChild(Encoder& e, uint32_t index, uint32_t prefix, uint32_t pixel, int code,
                uint16_t entry) {
  const uint32_t key = (pixel << kMaxBits) | prefix;
  e.made_children[code] = index;
  Classic(e, key, code);
  e.children[index] = entry;
  if (!kRuns) return;
  if (e.longest_run_code[pixel] == prefix) ExtendRun(e, pixel, code);
}

// Forgets every code made, those below `made`: the tables and the runs start afresh.
void ClearChildren(Encoder& e, int clear_code, int made) {
  for (int code = clear_code + 2; code < made; ++code) e.children[e.made_children[code]] = 0;
  gifcode::classic::Clear(e.classic, clear_code);
  if (e.high_in_use) {
    std::fill(e.high_strings, e.high_strings + kHighSlots, 0u);
    e.high_in_use = false;
  }
  ClearRuns(e, clear_code);
}

// Follows the strings of the table along the pixels from `p` for as long as they are in it,
// with `at` the table row of the string matched so far (its code, or its code shifted by the
// code size where entries hold their codes so). Returns the first pixel not matched, or `end`.
template <bool kShifted>
const uint8_t* FollowStrings(const uint16_t* children, const uint8_t* p, const uint8_t* end,
                             uint32_t& at, uint32_t code_size, uint32_t clear_code) {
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
// for wide codes where strings are short, the runs are not kept. Each string matcher is a
// function of its own: inlined into the entry points, its loop lost registers to them (up to
// a twentieth more instructions on photographs).
template <bool kShifted, bool kRuns, class Source>
[[gnu::noinline]] void CompressRowsByChildren(Encoder& e, int initial_code_bits, FILE* out,
                                              Source& source) {
  const uint32_t code_size = static_cast<uint32_t>(initial_code_bits) - 1;
  const int clear_code = 1 << code_size;
  const auto clear_pixel = static_cast<uint32_t>(clear_code);
  const int end_code = clear_code + 1;
  int next_code = clear_code + 2;
  CodePacker packer(e, out, initial_code_bits, end_code);
  const auto to_row = [&](uint32_t code) { return kShifted ? code << code_size : code; };
  const auto to_code = [&](uint32_t row) { return kShifted ? row >> code_size : row; };
  const auto start_string = [&](uint32_t pixel, const uint8_t*& p, const uint8_t* end) {
    return to_row(StartString<kRuns>(e, pixel, p, end, clear_pixel));
  };

  e.exact_in_use = false;
  ClearChildren(e, clear_code, clear_code + 2);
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
    p = FollowStrings<kShifted>(e.children, p, end, at, code_size, clear_pixel);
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
      const uint32_t code = FindHigh(e, prefix, pixel);
      if (code != 0) {
        at = to_row(code);
        continue;
      }
    }
    packer.Put(static_cast<int>(prefix), next_code);
    if (next_code < kMaxMaxCode) {
      if (!high) {
        EnterChild<kRuns>(e, (prefix << code_size) | pixel, prefix, pixel, next_code,
                          static_cast<uint16_t>(to_row(static_cast<uint32_t>(next_code))));
      } else {
        EnterHigh(e, prefix, pixel, next_code);
      }
      ++next_code;
    } else {
      ClearChildren(e, clear_code, next_code);
      next_code = clear_code + 2;
      packer.PutClear(clear_code);
    }
    at = start_string(pixel, p, end);
  }
  packer.Put(static_cast<int>(to_code(at)), next_code);
  packer.Put(end_code, next_code);
  ClearChildren(e, clear_code, next_code);  // left empty for the thread's next call
}

// ---- String matching on an exact hash table ------------------------------------------------
//
// The child table's way with small tables for wide codes: the strings of prefixes below 256 in a
// direct table of pairs, every longer one since the last clear in 16384 slots (four for each
// code, so probes stay short), found by a multiplicative hash and linear probing.
//
// The strings of a prefix below 256 (the first pixels of most strings) are looked up directly
// in the table of pairs instead of hashed: pairs[prefix << 8 | pixel] is the string's code, 0
// for none. Its 128 KiB stay in the second-level cache, and the entries made are listed so
// that a clear forgets only those (the list outlives a call: the next call's first clear
// forgets them). Key 0 is among them, at entry 0.

uint32_t ExactHome(uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - kExactBits);
}

// The code of `key`, or 0 with `slot` where it is to go. A slot of the key holds its code, 1 to
// 4095, below the key's bits; the free word 0 matches no key, key 0 included.
uint32_t FindExact(const uint32_t* exact, uint32_t key, uint32_t& slot) {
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

// Enters the string `key` of `prefix` and `pixel` at `slot` as `code`.
inline void EnterExact(Encoder& e, uint32_t slot, uint32_t key, uint32_t prefix, uint32_t pixel,
                       int code, uint32_t clear_pixel) {
  Classic(e, key, code);
  if (prefix < kPairPrefixes) {
    e.pairs[slot] = static_cast<uint16_t>(code);
    e.made_pairs[e.pairs_made++] = static_cast<uint16_t>(slot);
  } else {
    e.exact[slot] = (key << kCodeBits) | static_cast<uint32_t>(code);
    e.exact_dirty = true;
  }
  if (pixel >= clear_pixel) return;
  if (e.longest_run_code[pixel] == prefix) ExtendRun(e, pixel, code);
}

void ClearExact(Encoder& e, int clear_code) {
  if (e.exact_dirty) {
    std::fill(e.exact, e.exact + kExactSlots, 0u);
    e.exact_dirty = false;
  }
  for (uint32_t i = 0; i < e.pairs_made; ++i) e.pairs[e.made_pairs[i]] = 0;
  e.pairs_made = 0;
  gifcode::classic::Clear(e.classic, clear_code);
  ClearRuns(e, clear_code);
}

template <class Source>
[[gnu::noinline]] void CompressRowsByExactHash(Encoder& e, int initial_code_bits, FILE* out,
                                               Source& source) {
  const int clear_code = 1 << (initial_code_bits - 1);
  const auto clear_pixel = static_cast<uint32_t>(clear_code);
  const int end_code = clear_code + 1;
  int next_code = clear_code + 2;
  CodePacker packer(e, out, initial_code_bits, end_code);

  e.exact_in_use = true;
  ClearExact(e, clear_code);
  packer.Put(clear_code, next_code);
  Span span = source.Next();
  const uint8_t* p = span.begin;
  const uint8_t* end = span.end;
  if (p == end) {
    packer.Put(end_code, next_code);
    return;
  }
  const uint32_t first = *p++;
  uint32_t prefix = StartString<true>(e, first, p, end, clear_pixel);
  for (;;) {
    uint32_t slot = 0;
    uint32_t key = 0;
    for (; p != end; ++p) {
      key = (uint32_t{*p} << kMaxBits) | prefix;
      uint32_t code = 0;
      if (prefix < kPairPrefixes) {
        slot = (prefix << 8) | *p;
        code = e.pairs[slot];
      } else {
        code = FindExact(e.exact, key, slot);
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
      EnterExact(e, slot, key, prefix, pixel, next_code, clear_pixel);
      ++next_code;
    } else {
      ClearExact(e, clear_code);
      next_code = clear_code + 2;
      packer.PutClear(clear_code);
    }
    prefix = StartString<true>(e, pixel, p, end, clear_pixel);
  }
  packer.Put(static_cast<int>(prefix), next_code);
  packer.Put(end_code, next_code);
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
void Encode(Encoder& e, Source& source, int colors, FILE* fp, gifcode::StringTable table) {
  const int code_size = InitialCodeSize(colors);
  if (table == gifcode::StringTable::kChosen) table = TableFor(code_size);
  std::fputc(code_size, fp);
  if (table == gifcode::StringTable::kExactHash) {
    CompressRowsByExactHash(e, code_size + 1, fp, source);
  } else if (code_size <= 4) {
    CompressRowsByChildren<true, true>(e, code_size + 1, fp, source);
  } else if (code_size <= kMaxCachedChildCodeSize) {
    CompressRowsByChildren<false, true>(e, code_size + 1, fp, source);
  } else {
    CompressRowsByChildren<false, false>(e, code_size + 1, fp, source);
  }
  std::fputc(0, fp);
}

}  // namespace

namespace gifcode {

void WriteLWZImageWith(const gifimgtype* image, FILE* fp, StringTable table) {
  if (image->palette == nullptr) return;  // no colour count to size the codes by
  Encoder& encoder = TakeEncoder();
  MatrixSource source(image, encoder.row_block);
  Encode(encoder, source, image->palette->totalcolors, fp, table);
  GiveBackEncoder(encoder);
}

void WriteLWZRowsWith(const uint8_t* rows, size_t stride, uint16_t width, uint16_t height,
                      int interlace, int colors, FILE* fp, StringTable table) {
  Encoder& encoder = TakeEncoder();
  RowSource source(rows, stride, width, height, interlace != 0);
  Encode(encoder, source, colors, fp, table);
  GiveBackEncoder(encoder);
}

void WriteLWZRowTableWith(const uint8_t* const* row, uint16_t width, uint16_t height, int interlace,
                          int colors, FILE* fp, StringTable table) {
  Encoder& encoder = TakeEncoder();
  RowSource source(row, width, height, interlace != 0);
  Encode(encoder, source, colors, fp, table);
  GiveBackEncoder(encoder);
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
