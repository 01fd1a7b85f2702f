// The cel writer: the cel header and the box's rows, sent straight to the output file's
// descriptor in a few large writes, 4-bit rows packed on the way.
#include "cel.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "kiss.h"

namespace zoraven {
namespace {

constexpr uint8_t kNibbleMask = 0x0F;
constexpr unsigned kNibbleShift = 4;

constexpr uint8_t LeftNibble(uint8_t pixel) {
  return static_cast<uint8_t>((pixel & kNibbleMask) << kNibbleShift);
}
constexpr uint8_t RightNibble(uint8_t pixel) {
  return pixel & kNibbleMask;
}
constexpr uint8_t PackPair(uint8_t left, uint8_t right) {
  return LeftNibble(left) | RightNibble(right);
}

// The memory does not fetch ahead across pages by itself, and a large image's rows are far
// out of the caches: the packer asks for the pixels this far ahead of those it packs.
constexpr size_t kPrefetchAhead = 8192;
constexpr size_t kPagePairs = 2048;  // the pairs of a 4 KiB page of pixels

// Packs a row of `width` pixels into `to`, two a byte, the left one high; a row of odd
// width ends with a pad pixel 0, so every row starts on a byte of its own. Returns the bytes
// written. Inlined in each row loop, as the packing of a row costs about as much as a call.
[[gnu::always_inline]] inline size_t PackRow(const uint8_t* row, uint32_t width, uint8_t* to) {
  const uint8_t* const start = to;
  const uint32_t pairs = width / 2;
  // A page at a time, asking for the row's pixels ahead. Indexed so that the compiler packs
  // many pairs an instruction.
  for (size_t page = 0; page < pairs; page += kPagePairs) {
    if (2 * page + kPrefetchAhead < width) __builtin_prefetch(row + 2 * page + kPrefetchAhead);
    const size_t end = std::min<size_t>(pairs, page + kPagePairs);
    for (size_t i = page; i < end; ++i) to[i] = PackPair(row[2 * i], row[2 * i + 1]);
  }
  to += pairs;
  if (width % 2 != 0) *to++ = PackPair(row[width - 1], 0);
  return static_cast<size_t>(to - start);
}

// Bytes bound for a descriptor, sent with writev in as few calls as possible: a piece that
// starts where the one before it ends joins it, so rows that lie one after another in memory
// go out as one. Nothing is copied on the way; a piece must stay put until Flush.
class DescriptorWriter {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}

  void Add(const uint8_t* bytes, size_t size) {
    if (size == 0) return;
    if (count_ > 0) {
      iovec& last = pieces_[count_ - 1];
      if (static_cast<const uint8_t*>(last.iov_base) + last.iov_len == bytes) {
        last.iov_len += size;
        return;
      }
    }
    if (count_ == kMaxPieces) Flush();
    pieces_[count_++] = {const_cast<uint8_t*>(bytes), size};
  }

  // Writes every piece; false once any write has failed.
  bool Flush() {
    int first = 0;
    while (!failed_ && first < count_) {
      const ssize_t written = writev(fd_, pieces_ + first, count_ - first);
      if (written <= 0) {
        // A descriptor that takes nothing would hold the run for ever.
        failed_ = written == 0 || errno != EINTR;
        continue;
      }
      // A short write leaves the rest of its pieces for the next call.
      auto left = static_cast<size_t>(written);
      while (first < count_ && left >= pieces_[first].iov_len) left -= pieces_[first++].iov_len;
      if (first < count_) {
        pieces_[first].iov_base = static_cast<uint8_t*>(pieces_[first].iov_base) + left;
        pieces_[first].iov_len -= left;
      }
    }
    count_ = 0;
    return !failed_;
  }

 private:
  static constexpr int kMaxPieces = 1024;  // the most writev takes in one call
  int fd_;
  iovec pieces_[kMaxPieces];  // left unset: only the pieces in use are touched
  int count_ = 0;
  bool failed_ = false;
};

// The header and the box's rows written to a descriptor: 8-bit rows straight from the
// image's rows, 4-bit rows packed into a buffer that is written out whenever the next row
// would not fit. A fresh page costs more than packing it, and a write about as much as a
// page, so the buffer is at most 64 KiB.
constexpr size_t kPackedBytes = size_t{1} << 16;
static_assert(kPackedBytes >= (UINT16_MAX + 1u) / 2u, "a packed row fits the buffer");

bool WriteCelTo(int fd, const uint8_t (&header)[kKissHeaderSize], const gifrowstype& image,
                const BoundingBox& box, uint8_t bits) {
  DescriptorWriter writer(fd);
  writer.Add(header, sizeof header);
  const uint32_t width = box.hix - box.lowx + 1u;
  if (bits != kFourBitDepth.bits_per_pixel) {
    for (uint32_t y = box.lowy; y <= box.hiy; ++y) writer.Add(image.row[y] + box.lowx, width);
    return writer.Flush();
  }
  const size_t packed_width = (width + 1u) / 2u;
  // The rows ahead asked for: those kPrefetchAhead pixels on, one at least.
  const uint32_t rows_ahead = std::max<uint32_t>(1, static_cast<uint32_t>(kPrefetchAhead / width));
  // A small cel fills only part of the buffer between writes: an eighth of the cel, 16 KiB
  // at least, so that it touches few fresh pages for a few more writes.
  const size_t cel_bytes = packed_width * (box.hiy - box.lowy + 1u);
  const size_t fill =
      std::max(packed_width, std::clamp<size_t>(cel_bytes / 8, kPackedBytes / 4, kPackedBytes));
  uint8_t packed[kPackedBytes];
  size_t used = 0;
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    if (box.hiy - y >= rows_ahead) __builtin_prefetch(image.row[y + rows_ahead] + box.lowx);
    if (used + packed_width > fill) {
      writer.Add(packed, used);
      if (!writer.Flush()) return false;
      used = 0;
    }
    used += PackRow(image.row[y] + box.lowx, width, packed + used);
  }
  writer.Add(packed, used);
  return writer.Flush();
}

