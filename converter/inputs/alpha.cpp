// Soft edges and true colour: the alpha threshold and the matte applied to a picture for a
// palette cel, a true-colour picture's colours indexed in the order of first use, and an
// indexed picture's pixels made red, green, blue and alpha for a 32-bit cel.
#include "alpha.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "agif.h"

namespace zoraven {
namespace {

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using Bytes = std::unique_ptr<uint8_t[], FreeBytes>;

// The distinct colours of a true-colour picture in the order of first use, up to 256.
class ColorTable {
 public:
  // The index of the key, added when new; -1 once the table is full.
  int Find(uint32_t key) {
    size_t slot = Hash(key);
    while (keys_[slot] != 0) {
      if (keys_[slot] == (key | kUsed)) return indices_[slot];
      slot = (slot + 1) % kSlots;
    }
    if (count_ == kMaxPictureColors) return -1;
    keys_[slot] = key | kUsed;
    indices_[slot] = static_cast<uint16_t>(count_);
    keys_in_order_[count_] = key;
    return static_cast<int>(count_++);
  }
  [[nodiscard]] uint32_t Key(size_t index) const { return keys_in_order_[index]; }
  [[nodiscard]] size_t Count() const { return count_; }

 private:
  static constexpr uint32_t kUsed = 1u << 25;  // above every key
  static constexpr size_t kSlots = 1024;
  static size_t Hash(uint32_t key) { return (key * 2654435761u) >> 22; }
  uint32_t keys_[kSlots] = {};
  uint16_t indices_[kSlots] = {};
  uint32_t keys_in_order_[kMaxPictureColors] = {};
  size_t count_ = 0;
};

// Counts the distinct colours once a picture has more than 256: a bit for each of the 2^24.
class ColorCount {
 public:
  void Add(uint32_t rgb) {
    if (!bits_) {
      bits_.reset(static_cast<uint8_t*>(std::calloc(kBytes, 1)));
      if (!bits_) FatalError("Can't Allocate Colour Count");
    }
    uint8_t& byte = bits_[rgb >> 3];
    const auto bit = static_cast<uint8_t>(1u << (rgb & 7));
    if ((byte & bit) == 0) ++count_;
    byte |= bit;
  }
  [[nodiscard]] uint32_t Count() const { return count_; }

