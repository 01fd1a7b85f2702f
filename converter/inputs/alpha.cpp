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

// The slot of a pixel's four bytes among 4096: the upper half folded into the lower before the
// multiplication, as blue and alpha alone reach the product's top bits through few of its
// terms (a palette of few levels of each primary filled a slot in eight).
constexpr size_t MixedHash(uint32_t value) {
  return ((value ^ (value >> 16)) * 2654435761u) >> 20;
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
  static size_t Hash(uint32_t value) { return MixedHash(value); }
  uint32_t values_[kSlots] = {};
  uint16_t indices_[kSlots] = {};  // the index plus one; 0 for a free slot
  size_t count_ = 0;
};

// The index of the value last met at each of its slots, each slot the value and its index in
// one word: a pixel's value is looked up with one load and one comparison.
class RecentValues {
 public:
  // Added to the index of a value that is not opaque, whose pixels are counted.
  static constexpr uint64_t kNotOpaque = kMaxPictureColors;
  // Past every index, with or without kNotOpaque.
  static constexpr uint64_t kAbsent = kNotOpaque + kMaxPictureColors;

  RecentValues() { std::fill(std::begin(slots_), std::end(slots_), kFree); }
  // The index of `value` (plus kNotOpaque for such a value), or kAbsent or more when its slot
  // holds another.
  [[nodiscard]] uint64_t Find(uint32_t value) const {
    // The slot's halves swapped after the value is taken out: the index alone when the value
    // is the one held, else a number past every index (a free slot's upper half is all ones).
    const uint64_t held = slots_[Hash(value)] ^ value;
    return (held << 32) | (held >> 32);
  }
  void Put(uint32_t value, int index, bool opaque) {
    const uint64_t mark = static_cast<uint64_t>(index) + (opaque ? 0 : kNotOpaque);
    slots_[Hash(value)] = (mark << 32) | value;
  }

 private:
  static constexpr size_t kSlots = 4096;
  static constexpr uint64_t kFree = ~uint64_t{0};
  static size_t Hash(uint32_t value) { return MixedHash(value); }
  uint64_t slots_[kSlots];
};

// Every transparent pixel, whatever its colour, is one colour: a key above every RGB.
constexpr uint32_t kTransparentKey = 1u << 24;

bool SameCut(const AlphaCut& one, const AlphaCut& other) {
  return one.threshold == other.threshold && one.matte == other.matte &&
         (!one.matte || KeyOf(one.matte_color) == KeyOf(other.matte_color));
}

// Takes what indexing gave into the picture.
void ApplyIndexing(RGBAIndexing&& indexing, Picture& picture) {
  picture.partly_transparent = indexing.partly_transparent;
  picture.soft = indexing.soft;
  picture.distinct = indexing.distinct;
  if (indexing.pixels.get().block == nullptr) {
    { const PictureRows released(std::move(picture.pixels)); }
    return;
  }
  picture.pixels = std::move(indexing.pixels);
  picture.color_count = indexing.color_count;
  std::copy(indexing.colors, indexing.colors + indexing.color_count, picture.colors);
  if (indexing.transparent) {
    picture.transparent = 0;
    picture.clear[0] = true;
  }
}

}  // namespace

struct RGBAIndexer::State {
  AlphaCut cut;
  bool opaque_grey = false;
  RGBAIndexing result;
  uint8_t* indices = nullptr;  // of the next pixel
  size_t taken = 0;
  ColorTable table;
  ColorCount overflow;
  ValueCache cache;
  RecentValues recent;
  bool full = false;
  bool opaque = true;
  RGBtype transparent_color{};
  uint16_t level_index[kMaxPictureColors] = {};  // a grey level's index plus one, 0 unmet

  // The key under which the pixel's colour is indexed, with its soft pixels counted.
  uint32_t KeyOfPixel(const uint8_t* pixel) {
    const uint8_t alpha = pixel[3];
    if (alpha == kOpaqueAlpha) return KeyOf({pixel[0], pixel[1], pixel[2]});
    opaque = false;
    if (alpha != 0) ++result.partly_transparent;
    RGBtype shown{};
    if (ShownInPalette(pixel, cut, shown)) {
      if (IsSoft(alpha)) ++result.soft.visible;
      return KeyOf(shown);
    }
    if (alpha != 0) ++result.soft.cut;
    if (!result.transparent) transparent_color = {pixel[0], pixel[1], pixel[2]};
    result.transparent = true;
    return kTransparentKey;
  }

