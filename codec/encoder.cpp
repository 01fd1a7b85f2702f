// The LZW encoder of GIF image data: the rows gathered from the columns a block at a time,
// strings matched on the designed 5003-slot hash table with each slot's key and code in one
// word, codes packed 32 bits at a time and the data sub-blocks written many at once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agif_types.h"
#include "gifcode.h"
#include "rows.h"

namespace {

constexpr int kMaxBits = 12;       // widest code
constexpr int kMaxMaxCode = 4096;  // 1 << kMaxBits: codes in a full table
constexpr int32_t kHashSize = 5003;
constexpr int kPacketLimit = 254;  // bytes of a full data sub-block

int MaxCodeFor(int bits) {
  return (1 << bits) - 1;
}

// The code size byte for a palette of `colors` entries: the bits that index them, at least 2;
// a count above 256 (no GIF palette) gives 2 as well.
int InitialCodeSize(int colors) {
  for (int bits = 2; bits <= 8; ++bits) {
    if (colors <= (1 << bits)) return bits;
  }
  return 2;
}

// A slot holds key << 12 | code. No code below ClearCode + 2 (at least 6) is ever assigned, so
// the word of a free slot, all key bits set and code 0, is no string's.
constexpr uint32_t kCodeBits = 12;
constexpr uint32_t kSlotCodeMask = (1u << kCodeBits) - 1;
constexpr uint32_t kFreeWord = ~kSlotCodeMask;
constexpr int kHashShift = 4;  // what compress works out for 5003 slots
uint32_t slots[kHashSize];

// The block of rows being encoded, gathered from the columns.
uint8_t row_block[GIF_ROW_BLOCK_BYTES];

// The packed bytes waiting to be written, and the same bytes as sub-blocks.
constexpr size_t kPacketsPerWrite = 64;
constexpr size_t kPendingRoom = kPacketLimit * kPacketsPerWrite;
uint8_t pending[kPendingRoom + 8];
uint8_t framed[(kPacketLimit + 1) * kPacketsPerWrite];

void ClearSlots() {
  std::fill(slots, slots + kHashSize, kFreeWord);
}

// Hands out the pixels in sequential or interlaced row order, a block of rows of one pass at
// a time, each block's rows one after the other.
class RowGatherer {
 public:
  explicit RowGatherer(const gifimgtype* image)
      : image_(image), blocks_(image->width, image->height, image->interlace != 0) {}

  // The end of the next block's pixels, which start at row_block; row_block itself when all
  // have been handed out.
  const uint8_t* Next() {
    if (!blocks_.Next()) return row_block;
    const gifrowblocktype block = blocks_.Columns(0, image_->width);
    GatherRows(image_, &block, row_block, image_->width);
    return row_block + size_t{block.rows} * block.width;
  }

 private:
  const gifimgtype* image_;
  gifcode::RowBlocks blocks_;
};

// Writes the packed bytes from `pending` up to `at` as data sub-blocks of 254 bytes, and with
// `all` the rest as a shorter last one; returns where the bytes still pending end.
uint8_t* WritePackets(FILE* fp, const uint8_t* at, bool all) {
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

// compress, string by string over the gathered rows. The state lives in locals so that the
// loop keeps it in registers.
void CompressRows(int init_bits, FILE* outfile, const gifimgtype* image) {
  const int clear_code = 1 << (init_bits - 1);
  const int eof_code = clear_code + 1;
  int width = init_bits;                // n_bits
  int width_limit = MaxCodeFor(width);  // maxcode
  int next_code = clear_code + 2;       // free_ent
  bool cleared = false;                 // clear_flg
  // Codes packed least significant bit first, 32 bits at a time into `pending`.
  uint64_t accum = 0;
  int held = 0;
  uint8_t* at = pending;

  // output: the code at the width in force, which then follows the table; a code's bits above
  // the width never reach the stream.
  const auto emit = [&](int code) {
    accum |= uint64_t{static_cast<uint32_t>(code) & ((1u << width) - 1)} << held;
    held += width;
    if (held >= 32) {
      const auto low = static_cast<uint32_t>(accum);
      for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(low >> (8 * k));
      at += 4;
      accum >>= 32;
      held -= 32;
      if (at >= pending + kPendingRoom) at = WritePackets(outfile, at, false);
    }
    if (next_code > width_limit || cleared) {
      if (cleared) {
        width = init_bits;
        width_limit = MaxCodeFor(width);
        cleared = false;
      } else {
        ++width;
        width_limit = width == kMaxBits ? kMaxMaxCode : MaxCodeFor(width);
      }
    }
    if (code == eof_code) {
      // The last byte's bits padded with zeros, every pending byte, and the stream flushed.
      for (; held > 0; held -= 8, accum >>= 8) *at++ = static_cast<uint8_t>(accum);
      held = 0;
      accum = 0;
      at = WritePackets(outfile, at, true);
      std::fflush(outfile);
    }
  };

  RowGatherer rows(image);
  ClearSlots();
  emit(clear_code);
  const uint8_t* p = row_block;
  const uint8_t* end = rows.Next();
  if (end == row_block) {
    emit(eof_code);
    return;
  }
  uint32_t ent = *p++;
  for (;;) {
    if (p == end) {
      end = rows.Next();
      if (end == row_block) break;
      p = row_block;
    }
    const uint32_t c = *p++;
    const uint32_t key_word = ((c << kMaxBits) + ent) << kCodeBits;
    auto i = static_cast<int32_t>((c << kHashShift) ^ ent);
    uint32_t word = slots[i];
    // A slot of the key holds its code, 1 to 4095, below the key's bits.
    uint32_t found = word - key_word;
    if (found - 1 < kSlotCodeMask) {
      ent = found;
      continue;
    }
    if (word != kFreeWord) {
      // Probe with a fixed stride. The key 0 (a word below 4096) is taken as the first slot
      // but free when reached here.
      const int32_t disp = i == 0 ? 1 : kHashSize - i;
      do {
        i -= disp;
        if (i < 0) i += kHashSize;
        word = slots[i];
        found = word - key_word;
      } while (found - 1 >= kSlotCodeMask && word != kFreeWord && word > kSlotCodeMask);
      if (found - 1 < kSlotCodeMask) {
        ent = found;
        continue;
      }
    }
    emit(static_cast<int>(ent));
    ent = c;
    if (next_code < kMaxMaxCode) {
      slots[i] = key_word | static_cast<uint32_t>(next_code++);
    } else {
      ClearSlots();
      next_code = clear_code + 2;
      cleared = true;
      emit(clear_code);
    }
  }
  emit(static_cast<int>(ent));
  emit(eof_code);
}

}  // namespace

extern "C" {

void WriteLWZImage(const gifimgtype* image, FILE* fp) {
  if (image->palette == nullptr) return;  // no colour count to size the codes by
  const int InitCodeSize = InitialCodeSize(image->palette->totalcolors);
  std::fputc(InitCodeSize, fp);
  CompressRows(InitCodeSize + 1, fp, image);
  std::fputc(0, fp);
}

}  // extern "C"
