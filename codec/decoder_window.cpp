// The de-framed window of the roads: filling it with sub-blocks, codes that reach past a
// sub-block, and the bit reader handed back to the per-value reader.
#include "decoder_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "decoder_state.h"

namespace gifcode {

namespace {

// The first bit past the current block, in the window; kCarriedBytes before the first.
int CurrentEndBit(const Window& w) {
  return 8 * (w.current < 0 ? kCarriedBytes : w.blocks[w.current].end);
}

bool DataEnded(const Window& w) {
  return w.current >= 0 && w.blocks[w.current].kind != BlockKind::kData;
}

// One large read at the stream's position raw_file_at. A file is read with pread, which
// takes one system call where stdio, its buffer part-filled by the headers, takes two; the
// stream's own position stays put, as the hand-over sets it anyway. Where pread is refused
// from the start, stdio reads, its position being still the image data's.
size_t ReadRaw(Window& w, FILE* fd) {
  if (w.raw_by_fd) {
    ssize_t got = -1;
    do {
      got = pread(fileno(fd), w.raw, sizeof w.raw, static_cast<off_t>(w.raw_file_at));
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
      w.raw_file_at += got;
      return static_cast<size_t>(got);
    }
    if (w.raw_file_at != w.raw_file_from) return 0;
    w.raw_by_fd = false;
  }
  const size_t got = std::fread(w.raw, 1, sizeof w.raw, fd);
  w.raw_file_at += static_cast<int64_t>(got);
  return got;
}

// Up to `count` bytes of the stream into `to`, as fread gives them: through the large reads
// where the stream is read ahead.
size_t ReadBytes(Window& w, FILE* fd, uint8_t* to, size_t count) {
  if (!w.read_ahead) return std::fread(to, 1, count, fd);
  size_t got = 0;
  while (got < count) {
    if (w.raw_at == w.raw_end) {
      if (w.raw_ended) break;
      const size_t read = ReadRaw(w, fd);
      w.raw_at = 0;
      w.raw_end = static_cast<int>(read);
      w.raw_ended = read < sizeof w.raw;
      if (read == 0) break;
    }
    const size_t n = std::min(count - got, static_cast<size_t>(w.raw_end - w.raw_at));
    std::memcpy(to + got, w.raw + w.raw_at, n);
    w.raw_at += static_cast<int>(n);
    got += n;
  }
  return got;
}

// Reads one sub-block into the window at byte `at`, as GetDataBlock reads it.
Block ReadBlock(Window& w, FILE* fd, int at) {
  uint8_t count = 0;
  if (ReadBytes(w, fd, &count, 1) != 1) return {at, BlockKind::kNoLength, w.file_at};
  if (count == 0) return {at, BlockKind::kTerminator, w.file_at + 1};
  const size_t got = ReadBytes(w, fd, w.bytes + at, count);
  if (got == 0) return {at, BlockKind::kNoData, w.file_at + 1};
  return {at + static_cast<int>(got), BlockKind::kData, w.file_at + 1 + static_cast<int64_t>(got)};
}

// Empties the window but for the last two bytes of its data and fills it with the sub-blocks
// that follow: many where the stream can be put back, else one. `bit_at`, at most 16 bits
// before the end of the data, moves with the bytes.
[[gnu::noinline]] void FillWindow(Window& w, FILE* fd, int& bit_at) {
  const int data_end = w.count == 0 ? kCarriedBytes : w.blocks[w.count - 1].end;
  std::memmove(w.bytes, w.bytes + data_end - kCarriedBytes, kCarriedBytes);
  bit_at -= 8 * (data_end - kCarriedBytes);
  w.count = 0;
  w.current = -1;
  int at = kCarriedBytes;
  do {
    const Block block = ReadBlock(w, fd, at);
    w.blocks[w.count++] = block;
    w.file_at = block.file_end;
    at = block.end;
    w.ends_data = block.kind != BlockKind::kData;
  } while (w.read_ahead && !w.ends_data && w.count < kWindowBlocks &&
           at < kCarriedBytes + kWindowBytes);
  // Bits past the end of the data read as 0.
  std::memset(w.bytes + at, 0, kWindowSlack);
}

// Moves on to the next sub-block, as the per-value reader's refill does.
void LoadNextBlock(Window& w, FILE* fd, int& bit_at) {
  w.terminator_read_before = w.current < 0 ? w.terminator_read_before : false;
  if (w.current + 1 == w.count) FillWindow(w, fd, bit_at);
  ++w.current;
}

}  // namespace

void StartWindow(Window& w, const ValueDecoder& v, FILE* fd) {
  w.count = 0;
  w.current = -1;
  w.ends_data = false;
  w.file_at = ftello(fd);
  w.read_ahead = w.file_at >= 0;
  w.raw_at = 0;
  w.raw_end = 0;
  w.raw_ended = false;
  w.raw_file_at = w.file_at;
  w.raw_file_from = w.file_at;
  w.raw_by_fd = w.read_ahead;
  w.terminator_read_before = v.terminator_read;
}

[[gnu::noinline]] CodeRead ReadCodeAcrossBlocks(Window& w, FILE* fd, int code_bits, int bit_at) {
  if (DataEnded(w) || code_bits < 1 || code_bits > kMaxCodeBits)
    return {-1, bit_at, CurrentEndBit(w)};
  LoadNextBlock(w, fd, bit_at);
  while (!DataEnded(w) && bit_at + code_bits > CurrentEndBit(w)) LoadNextBlock(w, fd, bit_at);
  const int bit_end = CurrentEndBit(w);
  if (DataEnded(w) && bit_at >= bit_end) return {-1, bit_at, bit_end};
  return {MaskedWindowCode(w, bit_at, (1u << code_bits) - 1), bit_at + code_bits, bit_end};
}

bool ControlCodeAhead(const Window& w, int bit_at, int code_bits, int clear) {
  if (w.current < 0 || code_bits < 1 || code_bits > kMaxCodeBits ||
      bit_at + code_bits > CurrentEndBit(w))
    return false;
  const int code = MaskedWindowCode(w, bit_at, (1u << code_bits) - 1);
  return code == clear || code == clear + 1;
}

void RestoreCounters(ValueDecoder& v, const Window& w, FILE* fd, const Counters& c) {
  v.code_bits = c.code_bits;
  v.next_code = c.next_code;
  v.grow_at = GrowAt(c.code_bits);
  v.prev_code = c.prev_code;
  v.first_value = c.first_value;
  if (w.current < 0) {
    v.bit_at = c.bit_at - StartBit();
    v.bit_end = 0;
    return;
  }
  const Block& block = w.blocks[w.current];
  const int start = w.current == 0 ? kCarriedBytes : w.blocks[w.current - 1].end;
  const int from = start - kCarriedBytes;
  std::memcpy(v.buf, w.bytes + from, static_cast<size_t>(block.end - from));
  v.byte_end = block.end - from;
  v.bit_end = 8 * v.byte_end;
  v.bit_at = c.bit_at - 8 * from;
  v.data_ended = DataEnded(w);
  if (block.kind == BlockKind::kTerminator) {
    v.terminator_read = true;
  } else if (block.kind == BlockKind::kNoLength) {
    v.terminator_read = w.terminator_read_before;
  } else {
    v.terminator_read = false;
  }
  if (w.read_ahead) fseeko(fd, block.file_end, SEEK_SET);
}

}  // namespace gifcode