  // Grey levels: a level's index is known once the level is met; every pixel is shown.
  void TakeGrey(const uint8_t* rgba, size_t count) {
    uint8_t* to = indices;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t level = rgba[i * kRGBABytes];
      uint16_t index = level_index[level];
      if (index == 0) {
        index = static_cast<uint16_t>(table.Find(KeyOf({level, level, level})) + 1);
        level_index[level] = index;
      }
      to[i] = static_cast<uint8_t>(index - 1);
    }
  }

  // While the colours fit, a pixel of a value met before takes its index from the caches;
  // its soft pixels are counted all the same. Returns the pixels taken, fewer than `count`
  // once the colours are past 256.
  size_t TakeColors(const uint8_t* rgba, size_t count) {
    uint8_t* to = indices;
    size_t i = 0;
    for (; i < count; ++i) {
      const uint8_t* pixel = rgba + i * kRGBABytes;
      uint32_t value = 0;
      std::memcpy(&value, pixel, sizeof value);
      const uint64_t found = recent.Find(value);
      if (found < RecentValues::kNotOpaque) {  // an opaque value met before
        to[i] = static_cast<uint8_t>(found);
        continue;
      }
      int index = static_cast<int>(found - RecentValues::kNotOpaque);
      if (found >= RecentValues::kAbsent) {
        index = cache.Find(value);
        if (index < 0) {
          RGBtype shown{};
          const uint32_t key = ShownInPalette(pixel, cut, shown) ? KeyOf(shown) : kTransparentKey;
          index = table.Find(key);
          if (index < 0) break;  // the count past 256 takes this pixel
          cache.Add(value, index);
        }
        recent.Put(value, index, pixel[3] == kOpaqueAlpha);
      }
      if (pixel[3] != kOpaqueAlpha) KeyOfPixel(pixel);
      to[i] = static_cast<uint8_t>(index);
    }
    return i;
  }

  // Past 256 colours: the distinct ones counted.
  void Count(const uint8_t* rgba, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t key = KeyOfPixel(rgba + i * kRGBABytes);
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
  }
};

RGBAIndexer::RGBAIndexer(uint16_t width, uint16_t height, const AlphaCut& cut, bool opaque_grey)
    : state_(new (std::nothrow) State) {
  if (state_ == nullptr) FatalError("Can't Allocate Colour Table");
  state_->cut = cut;
  state_->opaque_grey = opaque_grey;
  state_->result.pixels.Allocate(width, height);
  state_->indices = state_->result.pixels.get().block;
}

RGBAIndexer::~RGBAIndexer() {
  delete state_;
}

void RGBAIndexer::Take(const uint8_t* rgba, size_t count) {
  State& s = *state_;
  size_t done = 0;
  if (!s.full) {
    if (s.opaque_grey) {
      s.TakeGrey(rgba, count);
      done = count;
    } else {
      done = s.TakeColors(rgba, count);
    }
  }
  if (done < count) s.Count(rgba + done * kRGBABytes, count - done);
  s.indices += count;
  s.taken += count;
}

RGBAIndexing RGBAIndexer::Finish() {
  State& s = *state_;
  RGBAIndexing& result = s.result;
  result.made = true;
  result.cut = s.cut;
  result.any_cut = s.opaque;
  if (s.full) {
    result.distinct = s.overflow.Count() + (result.transparent ? 1 : 0);
    { const PictureRows released(std::move(result.pixels)); }
    return std::move(result);
  }
  // The pixels met their colours row after row: the transparent colour moves to the front.
  ColorTable& table = s.table;
  const int at = result.transparent ? table.Find(kTransparentKey) : -1;
  if (at > 0) {
    uint8_t order[kMaxPictureColors] = {};
    for (size_t n = 0; n < table.Count(); ++n) {
      order[n] = static_cast<uint8_t>(static_cast<int>(n) < at ? n + 1 : n);
    }
    order[at] = 0;
    uint8_t* indices = result.pixels.get().block;
    for (size_t i = 0; i < s.taken; ++i) indices[i] = order[indices[i]];
  }
  result.color_count = static_cast<uint16_t>(table.Count());
  result.distinct = static_cast<uint32_t>(table.Count());
  size_t next = result.transparent ? 1 : 0;
  for (size_t n = 0; n < table.Count(); ++n) {
    const uint32_t key = table.Key(n);
    if (key == kTransparentKey) continue;
    result.colors[next++] = ColorOfKey(key);
  }
  if (result.transparent) result.colors[0] = s.transparent_color;
  return std::move(result);
}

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
    // The indices made as the picture was read serve once: the record's may change after.
    RGBAIndexing early = std::move(picture.early);
    picture.early = RGBAIndexing{};
    if (!early.made || !(early.any_cut || SameCut(early.cut, cut))) {
      { const RGBAIndexing dropped(std::move(early)); }
      { const PictureRows released(std::move(picture.pixels)); }
      RGBAIndexer indexer(picture.width, picture.height, cut, picture.opaque_grey);
      indexer.Take(picture.rgba.row(0), size_t{picture.width} * picture.height);
      early = indexer.Finish();
    }
    ApplyIndexing(std::move(early), picture);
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
