// A rebuilt set's palette file: the old entries where they were, new colours in the free ones.
#include "stable_palette.h"

#include <algorithm>

#include "kiss.h"

namespace zoraven {
namespace {

bool IsBlack(const RGBtype& color) {
  return color.red == 0 && color.green == 0 && color.blue == 0;
}

bool Same(const RGBtype& a, const RGBtype& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace

StablePalette::StablePalette(const gifpaltype& file) {
  file_count_ =
      file.totalcolors <= kFourBitDepth.colors ? kFourBitDepth.colors : kEightBitDepth.colors;
  padding_ = file_count_;
  while (padding_ > 1 && IsBlack(file.color[padding_ - 1])) --padding_;
  for (size_t n = 0; n < file_count_; ++n) {
    colors_[n] = file.color[n];
    kept_[n] = n < padding_;
  }
}

void StablePalette::KeepUsed(const std::vector<bool>& used) {
  for (size_t n = padding_; n < file_count_ && n < used.size(); ++n) kept_[n] = kept_[n] || used[n];
}

void StablePalette::KeepAll() {
  std::fill(kept_, kept_ + file_count_, true);
}

int StablePalette::Take(const RGBtype& color) {
  for (size_t n = 1; n < kEntries; ++n) {
    if (kept_[n] && Same(colors_[n], color)) return static_cast<int>(n);
  }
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
  for (size_t n = 0; n < kEntries; ++n) palette.color[n] = kept_[n] ? colors_[n] : RGBtype{0, 0, 0};
  // Colour 0 is the file's, whatever it holds.
  palette.color[0] = colors_[0];
}

}  // namespace zoraven
