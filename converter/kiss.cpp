// The KiSS file formats: their headers, the bounding box of a cel, and the readers of the
// palette file and the cel in either layout.
#include "kiss.h"

#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "gifcode.h"

namespace zoraven {
namespace {

void StartHeader(uint8_t mark, uint8_t depth, uint8_t (&header)[kKissHeaderSize]) {
  std::fill(std::begin(header), std::end(header), uint8_t{0});
  std::copy(std::begin(kKissMagic), std::end(kKissMagic), header);
  header[kKissMarkAt] = mark;
  header[kKissDepthAt] = depth;
}

constexpr size_t kOldCelHeaderSize = 4;  // width and height
constexpr size_t kOldGroupBytes = 32;    // 16 colours of two bytes
constexpr size_t kShortColorBytes = 2;
constexpr uint8_t kNibbleScale = 17;  // 0xF becomes 0xFF
constexpr uint8_t kLowNibble = 0x0F;
constexpr size_t kTrueColorBytes = 4;

bool HasMagic(const uint8_t* bytes, size_t size) {
  return size >= sizeof kKissMagic && std::memcmp(bytes, kKissMagic, sizeof kKissMagic) == 0;
}

// The stream's length in bytes; the stream is left at its start.
bool StreamLength(FILE* in, uint64_t& length) {
  if (fseeko(in, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(in);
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
  got = std::fread(header, 1, sizeof header, in);
  return true;
}

template <typename... Args>
std::string Printed(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string NotKind(uint8_t mark, const char* kind) {
  if (mark == kCelMark) return Printed("is a KiSS cel, not %s", kind);
  if (mark == kPaletteMark) return Printed("is a KiSS palette file, not %s", kind);
  return Printed("is a KiSS file of mark 0x%02X, not %s", mark, kind);
}

RGBtype ShortColor(const uint8_t* bytes) {
  return {static_cast<uint8_t>((bytes[0] >> 4) * kNibbleScale),
          static_cast<uint8_t>((bytes[1] & kLowNibble) * kNibbleScale),
          static_cast<uint8_t>((bytes[0] & kLowNibble) * kNibbleScale)};
}

void StoreGroup(const uint8_t* bytes, uint16_t colors, size_t bytes_per_color,
                gifpaltype* palette) {
  for (size_t n = 0; n < std::size(palette->color); ++n) palette->color[n] = {0, 0, 0};
  for (size_t n = 0; n < colors; ++n) {
    const uint8_t* at = bytes + n * bytes_per_color;
    palette->color[n] =
        bytes_per_color == kBytesPerColor ? RGBtype{at[0], at[1], at[2]} : ShortColor(at);
  }
  palette->totalcolors = static_cast<int16_t>(colors);
  palette->sorted = 0;
}

uint8_t* NewBytes(size_t size) {
  auto* bytes = new (std::nothrow) uint8_t[size];
  if (bytes == nullptr) FatalError("Can't Allocate Row");
  return bytes;
}

uint64_t RowBytes(uint16_t width, uint8_t bits_per_pixel) {
  return (uint64_t{width} * bits_per_pixel + 7) / 8;
}

// The distinct opaque colours of a 32-bit cel, each with its index in order of appearance.
class ColorTable {
 public:
  // The colour's index, added when new; -1 when a new colour would be one too many.
  int Find(uint32_t rgb) {
    size_t slot = Slot(rgb);
    while (used_[slot]) {
      if (keys_[slot] == rgb) return indices_[slot];
      slot = (slot + 1) % kSlots;
    }
    if (count_ == kMaxCelColors) return -1;
    used_[slot] = true;
    keys_[slot] = rgb;
    indices_[slot] = static_cast<uint16_t>(count_);
    return static_cast<int>(count_++);
  }
  [[nodiscard]] unsigned count() const { return count_; }

 private:
  static constexpr size_t kSlots = 1024;  // at most a quarter full
  static size_t Slot(uint32_t rgb) { return (rgb * 2654435761u) >> 22; }
  bool used_[kSlots] = {};
  uint32_t keys_[kSlots] = {};
  uint16_t indices_[kSlots] = {};
  unsigned count_ = 0;
};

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
      if (bgra[3] == 0) {
        transparent = true;
        continue;
      }
      if (bgra[3] != 0xFF) ++cel.partly_transparent;
      if (table->Find(TrueColor(bgra)) < 0) {
        why = "holds more than 256 colours; a GIF holds at most 256";
        return false;
      }
    }
  }
  if (transparent && table->count() == kMaxCelColors) {
    why =
        "holds 256 opaque colours and transparent pixels; a GIF holds at most 256 colours, "
        "the transparent one included";
    return false;
  }
  const unsigned first = transparent ? 1 : 0;
  cel.transparent = transparent ? 0 : -1;
  cel.colors.reset(AllocatePalette());
  if (!cel.colors) FatalError("Can't Allocate Palette");
  cel.colors->totalcolors = static_cast<int16_t>(first + table->count());
  if (fseeko(in, rows_at, SEEK_SET) != 0) return false;
  RGBtype* colors = cel.colors->color;
  return StoreRows(in, cel.pixels.rows, row_bytes, [&](const uint8_t* from, uint8_t* to) {
    for (size_t x = 0; x < h.width; ++x) {
      const uint8_t* bgra = from + x * kTrueColorBytes;
      if (bgra[3] == 0) {
        to[x] = 0;
        continue;
      }
      const auto index =
          static_cast<uint8_t>(first + static_cast<unsigned>(table->Find(TrueColor(bgra))));
      to[x] = index;
      colors[index] = {bgra[2], bgra[1], bgra[0]};
    }
  });
}

// A column is mostly colour 0 in a cel drawn on an empty ground, so the rows of a run of
// step 1 are tested 32 bytes at a time, as four words OR'ed, and only the block that holds the
// first (or last) colour is looked at byte by byte.
constexpr uint32_t kScanBytes = 32;

bool AnySet(const uint8_t* bytes) {
  uint64_t words[kScanBytes / sizeof(uint64_t)];
  std::memcpy(words, bytes, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// The same as the loop below for a run of step 1.
void SpanOfRows(const uint8_t* rows, uint32_t count, uint32_t from, uint32_t& top,
                uint32_t& bottom) {
  uint32_t first = 0;
  while (first + kScanBytes <= count && !AnySet(rows + first)) first += kScanBytes;
  while (first < count && rows[first] == 0) ++first;
  if (first == count) return;
  // A colour stands at `first`, so the backward search ends there at the latest.
  uint32_t end = count;
  while (end - first >= kScanBytes && !AnySet(rows + end - kScanBytes)) end -= kScanBytes;
  uint32_t last = end - 1;
  while (rows[last] == 0) --last;
  top = std::min(top, from + first);
  bottom = std::max(bottom, from + last);
}

// Widens [top, bottom] to the rows of `run` in `column` that are not colour 0.
void SpanOfRun(const uint8_t* column, const RowRun& run, uint32_t& top, uint32_t& bottom) {
  if (run.step == 1) {
    SpanOfRows(column + run.first, run.count, run.first, top, bottom);
    return;
  }
  uint32_t first = 0;
  while (first < run.count && column[run.first + size_t{first} * run.step] == 0) ++first;
  if (first == run.count) return;
  uint32_t last = run.count - 1;
  while (column[run.first + size_t{last} * run.step] == 0) --last;
  top = std::min(top, run.first + first * run.step);
  bottom = std::max(bottom, run.first + last * run.step);
}

// The first byte other than 0 in row[from, to), or `to`; eight bytes are tested at a time.
uint32_t FirstSet(const uint8_t* row, uint32_t from, uint32_t to) {
  constexpr uint32_t kWord = sizeof(uint64_t);
  uint32_t at = from;
  for (uint64_t word = 0; at + kWord <= to; at += kWord) {
    std::memcpy(&word, row + at, kWord);
    if (word != 0) break;
  }
  while (at < to && row[at] == 0) ++at;
  return at;
}

// One past the last byte other than 0 in row[from, to), or `from`.
uint32_t EndOfSet(const uint8_t* row, uint32_t from, uint32_t to) {
  constexpr uint32_t kWord = sizeof(uint64_t);
  uint32_t end = to;
  for (uint64_t word = 0; end >= from + kWord; end -= kWord) {
    std::memcpy(&word, row + end - kWord, kWord);
    if (word != 0) break;
  }
  while (end > from && row[end - 1] == 0) --end;
  return end;
}

// Where the first and the last byte other than 0 of a row stand; false when it has none.
bool SpanOfRow(const uint8_t* row, uint32_t length, uint32_t& first, uint32_t& last) {
  first = FirstSet(row, 0, length);
  if (first == length) return false;
  last = EndOfSet(row, first, length) - 1;
  return true;
}

// Where row y comes in the order the data fill the rows: pass after pass when interlaced.
uint32_t DataOrderOf(uint32_t y, uint32_t height, bool interlace) {
  if (!interlace) return y;
  uint32_t before = 0;
  for (const gifpasstype& pass : GIFInterlacePasses) {
    if (y >= pass.first_row && (y - pass.first_row) % pass.step == 0) {
      return before + (y - pass.first_row) / pass.step;
    }
    if (height > pass.first_row) before += (height - pass.first_row + pass.step - 1u) / pass.step;
  }
  return before;  // every row is in one of the passes
}

}  // namespace

void EncodeCelHeader(const CelHeader& cel, uint8_t (&header)[kKissHeaderSize]) {
  StartHeader(kCelMark, cel.bits_per_pixel, header);
  PutWord(header + kCelWidthAt, cel.width);
  PutWord(header + kCelHeightAt, cel.height);
  PutWord(header + kCelXOffsetAt, cel.xoff);
  PutWord(header + kCelYOffsetAt, cel.yoff);
}

void EncodePaletteHeader(uint16_t colors, uint8_t (&header)[kKissHeaderSize]) {
  StartHeader(kPaletteMark, kBitsPerColor, header);
  PutWord(header + kPaletteColorsAt, colors);
  PutWord(header + kPaletteGroupsAt, kGroupCount);
}

// The rows that the first `stored` pixels fill, in the order the data fill an image.
StoredRows RowsReached(const gifimgtype* image, uint32_t stored) {
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  StoredRows rows;
  if (stored >= uint64_t{width} * height) {
    rows.full[rows.runs++] = {0, 1, height};
    return rows;
  }
  uint32_t whole_rows = stored / width;
  rows.partial = stored % width;
  if (!image->interlace) {
    rows.full[rows.runs++] = {0, 1, whole_rows};
    rows.partial_row = whole_rows;
    return rows;
  }
  for (const gifpasstype& pass : GIFInterlacePasses) {
    if (pass.first_row >= height) continue;
    const uint32_t in_pass = (height - 1 - pass.first_row) / pass.step + 1;
    const uint32_t count = std::min(whole_rows, in_pass);
    rows.full[rows.runs++] = {pass.first_row, pass.step, count};
    if (count < in_pass) {
      rows.partial_row = pass.first_row + count * pass.step;
      break;
    }
    whole_rows -= count;
  }
  return rows;
}

bool FindBoundingBox(const gifimgtype* image, BoundingBox& box) {
  return FindBoundingBox(image, UINT32_MAX, box);
}

bool FindBoundingBox(const gifimgtype* image, uint32_t stored, BoundingBox& box) {
  if (image->pixels == nullptr || image->width == 0 || image->height == 0) return false;
  const StoredRows reached = RowsReached(image, stored);
  bool found = false;
  for (uint32_t x = 0; x < image->width; ++x) {
    const uint8_t* column = image->pixels[x];
    uint32_t top = UINT32_MAX;
    uint32_t bottom = 0;
    for (int i = 0; i < reached.runs; ++i) SpanOfRun(column, reached.full[i], top, bottom);
    if (x < reached.partial) SpanOfRun(column, {reached.partial_row, 1, 1}, top, bottom);
    if (top == UINT32_MAX) continue;
    if (!found) {
      box = {static_cast<uint16_t>(x), static_cast<uint16_t>(top), static_cast<uint16_t>(x),
             static_cast<uint16_t>(bottom)};
      found = true;
      continue;
    }
    box.hix = static_cast<uint16_t>(x);
    if (top < box.lowy) box.lowy = static_cast<uint16_t>(top);
    if (bottom > box.hiy) box.hiy = static_cast<uint16_t>(bottom);
  }
  return found;
}

bool FindBoundingBox(const gifrowstype& rows, BoundingBox& box) {
  if (rows.block == nullptr || rows.width == 0 || rows.row == nullptr) return false;
  const uint32_t width = rows.width;
  const uint64_t stored = std::min<uint64_t>(rows.stored, uint64_t{width} * rows.height);
  // The pixels of row y that the data stored: its first ones, or none.
  const auto stored_in = [&](uint32_t y) -> uint32_t {
    const uint64_t start = uint64_t{DataOrderOf(y, rows.height, rows.interlace != 0)} * width;
    return start >= stored ? 0 : static_cast<uint32_t>(std::min<uint64_t>(width, stored - start));
  };
  // The first and the last row holding a colour bound the box above and below. The rows
  // between them can only widen it, so only their bytes outside it are looked at, and none
  // once it is as wide as the image: a picture that reaches both sides costs two rows.
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t top = 0;
  while (top < rows.height && !SpanOfRow(rows.row[top], stored_in(top), first, last)) ++top;
  if (top == rows.height) return false;
  uint32_t left = first;
  uint32_t right = last;
  uint32_t bottom = top;
  for (uint32_t y = rows.height - 1; y > top; --y) {
    if (SpanOfRow(rows.row[y], stored_in(y), first, last)) {
      bottom = y;
      left = std::min(left, first);
      right = std::max(right, last);
      break;
    }
  }
  for (uint32_t y = top + 1; y < bottom && (left > 0 || right + 1 < width); ++y) {
    const uint8_t* row = rows.row[y];
    const uint32_t length = stored_in(y);
    const uint32_t before_box = std::min(left, length);
    const uint32_t found = FirstSet(row, 0, before_box);
    if (found < before_box) left = found;
    if (length > right + 1) {
      const uint32_t end = EndOfSet(row, right + 1, length);
      if (end > right + 1) right = end - 1;
    }
  }
  box = {static_cast<uint16_t>(left), static_cast<uint16_t>(top), static_cast<uint16_t>(right),
         static_cast<uint16_t>(bottom)};
  return true;
}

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
  const uint64_t expected = kKissHeaderSize + uint64_t{groups} * colors * bytes_per_color;
  if (length != expected) {
    why = Printed("is %" PRIu64 " bytes long; its header calls for %" PRIu64, length, expected);
    return false;
  }
  uint8_t group[kEightBitDepth.colors * kBytesPerColor];
  const size_t group_bytes = colors * bytes_per_color;
  if (std::fread(group, 1, group_bytes, in) != group_bytes) {
    why = "cannot be read";
    return false;
  }
  StoreGroup(group, colors, bytes_per_color, palette);
  layout = KissLayout::kHeader;
  return true;
}

bool ReadCEL(FILE* in, CelFile& cel, std::string& why) {
  uint64_t length = 0;
  uint8_t header[kKissHeaderSize];
  size_t got = 0;
  if (!ReadStart(in, length, header, got, why)) return false;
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
  DeallocateRows(&cel.pixels.rows);
  AllocateRows(&cel.pixels.rows, h.width, h.height);
  cel.pixels.rows.stored = uint32_t{h.width} * h.height;
  cel.image->xoff = h.xoff;
  cel.image->yoff = h.yoff;
  cel.transparent = 0;
  cel.partly_transparent = 0;
  cel.colors.reset();
  if (fseeko(in, static_cast<off_t>(rows_at), SEEK_SET) != 0) {
    why = "cannot be read";
    return false;
  }
  const bool read = h.bits_per_pixel == kTrueColorBitsPerPixel
                        ? ReadTrueColorRows(in, static_cast<off_t>(rows_at), cel, why)
                        : ReadIndexedRows(in, cel);
  if (!read) {
    if (why.empty()) why = "cannot be read";
    cel.image.reset();
    DeallocateRows(&cel.pixels.rows);
    cel.colors.reset();
    return false;
  }
  cel.image->transparent = cel.transparent;
  return true;
}

}  // namespace zoraven
