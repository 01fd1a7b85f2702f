// A rebuilt set's palette file: the old entries where they were, new colours in the free ones.
#include "stable_palette.h"

#include <algorithm>
#include <cstdio>

#include "holders.h"
#include "input_file.h"
#include "kiss.h"
#include "kiss_reader.h"

namespace zoraven {
namespace {

// Extends an existing palette file without moving the entries already in use, so that indices
// drawn against it stay valid. Read or Start sets the state, KeepUsed or KeepAll reserves further
// entries, Take hands out indices for colours, and Fill and Write give the result as a record or a
// file. Two marks drive this: kept_ for entries that cannot be given away, and was_kept_ for those
// held before Take, which tells Write where the file's other groups still supply the colour.
constexpr size_t kOldGroupBytes = 32;  // 16 colours of two bytes, the layout without a header
constexpr size_t kShortColorBytes = 2;
constexpr uint8_t kNibbleScale = 17;  // 0xF becomes 0xFF

bool IsBlack(const RGBtype& color) {
  return color.red == 0 && color.green == 0 && color.blue == 0;
}

bool Same(const RGBtype& a, const RGBtype& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// A colour of a group: red, green and blue a byte each, or a 12-bit colour of two bytes (red
// and blue nibbles, then the green nibble).
RGBtype GroupColor(const uint8_t* at, size_t bytes_per_color) {
  if (bytes_per_color != kShortColorBytes) return {at[0], at[1], at[2]};
  // Bytes 0xA3 0x05 give red 10 * 17 = 170, green 5 * 17 = 85 and blue 3 * 17 = 51.
  return {static_cast<uint8_t>((at[0] >> 4) * kNibbleScale),
          static_cast<uint8_t>((at[1] & 0x0F) * kNibbleScale),
          static_cast<uint8_t>((at[0] & 0x0F) * kNibbleScale)};
}

}  // namespace

bool StablePalette::Read(const std::string& name, std::string& why) {
  const File in(OpenRegularFile(name, why));
  if (!in) return false;
  PaletteHolder first(AllocatePalette());
  if (!first) FatalError("Can't Allocate Palette");
  KissLayout layout{};
  if (!ReadKCF(in.get(), first.get(), layout, why)) return false;
  file_count_ =
      first->totalcolors <= kFourBitDepth.colors ? kFourBitDepth.colors : kEightBitDepth.colors;
  // Trailing black entries count as free padding. If the last colour that is not black is entry 9
  // of 16, padding_ becomes 10 and entries 10 to 15 are free, while black among the earlier ones
  // stays kept. The scan stops at 1, so colour 0 is never given up.
  padding_ = file_count_;
  while (padding_ > 1 && IsBlack(first->color[padding_ - 1])) --padding_;
  for (size_t n = 0; n < file_count_; ++n) {
    colors_[n] = first->color[n];
    kept_[n] = n < padding_;
    was_kept_[n] = kept_[n];
  }
  // The reader checked the file's length against its groups, and the stream stands after
  // the first: the others follow it, each as long.
  const long at = std::ftell(in.get());
  const size_t group_bytes =
      layout == KissLayout::kOld ? kOldGroupBytes : static_cast<size_t>(at) - kKissHeaderSize;
  // The group's length tells the colour size: 768 bytes for 256 colours is three each, 512 is two.
  const size_t per_color = group_bytes / file_count_;
  std::vector<uint8_t> group(group_bytes);
  while (at >= 0 && std::fread(group.data(), 1, group_bytes, in.get()) == group_bytes) {
    std::vector<RGBtype>& colors = others_.emplace_back(file_count_);
    for (size_t n = 0; n < file_count_; ++n)
      colors[n] = GroupColor(&group[n * per_color], per_color);
  }
  return true;
}

void StablePalette::KeepUsed(const std::vector<bool>& used) {
  // A black entry in the padding may be one that pixels really use, so it is reserved here. This
  // has to come before Take, because copying kept_ would otherwise mark a newly taken entry as the
  // file's own.
  for (size_t n = padding_; n < file_count_ && n < used.size(); ++n) {
    kept_[n] = kept_[n] || used[n];
    was_kept_[n] = kept_[n];
  }
}

void StablePalette::KeepAll() {
  // Only entries below file_count_ are marked, so a 16-colour file can still grow past its end.
  std::fill(kept_, kept_ + file_count_, true);
  std::fill(was_kept_, was_kept_ + file_count_, true);
}

void StablePalette::Start(const RGBtype& background) {
  *this = StablePalette();
  file_count_ = kFourBitDepth.colors;
  padding_ = 1;
  colors_[0] = background;
  kept_[0] = true;
  was_kept_[0] = true;
}

size_t StablePalette::NewEntries(const std::vector<RGBtype>& colors) const {
  return static_cast<size_t>(std::count_if(colors.begin(), colors.end(), [&](const RGBtype& color) {
    // The search starts at 1 because entry 0 is the transparent one: a visible colour equal to it
    // still needs an entry. A colour listed twice in `colors` is counted twice.
    for (size_t n = 1; n < kEntries; ++n) {
      if (kept_[n] && Same(colors_[n], color)) return false;
    }
    return true;
  }));
}

int StablePalette::Take(const RGBtype& color) {
  for (size_t n = 1; n < kEntries; ++n) {
    if (kept_[n] && Same(colors_[n], color)) return static_cast<int>(n);
  }
  // No kept entry matches, so the lowest free one is taken. With all 16 entries of a small file
  // kept, the next colour gets 16, which sets grown_ and makes Count report 256. The result is -1
  // when nothing is free.
  for (size_t n = 1; n < kEntries; ++n) {
    if (kept_[n]) continue;
    kept_[n] = true;
    colors_[n] = color;
    grown_ = grown_ || n >= file_count_;
    return static_cast<int>(n);
  }
  return -1;
}

size_t StablePalette::Free() const {
  return static_cast<size_t>(std::count(kept_ + 1, kept_ + kEntries, false));
}

uint16_t StablePalette::Count() const {
  return grown_ ? kEightBitDepth.colors : file_count_;
}

void StablePalette::Fill(gifpaltype& palette) const {
  palette.totalcolors = static_cast<int16_t>(Count());
  // Free entries go out black, so trailing ones are seen as padding again when the file is next
  // read.
  for (size_t n = 0; n < kEntries; ++n) palette.color[n] = kept_[n] ? colors_[n] : RGBtype{0, 0, 0};
  // Colour 0 is the file's, whatever it holds.
  palette.color[0] = colors_[0];
}

void StablePalette::Write(FILE* out) const {
  const uint16_t count = Count();
  uint8_t header[kKissHeaderSize];
  EncodePaletteHeader(count, header);
  PutWord(header + kPaletteGroupsAt, static_cast<uint16_t>(others_.size() + 1));
  std::fwrite(header, 1, sizeof header, out);
  std::vector<uint8_t> bytes(size_t{count} * kBytesPerColor);
  for (size_t group = 0; group <= others_.size(); ++group) {
    for (size_t n = 0; n < count; ++n) {
      RGBtype color = kept_[n] || n == 0 ? colors_[n] : RGBtype{0, 0, 0};
      // Entries held from the file keep each group's own colour; one filled by Take has none there
      // and gets the same new colour in every group. The was_kept_ test also keeps the index
      // inside the group, which holds only file_count_ colours even when count has grown to 256.
      if (group > 0 && was_kept_[n]) color = others_[group - 1][n];
      bytes[n * kBytesPerColor] = color.red;
      bytes[n * kBytesPerColor + 1] = color.green;
      bytes[n * kBytesPerColor + 2] = color.blue;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  }
}

size_t FewestNewEntries(const std::vector<StablePalette>& files,
                        const std::vector<RGBtype>& colors) {
  size_t best = SIZE_MAX;
  size_t fewest = SIZE_MAX;
  for (size_t file = 0; file < files.size(); ++file) {
    const size_t added = files[file].NewEntries(colors);
    // A file without room is passed over however few it needs, and a tie keeps the earlier file:
    // needs of 5, 3 and 3 choose index 1. SIZE_MAX comes back when none has room.
    if (added > files[file].Free() || added >= fewest) continue;
    best = file;
    fewest = added;
  }
  return best;
}

}  // namespace zoraven
