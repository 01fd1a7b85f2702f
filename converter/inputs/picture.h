// A picture read from a GIF image or a PNG: its colour indices in rows, their colours, which
// of them show as transparent, a true-colour PNG's red, green, blue and alpha, and its place
// on its screen. The single-file run and the set builder both take pictures from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agif.h"
#include "holders.h"

namespace zoraven {

constexpr unsigned kMaxPictureColors = 256;

// A picture's pixels as rows: those the library read (ReadImageRows), or rows of the
// picture's own, row after row. Released with the holder; moved, never copied.
class PictureRows {
 public:
  PictureRows() = default;
  PictureRows(PictureRows&& other) noexcept;
  PictureRows& operator=(PictureRows&& other) noexcept;
  PictureRows(const PictureRows&) = delete;
  PictureRows& operator=(const PictureRows&) = delete;
  ~PictureRows() { Release(); }

  // Takes over rows that ReadImageRows filled.
  void Take(gifrowstype& read);
  // Zeroed rows of width x height, row after row, every pixel counted as stored; the heap
  // running out ends the process.
  void Allocate(uint16_t width, uint16_t height);

  gifrowstype& get() { return rows_; }
  [[nodiscard]] const gifrowstype& get() const { return rows_; }

 private:
  void Release();

  gifrowstype rows_{};
  bool own_ = false;  // the block and the row table are this holder's, not the library's
};

constexpr size_t kRGBABytes = 4;  // red, green, blue and alpha
constexpr uint8_t kOpaqueAlpha = 0xFF;

// A true-colour picture's pixels: red, green, blue and alpha a byte each, row after row.
// Released with the holder; moved, never copied.
class PictureRGBA {
 public:
  PictureRGBA() = default;
  PictureRGBA(PictureRGBA&& other) noexcept;
  PictureRGBA& operator=(PictureRGBA&& other) noexcept;
  PictureRGBA(const PictureRGBA&) = delete;
  PictureRGBA& operator=(const PictureRGBA&) = delete;
  ~PictureRGBA() { Release(); }

  // Zeroed pixels (alpha 0) of width x height; the heap running out ends the process.
  void Allocate(uint16_t width, uint16_t height);
  void Release();

  [[nodiscard]] bool empty() const { return block_ == nullptr; }
  [[nodiscard]] uint16_t width() const { return width_; }
  [[nodiscard]] uint16_t height() const { return height_; }
  uint8_t* row(uint32_t y) { return block_ + size_t{y} * width_ * kRGBABytes; }
  [[nodiscard]] const uint8_t* row(uint32_t y) const {
    return block_ + size_t{y} * width_ * kRGBABytes;
  }

 private:
  uint8_t* block_ = nullptr;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
};

// How a palette cel shows soft pixels (alpha between 0 and opaque): those of alpha at least
// `threshold` are visible, the others transparent; with `matte`, a visible soft pixel's
// colour is first blended over `matte_color`.
struct AlphaCut {
  static constexpr uint8_t kDefaultThreshold = 128;
  uint8_t threshold = kDefaultThreshold;
  bool matte = false;
  RGBtype matte_color{};
};

// Pixels this close to opaque (alpha 248 and above) count as opaque.
constexpr uint8_t kNearlyOpaque = 248;

// A picture's soft pixels (alpha 1 to 247) and what the cut made of them.
struct SoftPixels {
  uint64_t cut = 0;      // below the threshold: transparent
  uint64_t visible = 0;  // at or above it: shown, blended over the matte when there is one
  [[nodiscard]] uint64_t total() const { return cut + visible; }
};

// What indexing a true-colour picture's pixels under a cut gave: see ApplyAlphaCut (alpha.h).
struct RGBAIndexing {
  bool made = false;
  bool any_cut = false;  // every pixel opaque: the same under every cut
  AlphaCut cut;
  PictureRows pixels;  // none past 256 colours
  RGBtype colors[256] = {};
  uint16_t color_count = 0;
  bool transparent = false;  // colour 0 is the transparent one
  uint32_t distinct = 0;
  uint64_t partly_transparent = 0;
  SoftPixels soft;
};

// Every colour of an indexed picture opaque.
constexpr std::array<uint8_t, kMaxPictureColors> OpaqueAlphas() {
  std::array<uint8_t, kMaxPictureColors> alpha{};
  alpha.fill(kOpaqueAlpha);
  return alpha;
}

struct Picture {
  std::string name;  // the file it came from, for messages
  uint16_t screen_width = 0;
  uint16_t screen_height = 0;
  uint16_t x = 0;  // place on the screen
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  PictureRows pixels;  // width x height; row[y] is row y
  RGBtype colors[kMaxPictureColors] = {};
  uint16_t color_count = 0;  // entries of `colors` in use (0: the GIF has no colour table)
  int16_t transparent = -1;  // the colour marked transparent, -1 for none
  bool clear[kMaxPictureColors] = {};  // every index that shows as transparent
  uint64_t partly_transparent = 0;     // pixels of alpha 1 to 254, shown opaque
  uint32_t distinct = 0;               // a true-colour picture's colours, counted past 256
  // A GIF image's timing: its graphic control values, when it has them, and the looping
  // extension's count as met up to it (-1: none).
  bool timed = false;
  uint16_t delay = 0;  // hundredths of a second
  uint8_t disposal = 0;
  int32_t loop = -1;
  // A PNG's offset in pixels (its oFFs chunk), which gives it a place in a set.
  bool has_offset = false;
  int32_t offset_x = 0;
  int32_t offset_y = 0;
  // A grey or true-colour PNG's pixels; empty for an indexed picture (a GIF's image, an
  // indexed PNG). Such a picture has indices too (`pixels`, `colors`) only when its colours,
  // cut at the alpha threshold, fit 256: see ApplyAlphaCut (alpha.h).
  PictureRGBA rgba;
  // Every RGBA pixel is opaque grey, its red, green and blue alike (a grey PNG without a
  // transparency chunk): its colours are among its 256 levels.
  bool opaque_grey = false;
  // The indices made under the default cut as a PNG's rows came, which the first ApplyAlphaCut
  // takes when its cut gives the same.
  RGBAIndexing early;
  // An indexed picture's alpha for each colour (an indexed PNG's transparency chunk).
  std::array<uint8_t, kMaxPictureColors> alpha = OpaqueAlphas();
  SoftPixels soft;  // what the alpha cut made of the soft pixels

  // The picture has colour indices: every indexed picture, and a true-colour one whose
  // colours fit a cel's palette.
  [[nodiscard]] bool HasIndices() const { return rgba.empty() || pixels.get().block != nullptr; }
  [[nodiscard]] bool IsTrueColor() const { return !rgba.empty(); }
};

// True when a picture of width x height holds more than `max_pixels` (0: no limit).
bool OverPixelLimit(uint32_t width, uint32_t height, uint64_t max_pixels);

// Prints the console line that refuses the picture `name` of width x height pixels, past
// `max_pixels`, and names the option that sets the limit.
void RefuseOverPixelLimit(const std::string& name, uint32_t width, uint32_t height,
                          uint64_t max_pixels);

// The picture's record as the library's image, at its place, with its colours as a palette
// of its own in `palette`, and no matrix: its pixels are its rows. The heap running out ends
// the process.
ImageHolder RecordOfPicture(const Picture& picture, PaletteHolder& palette);

}  // namespace zoraven