// The same through a stream that has no descriptor, a row at a time; write errors stay in
// its error flag.
void WriteCelToStream(const uint8_t (&header)[kKissHeaderSize], const gifrowstype& image,
                      const BoundingBox& box, uint8_t bits, FILE* out) {
  std::fwrite(header, 1, sizeof header, out);
  const uint32_t width = box.hix - box.lowx + 1u;
  uint8_t packed[kPackedBytes];
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    const uint8_t* row = image.row[y] + box.lowx;
    if (bits == kFourBitDepth.bits_per_pixel) {
      std::fwrite(packed, 1, PackRow(row, width, packed), out);
    } else {
      std::fwrite(row, 1, width, out);
    }
  }
}

// The cel header of the box of an image with a palette.
void EncodeBoxHeader(const gifimgtype* image, const BoundingBox& box, uint8_t bits, uint8_t notrim,
                     uint8_t (&header)[kKissHeaderSize]) {
  CelHeader cel;
  cel.bits_per_pixel = bits;
  cel.width = static_cast<uint16_t>(box.hix - box.lowx + 1);
  cel.height = static_cast<uint16_t>(box.hiy - box.lowy + 1);
  // The offsets wrap at 65536 like every 16-bit field of the cel.
  if (notrim) {
    cel.xoff = static_cast<uint16_t>(box.lowx + image->xoff);
    cel.yoff = static_cast<uint16_t>(box.lowy + image->yoff);
  }
  EncodeCelHeader(cel, header);
}

}  // namespace

bool WriteCEL(const gifimgtype* image, const gifrowstype& rows, const BoundingBox& box, FILE* out,
              uint8_t notrim) {
  if (image->palette == nullptr) return false;
  const uint8_t bits = DepthFor(image->palette->totalcolors).bits_per_pixel;
  uint8_t header[kKissHeaderSize];
  EncodeBoxHeader(image, box, bits, notrim, header);
  // A stream over a descriptor hands over what it holds; the cel then goes straight to the
  // descriptor, in a few large writes instead of a copy through the stream's small buffer.
  const int fd = fileno(out);
  if (fd < 0 || std::fflush(out) != 0) {
    WriteCelToStream(header, rows, box, bits, out);
    return true;
  }
  const bool written = WriteCelTo(fd, header, rows, box, bits);
  // The stream learns where the descriptor now stands.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= 0) fseeko(out, at, SEEK_SET);
  return written;
}

bool WriteTrueColorCEL(const uint8_t* rgba, uint32_t width, const BoundingBox& box, uint16_t xoff,
                       uint16_t yoff, FILE* out) {
  constexpr size_t kPixelBytes = 4;
  CelHeader cel;
  cel.bits_per_pixel = kTrueColorBitsPerPixel;
  cel.width = static_cast<uint16_t>(box.hix - box.lowx + 1);
  cel.height = static_cast<uint16_t>(box.hiy - box.lowy + 1);
  cel.xoff = xoff;
  cel.yoff = yoff;
  uint8_t header[kKissHeaderSize];
  EncodeCelHeader(cel, header);
  std::fwrite(header, 1, sizeof header, out);
  const size_t row_bytes = size_t{cel.width} * kPixelBytes;
  const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[row_bytes]);
  if (!buffer) FatalError("Can't Allocate Cel Row");
  uint8_t* row = buffer.get();
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    const uint8_t* from = rgba + (size_t{y} * width + box.lowx) * kPixelBytes;
    for (size_t x = 0; x < cel.width; ++x, from += kPixelBytes) {
      uint8_t* to = row + x * kPixelBytes;
      const bool clear = from[3] == 0;
      to[0] = clear ? 0 : from[2];
      to[1] = clear ? 0 : from[1];
      to[2] = clear ? 0 : from[0];
      to[3] = from[3];
    }
    std::fwrite(row, 1, row_bytes, out);
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace zoraven