 private:
  static constexpr size_t kBytes = (size_t{1} << 24) / 8;
  Bytes bits_;
  uint32_t count_ = 0;
};

constexpr bool IsSoft(uint8_t alpha) {
  return alpha != 0 && alpha < kNearlyOpaque;
}

constexpr uint32_t KeyOf(const RGBtype& color) {
  return (uint32_t{color.red} << 16) | (uint32_t{color.green} << 8) | color.blue;
}

constexpr RGBtype ColorOfKey(uint32_t key) {
  return {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
          static_cast<uint8_t>(key)};
}

// The indexed picture's counts of pixels per index.
void CountIndices(const Picture& picture, uint64_t (&counts)[kMaxPictureColors]) {
  const gifrowstype& rows = picture.pixels.get();
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = rows.row[y];
    for (uint32_t x = 0; x < picture.width; ++x) ++counts[row[x]];
  }
}

void CutIndexed(Picture& picture, const AlphaCut& cut) {
  if (!std::any_of(picture.alpha.begin(), picture.alpha.end(), IsSoft)) return;
  uint64_t counts[kMaxPictureColors] = {};
  CountIndices(picture, counts);
  for (size_t n = 0; n < kMaxPictureColors; ++n) {
    const uint8_t alpha = picture.alpha[n];
    if (!IsSoft(alpha) || picture.clear[n]) continue;
    if (alpha < cut.threshold) {
      picture.clear[n] = true;
      picture.soft.cut += counts[n];
      continue;
    }
    picture.soft.visible += counts[n];
    if (cut.matte && n < picture.color_count) {
      const RGBtype& color = picture.colors[n];
      const uint8_t rgb[3] = {color.red, color.green, color.blue};
      picture.colors[n] = BlendOver(rgb, alpha, cut.matte_color);
    }
  }
}

// The colour indices of the pixels met so far, keyed by their four bytes as they stand, so
// that a pixel of a known value skips the cut and the colour table: a picture of up to 256
// colours has few such values. Past half its slots it takes no more, and the pixels of other
// values go the long way.
class ValueCache {
 public:
  // The index of `value`, or -1 when it is not held.
  [[nodiscard]] int Find(uint32_t value) const {
    for (size_t slot = Hash(value);; slot = (slot + 1) & (kSlots - 1)) {
      const uint16_t held = indices_[slot];
      if (held == 0) return -1;
      if (values_[slot] == value) return held - 1;
    }
  }
  void Add(uint32_t value, int index) {
    if (count_ == kSlots / 2) return;
    size_t slot = Hash(value);
    while (indices_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    values_[slot] = value;
    indices_[slot] = static_cast<uint16_t>(index + 1);
    ++count_;
  }

 private:
  static constexpr size_t kSlots = 4096;
  static size_t Hash(uint32_t value) { return (value * 2654435761u) >> 20; }
  uint32_t values_[kSlots] = {};
  uint16_t indices_[kSlots] = {};  // the index plus one; 0 for a free slot
  size_t count_ = 0;
};

void IndexRGBA(Picture& picture, const AlphaCut& cut) {
  // Every transparent pixel, whatever its colour, is one colour: a key above every RGB.
  constexpr uint32_t kTransparentKey = 1u << 24;
  picture.pixels.Allocate(picture.width, picture.height);
  uint8_t* indices = picture.pixels.get().block;
  ColorTable table;
  ColorCount overflow;
  bool full = false;
  bool transparent = false;
  RGBtype transparent_color{};
  const size_t pixels = size_t{picture.width} * picture.height;
  const uint8_t* rgba = picture.rgba.row(0);
  // The key under which the pixel's colour is indexed, with its soft pixels counted.
  const auto key_of = [&](const uint8_t* pixel) {
    const uint8_t alpha = pixel[3];
    if (alpha == kOpaqueAlpha) return KeyOf({pixel[0], pixel[1], pixel[2]});
    if (alpha != 0) ++picture.partly_transparent;
    RGBtype shown{};
    if (ShownInPalette(pixel, cut, shown)) {
      if (IsSoft(alpha)) ++picture.soft.visible;
      return KeyOf(shown);
    }
    if (alpha != 0) ++picture.soft.cut;
    if (!transparent) transparent_color = {pixel[0], pixel[1], pixel[2]};
    transparent = true;
    return kTransparentKey;
  };
  // While the colours fit, a pixel of a value met before takes its index from the cache; its
  // soft pixels are counted all the same.
  ValueCache cache;
  size_t i = 0;
  for (; i < pixels; ++i) {
    const uint8_t* pixel = rgba + i * kRGBABytes;
    uint32_t value = 0;
    std::memcpy(&value, pixel, sizeof value);
    int index = cache.Find(value);
    if (index >= 0) {
      if (pixel[3] != kOpaqueAlpha) key_of(pixel);
    } else {
      RGBtype shown{};
      const uint32_t key = ShownInPalette(pixel, cut, shown) ? KeyOf(shown) : kTransparentKey;
      index = table.Find(key);
      if (index < 0) break;  // the long way counts this pixel
      cache.Add(value, index);
      key_of(pixel);
    }
    indices[i] = static_cast<uint8_t>(index);
  }
  // Past 256 colours: the distinct ones counted.
  for (; i < pixels; ++i) {
    const uint32_t key = key_of(rgba + i * kRGBABytes);
    if (!full) {
      const int index = table.Find(key);
      if (index >= 0) {
        indices[i] = static_cast<uint8_t>(index);
        continue;
      }
      full = true;
      for (size_t n = 0; n < table.Count(); ++n) {
        if (table.Key(n) != kTransparentKey) overflow.Add(table.Key(n));
      }
    }
    if (key != kTransparentKey) overflow.Add(key);
  }
  if (full) {
    picture.distinct = overflow.Count() + (transparent ? 1 : 0);
    { const PictureRows released(std::move(picture.pixels)); }
    return;
  }
  // The pixels met their colours row after row: the transparent colour moves to the front.
  const int at = transparent ? table.Find(kTransparentKey) : -1;
  if (at > 0) {
    uint8_t order[kMaxPictureColors] = {};
    for (size_t n = 0; n < table.Count(); ++n) {
      order[n] = static_cast<uint8_t>(static_cast<int>(n) < at ? n + 1 : n);
    }
    order[at] = 0;
    for (size_t i = 0; i < pixels; ++i) indices[i] = order[indices[i]];
  }
  picture.color_count = static_cast<uint16_t>(table.Count());
  picture.distinct = static_cast<uint32_t>(table.Count());
  size_t next = transparent ? 1 : 0;
  for (size_t n = 0; n < table.Count(); ++n) {
    const uint32_t key = table.Key(n);
    if (key == kTransparentKey) continue;
    picture.colors[next++] = ColorOfKey(key);
  }
  if (transparent) {
    picture.colors[0] = transparent_color;
    picture.transparent = 0;
    picture.clear[0] = true;
  }
}

}  // namespace

bool ShownInPalette(const uint8_t* rgba, const AlphaCut& cut, RGBtype& color) {
  const uint8_t alpha = rgba[3];
  if (alpha < cut.threshold) return false;
  color = cut.matte && IsSoft(alpha) ? BlendOver(rgba, alpha, cut.matte_color)
                                     : RGBtype{rgba[0], rgba[1], rgba[2]};
  return true;
}

RGBtype BlendOver(const uint8_t* rgb, uint8_t alpha, const RGBtype& matte) {
  const auto mix = [alpha](uint8_t over, uint8_t under) {
    return static_cast<uint8_t>((unsigned{over} * alpha + unsigned{under} * (255u - alpha) + 127u) /
                                255u);
  };
  return {mix(rgb[0], matte.red), mix(rgb[1], matte.green), mix(rgb[2], matte.blue)};
}

void ApplyAlphaCut(Picture& picture, const AlphaCut& cut) {
  picture.soft = SoftPixels{};
  if (picture.IsTrueColor()) {
    picture.partly_transparent = 0;
    IndexRGBA(picture, cut);
  } else if (picture.HasIndices()) {
    CutIndexed(picture, cut);
  }
}

uint64_t SoftPixelCount(const Picture& picture) {
  uint64_t soft = 0;
  if (picture.IsTrueColor()) {
    const size_t pixels = size_t{picture.width} * picture.height;
    const uint8_t* rgba = picture.rgba.row(0);
    for (size_t i = 0; i < pixels; ++i) soft += IsSoft(rgba[i * kRGBABytes + 3]) ? 1 : 0;
    return soft;
  }
  if (!picture.HasIndices() || !std::any_of(picture.alpha.begin(), picture.alpha.end(), IsSoft)) {
    return 0;
  }
  uint64_t counts[kMaxPictureColors] = {};
  CountIndices(picture, counts);
  for (size_t n = 0; n < kMaxPictureColors; ++n) {
    if (IsSoft(picture.alpha[n])) soft += counts[n];
  }
  return soft;
}

bool IndexForPalette(Picture& picture, const AlphaCut& cut, const char* hint) {
  ApplyAlphaCut(picture, cut);
  if (picture.HasIndices()) return true;
  RefuseTooManyColors(picture, hint);
  return false;
}

void RefuseTooManyColors(const Picture& picture, const char* hint) {
  std::printf("%s holds %u colours, more than the 256 that a cel's palette holds; %s\n",
              picture.name.c_str(), picture.distinct, hint);
}

void FillRGBA(Picture& picture) {
  if (picture.IsTrueColor() || !picture.HasIndices()) return;
  picture.rgba.Allocate(picture.width, picture.height);
  uint8_t table[kMaxPictureColors][kRGBABytes] = {};
  for (size_t n = 0; n < kMaxPictureColors; ++n) {
    if (n < picture.color_count) {
      table[n][0] = picture.colors[n].red;
      table[n][1] = picture.colors[n].green;
      table[n][2] = picture.colors[n].blue;
    }
    // A colour that shows as transparent and carries no alpha of its own (a GIF's) has none.
    const uint8_t alpha = picture.alpha[n];
    table[n][3] = picture.clear[n] && alpha == kOpaqueAlpha ? 0 : alpha;
    if (table[n][3] == 0) std::memset(table[n], 0, kRGBABytes);
  }
  const gifrowstype& rows = picture.pixels.get();
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* from = rows.row[y];
    uint8_t* to = picture.rgba.row(y);
    for (uint32_t x = 0; x < picture.width; ++x) {
      std::memcpy(to + size_t{x} * kRGBABytes, table[from[x]], kRGBABytes);
    }
  }
}

}  // namespace zoraven
