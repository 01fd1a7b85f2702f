// The readers of the palette file and the cel, in either layout: every length and field is
// checked against the file before anything is stored.
#include "kiss_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace zoraven {
namespace {

// Turns a stream into a palette, or into a cel with its pixels as colour indices or as whole
// 32-bit colour. ReadKCF and ReadCEL both begin with ReadStart, which gives the length and the
// first bytes; the magic then picks the layout, and the length is checked against that layout
// before colours or rows are stored. Rows pass through StoreRows one at a time, and ColorTable
// reduces 32-bit colour to indices. A failure returns false with a phrase in `why`; where a row
// reader leaves it empty, ReadCEL fills it in.
constexpr size_t kOldCelHeaderSize = 4;  // width and height
constexpr size_t kOldGroupBytes = 32;    // 16 colours of two bytes
constexpr size_t kShortColorBytes = 2;
// Times 17 repeats the nibble in both halves of the byte: 0x8 becomes 0x88, so 0 to 15 spread
// evenly over 0 to 255.
constexpr uint8_t kNibbleScale = 17;  // 0xF becomes 0xFF
constexpr uint8_t kLowNibble = 0x0F;
constexpr size_t kTrueColorBytes = 4;

bool HasMagic(const uint8_t* bytes, size_t size) {
  // The size is tested first, since a short file leaves the rest of the header buffer unset.
  return size >= sizeof kKissMagic && std::memcmp(bytes, kKissMagic, sizeof kKissMagic) == 0;
}

// The stream's length in bytes; the stream is left at its start.
bool StreamLength(FILE* in, uint64_t& length) {
  if (fseeko(in, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(in);
  // Both callers read from the first byte next, so a stream that cannot seek back fails here.
  if (end < 0 || fseeko(in, 0, SEEK_SET) != 0) return false;
  length = static_cast<uint64_t>(end);
  return true;
}

// The start of a KiSS file: its length and up to one header's worth of its first bytes
// (`got` of them). False, with the reason, when the stream cannot be read.
bool ReadStart(FILE* in, uint64_t& length, uint8_t (&header)[kKissHeaderSize], size_t& got,
               std::string& why) {
  why.clear();
  if (!StreamLength(in, length)) {
    why = "cannot be read";
    return false;
  }
  // Fewer bytes than a header is no error yet, because a cel of the old layout can be that short;
  // the callers judge by `got`.
  got = std::fread(header, 1, sizeof header, in);
  return true;
}

template <typename... Args>
std::string Printed(const char* format, Args... args) {
  char text[256];
  // A longer message would be cut at 255 characters, never written past the buffer.
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string NotKind(uint8_t mark, const char* kind) {
  if (mark == kCelMark) return Printed("is a KiSS cel, not %s", kind);
  if (mark == kPaletteMark) return Printed("is a KiSS palette file, not %s", kind);
  return Printed("is a KiSS file of mark 0x%02X, not %s", mark, kind);
}

// Red and blue share the first byte and green sits in the second: 0x5F, 0x0A gives red 85, green
// 170 and blue 255.
RGBtype ShortColor(const uint8_t* bytes) {
  return {static_cast<uint8_t>((bytes[0] >> 4) * kNibbleScale),
          static_cast<uint8_t>((bytes[1] & kLowNibble) * kNibbleScale),
          static_cast<uint8_t>((bytes[0] & kLowNibble) * kNibbleScale)};
}

void StoreGroup(const uint8_t* bytes, uint16_t colors, size_t bytes_per_color,
                gifpaltype* palette) {
  // The whole table is cleared first, so that a 16-colour group leaves no colours of an earlier
  // palette behind it.
  for (size_t n = 0; n < std::size(palette->color); ++n) palette->color[n] = {0, 0, 0};
  for (size_t n = 0; n < colors; ++n) {
    const uint8_t* at = bytes + n * bytes_per_color;
    palette->color[n] =
        bytes_per_color == kBytesPerColor ? RGBtype{at[0], at[1], at[2]} : ShortColor(at);
  }
  palette->totalcolors = static_cast<int16_t>(colors);
  palette->sorted = 0;
}

// The caller owns the array and must free it with delete[], as the unique_ptr<uint8_t[]> holders
// here do.
uint8_t* NewBytes(size_t size) {
  auto* bytes = new (std::nothrow) uint8_t[size];
  if (bytes == nullptr) FatalError("Can't Allocate Row");
  return bytes;
}

uint64_t RowBytes(uint16_t width, uint8_t bits_per_pixel) {
  // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes. The 64-bit result also
  // keeps the product with the height from overflowing in ReadCEL.
  return (uint64_t{width} * bits_per_pixel + 7) / 8;
}

// The distinct opaque colours of a 32-bit cel, each with its index in order of appearance.
class ColorTable {
 public:
  // The colour's index, added when new; -1 when a new colour would be one too many.
  int Find(uint32_t rgb) {
    size_t slot = Slot(rgb);
    // Linear probing: a colour sits in its own slot or in the next ones after it, wrapping at the
    // end. The search stops because the table never fills. `used_` marks a taken slot, since a key
    // of 0 is black, a colour like the others.
    while (used_[slot]) {
      if (keys_[slot] == rgb) return indices_[slot];
      slot = (slot + 1) % kSlots;
    }
    // Tested only after the search, so that a full table still finds the colours it holds.
    if (count_ == kMaxCelColors) return -1;
    used_[slot] = true;
    keys_[slot] = rgb;
    indices_[slot] = static_cast<uint16_t>(count_);
    return static_cast<int>(count_++);
  }
  [[nodiscard]] unsigned count() const { return count_; }

 private:
  static constexpr size_t kSlots = 1024;  // at most a quarter full
  // The product wraps at 32 bits and the shift keeps its top 10, giving 0 to 1023; kSlots and the
  // shift must change together.
  static size_t Slot(uint32_t rgb) { return (rgb * 2654435761u) >> 22; }
  bool used_[kSlots] = {};
  uint32_t keys_[kSlots] = {};
  uint16_t indices_[kSlots] = {};
  unsigned count_ = 0;
};

// Packs the colour as 0xRRGGBB and drops alpha, so pixels that differ only in alpha share one
// index.
uint32_t TrueColor(const uint8_t* bgra) {
  return uint32_t{bgra[2]} << 16 | uint32_t{bgra[1]} << 8 | bgra[0];
}

// Reads the cel's rows from the stream's position, `decode` turning each into a row of
// colour indices where it stands in `rows`.
template <typename Decode>
bool StoreRows(FILE* in, gifrowstype& rows, size_t row_bytes, Decode decode) {
  std::unique_ptr<uint8_t[]> row(NewBytes(row_bytes));
  for (uint32_t y = 0; y < rows.height; ++y) {
    if (std::fread(row.get(), 1, row_bytes, in) != row_bytes) return false;
    decode(row.get(), rows.row[y]);
  }
  return true;
}

bool ReadIndexedRows(FILE* in, CelFile& cel) {
  const CelHeader& h = cel.header;
  const auto row_bytes = static_cast<size_t>(RowBytes(h.width, h.bits_per_pixel));
  if (h.bits_per_pixel == kEightBitDepth.bits_per_pixel) {
    return StoreRows(in, cel.pixels.rows, row_bytes,
                     [&](const uint8_t* from, uint8_t* to) { std::memcpy(to, from, h.width); });
  }
  // Two pixels a byte, the left one high; an odd row's last low nibble is padding.
  return StoreRows(in, cel.pixels.rows, row_bytes, [&](const uint8_t* from, uint8_t* to) {
    for (size_t x = 0; x < h.width; ++x) {
      const uint8_t pair = from[x / 2];
      // With 0xA3 in the first byte, pixel 0 is 10 and pixel 1 is 3.
      to[x] = x % 2 == 0 ? static_cast<uint8_t>(pair >> 4) : pair & kLowNibble;
    }
  });
}

// A 32-bit cel in two passes over its rows: the first gathers its colours, the second
// stores each pixel's index.
bool ReadTrueColorRows(FILE* in, off_t rows_at, CelFile& cel, std::string& why) {
  const CelHeader& h = cel.header;
  const size_t row_bytes = size_t{h.width} * kTrueColorBytes;
  std::unique_ptr<uint8_t[]> row(NewBytes(row_bytes));
  auto table = std::unique_ptr<ColorTable>(new (std::nothrow) ColorTable);
  if (!table) FatalError("Can't Allocate Row");
  bool transparent = false;
  for (size_t y = 0; y < h.height; ++y) {
    if (std::fread(row.get(), 1, row_bytes, in) != row_bytes) return false;
    for (size_t x = 0; x < h.width; ++x) {
      const uint8_t* bgra = row.get() + x * kTrueColorBytes;
      // The colour under a fully transparent pixel is ignored and takes no place in the table.
      if (bgra[3] == 0) {
        transparent = true;
        continue;
      }
      // Counted for the caller; the pixel itself is then treated as opaque.
      if (bgra[3] != 0xFF) ++cel.partly_transparent;
      if (table->Find(TrueColor(bgra)) < 0) {
        why = "holds more than 256 colours; a GIF holds at most 256";
        return false;
      }
    }
  }
  // Transparency needs an index of its own, which would make 257.
  if (transparent && table->count() == kMaxCelColors) {
    why =
        "holds 256 opaque colours and transparent pixels; a GIF holds at most 256 colours, "
        "the transparent one included";
    return false;
  }
  // With transparent pixels, index 0 is theirs and the table's indices move up by one, so 255
  // opaque colours fill 1 to 255.
  const unsigned first = transparent ? 1 : 0;
  cel.transparent = transparent ? 0 : -1;
  cel.colors.reset(AllocatePalette());
  if (!cel.colors) FatalError("Can't Allocate Palette");
  cel.colors->totalcolors = static_cast<int16_t>(first + table->count());
  // The first pass left the stream at the end of the rows; the second needs them again from the
  // top.
  if (fseeko(in, rows_at, SEEK_SET) != 0) return false;
  RGBtype* colors = cel.colors->color;
  return StoreRows(in, cel.pixels.rows, row_bytes, [&](const uint8_t* from, uint8_t* to) {
    for (size_t x = 0; x < h.width; ++x) {
      const uint8_t* bgra = from + x * kTrueColorBytes;
      if (bgra[3] == 0) {
        to[x] = 0;
        continue;
      }
      // The first pass added these colours, so Find only looks them up here, and the limit above
      // keeps the sum within a byte.
      const auto index =
          static_cast<uint8_t>(first + static_cast<unsigned>(table->Find(TrueColor(bgra))));
      to[x] = index;
      colors[index] = {bgra[2], bgra[1], bgra[0]};
    }
  });
}

}  // namespace

bool ReadKCF(FILE* in, gifpaltype* palette, KissLayout& layout, std::string& why) {
  uint64_t length = 0;
  uint8_t header[kKissHeaderSize];
  size_t got = 0;
  if (!ReadStart(in, length, header, got, why)) return false;
  if (!HasMagic(header, got)) {
    // Without a header: bare groups of 16 colours, the high nibble of every second byte 0.
    if (length == 0 || length % kOldGroupBytes != 0 || got != kOldGroupBytes) {
      why = "is not a KiSS palette file";
      return false;
    }
    for (size_t n = 1; n < kOldGroupBytes; n += kShortColorBytes) {
      if ((header[n] & ~kLowNibble) != 0) {
        why = "is not a KiSS palette file";
        return false;
      }
    }
    StoreGroup(header, kFourBitDepth.colors, kShortColorBytes, palette);
    layout = KissLayout::kOld;
    return true;
  }
  if (got < kKissHeaderSize) {
    why = "is shorter than a KiSS header";
    return false;
  }
  if (header[kKissMarkAt] != kPaletteMark) {
    why = NotKind(header[kKissMarkAt], "a palette file");
    return false;
  }
  const uint8_t bits = header[kKissDepthAt];
  if (bits != kBitsPerColor && bits != kBitsPerShortColor) {
    why = Printed("has %u bits per colour; a palette file has 12 or 24", bits);
    return false;
  }
  const uint16_t colors = GetWord(header + kPaletteColorsAt);
  // This also bounds the read below: 256 colours of 3 bytes exactly fill `group`.
  if (colors != kFourBitDepth.colors && colors != kEightBitDepth.colors) {
    why = Printed("counts %u colours per group; a palette file has 16 or 256", colors);
    return false;
  }
  const uint16_t groups = GetWord(header + kPaletteGroupsAt);
  if (groups == 0) {
    why = "counts no colour group";
    return false;
  }
  const size_t bytes_per_color = bits == kBitsPerColor ? kBytesPerColor : kShortColorBytes;
  // One group of 16 colours at 24 bits takes 32 + 48 = 80 bytes; ten groups of 256 at 12 bits take
  // 32 + 5120 = 5152.
  const uint64_t expected = kKissHeaderSize + uint64_t{groups} * colors * bytes_per_color;
  if (length != expected) {
    why = Printed("is %" PRIu64 " bytes long; its header calls for %" PRIu64, length, expected);
    return false;
  }
  uint8_t group[kEightBitDepth.colors * kBytesPerColor];
  const size_t group_bytes = colors * bytes_per_color;
  // ReadStart stopped right after the header, so this reads the first group; later groups count
  // only towards the length.
  if (std::fread(group, 1, group_bytes, in) != group_bytes) {
    why = "cannot be read";
    return false;
  }
  StoreGroup(group, colors, bytes_per_color, palette);
  layout = KissLayout::kHeader;
  return true;
}

bool ReadCEL(FILE* in, CelFile& cel, std::string& why, TrueColorCel true_color) {
  uint64_t length = 0;
  uint8_t header[kKissHeaderSize];
  size_t got = 0;
  if (!ReadStart(in, length, header, got, why)) return false;
  // Fields are gathered here first, so until the size checks pass only the layout has changed in
  // `cel`.
  CelHeader h;
  size_t rows_at = 0;
  if (HasMagic(header, got)) {
    if (got < kKissHeaderSize) {
      why = "is shorter than a KiSS header";
      return false;
    }
    if (header[kKissMarkAt] != kCelMark) {
      why = NotKind(header[kKissMarkAt], "a cel");
      return false;
    }
    h.bits_per_pixel = header[kKissDepthAt];
    if (h.bits_per_pixel != kFourBitDepth.bits_per_pixel &&
        h.bits_per_pixel != kEightBitDepth.bits_per_pixel &&
        h.bits_per_pixel != kTrueColorBitsPerPixel) {
      why = Printed("has %u bits per pixel; a cel has 4, 8 or 32", h.bits_per_pixel);
      return false;
    }
    h.width = GetWord(header + kCelWidthAt);
    h.height = GetWord(header + kCelHeightAt);
    h.xoff = GetWord(header + kCelXOffsetAt);
    h.yoff = GetWord(header + kCelYOffsetAt);
    rows_at = kKissHeaderSize;
    cel.layout = KissLayout::kHeader;
  } else {
    if (got < kOldCelHeaderSize) {
      why = "is too short for a KiSS cel";
      return false;
    }
    h.bits_per_pixel = kFourBitDepth.bits_per_pixel;
    h.width = GetWord(header);
    h.height = GetWord(header + 2);
    rows_at = kOldCelHeaderSize;
    cel.layout = KissLayout::kOld;
  }
  const uint64_t expected = rows_at + h.height * RowBytes(h.width, h.bits_per_pixel);
  // The old layout has no mark, so its length is the only evidence: a 5 x 2 cel must be 4 + 2 * 3
  // = 10 bytes. Four zero bytes would fit a 0 x 0 cel exactly, hence the tests for 0.
  if (cel.layout == KissLayout::kOld && (length != expected || h.width == 0 || h.height == 0)) {
    why =
        "is not a KiSS cel: it has no KiSS header, and its length does not fit the old "
        "layout";
    return false;
  }
  if (h.width == 0 || h.height == 0) {
    why = Printed("holds no pixels (%u x %u)", h.width, h.height);
    return false;
  }
  if (length != expected) {
    why = Printed("is %" PRIu64 " bytes long; a %u x %u cel of %u bits per pixel takes %" PRIu64,
                  length, h.width, h.height, h.bits_per_pixel, expected);
    return false;
  }
  cel.header = h;
  cel.image.reset(AllocateImage());
  if (!cel.image) FatalError("Can't Allocate Image");
  // What an earlier read left in `cel` is dropped, so one CelFile can be read into again.
  DeallocateRows(&cel.pixels.rows);
  cel.image->xoff = h.xoff;
  cel.image->yoff = h.yoff;
  // Index 0 is the transparent one, unless the 32-bit branches below set -1.
  cel.transparent = 0;
  cel.partly_transparent = 0;
  cel.colors.reset();
  cel.bgra.reset();
  // ReadStart may have read past the start of the rows, which begin at byte 4 in the old layout.
  if (fseeko(in, static_cast<off_t>(rows_at), SEEK_SET) != 0) {
    why = "cannot be read";
    return false;
  }
  if (h.bits_per_pixel == kTrueColorBitsPerPixel && true_color == TrueColorCel::kWhole) {
    // The length was checked against the size, so the bytes asked for are the file's.
    const size_t bytes = size_t{h.width} * h.height * kTrueColorBytes;
    cel.bgra.reset(NewBytes(bytes));
    if (std::fread(cel.bgra.get(), 1, bytes, in) != bytes) {
      why = "cannot be read";
      cel.image.reset();
      cel.bgra.reset();
      return false;
    }
    // Alpha stays in the pixels here, so no index stands for transparency.
    cel.transparent = -1;
    cel.image->transparent = -1;
    return true;
  }
  AllocateRows(&cel.pixels.rows, h.width, h.height);
  // Even 65535 x 65535 pixels, 4294836225, fit in 32 bits.
  cel.pixels.rows.stored = uint32_t{h.width} * h.height;
  const bool read = h.bits_per_pixel == kTrueColorBitsPerPixel
                        ? ReadTrueColorRows(in, static_cast<off_t>(rows_at), cel, why)
                        : ReadIndexedRows(in, cel);
  if (!read) {
    // A reason already given, such as too many colours, is kept; a short read leaves none.
    if (why.empty()) why = "cannot be read";
    cel.image.reset();
    DeallocateRows(&cel.pixels.rows);
    cel.colors.reset();
    return false;
  }
  // Copied only after the rows are read, because ReadTrueColorRows decides the value.
  cel.image->transparent = cel.transparent;
  return true;
}

}  // namespace zoraven
