// Generators of the benchmark's pictures: a smooth colour field with grain, quantised to an
// RGB cube with or without Floyd-Steinberg dithering; uniform noise; flat outlined shapes.
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "gifcode.h"

namespace bench {
namespace {

// A small deterministic generator (xorshift64*), so that every run sees the same images.
class Random {
 public:
  // The seed must not be zero: shifts and XORs of a zero state give zero again, so every number
  // would be 0.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The product is not stored back; only its upper 32 bits are handed out, and the state
    // advances by the shifts alone.
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
  }
  // n must be positive, since a zero would divide by zero. The result lies in 0..n-1.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint64_t state_;
};

// An RGB cube of levels[0] x levels[1] x levels[2] colours, red slowest.
std::vector<RGBtype> CubePalette(const int levels[3]) {
  std::vector<RGBtype> colors;
  // Each count must be at least 2, because the divisor is the count less one. The nesting fixes
  // the index as (r * levels[1] + g) * levels[2] + b, which Photo relies on: in the 8 x 8 x 4
  // cube, levels 1, 2, 3 are entry 43, coloured 36, 72, 255.
  for (int r = 0; r < levels[0]; ++r)
    for (int g = 0; g < levels[1]; ++g)
      for (int b = 0; b < levels[2]; ++b)
        colors.push_back({static_cast<uint8_t>(r * 255 / (levels[0] - 1)),
                          static_cast<uint8_t>(g * 255 / (levels[1] - 1)),
                          static_cast<uint8_t>(b * 255 / (levels[2] - 1))});
  return colors;
}

// 8 * 8 * 4 is exactly 256, so the highest index, 255, still fits the byte each pixel is stored
// in.
constexpr int kCube256[3] = {8, 8, 4};

// A smooth photo-like colour field with grain, on the 256-colour cube: Floyd-Steinberg
// dithered, or each pixel taken to its nearest level (which leaves flatter areas).
Picture Photo(const char* name, const char* what, uint16_t width, uint16_t height, bool dither) {
  Picture p{name, what, width, height, false, false, CubePalette(kCube256), {}};
  const int* levels = kCube256;
  p.rows.resize(size_t{width} * height);
  Random random(width * 7919u + height);
  // The grain is centred near zero: Below(25) less 12.5 runs from -12.5 to 11.5, and Below(9) less
  // 4.5 from -4.5 to 3.5.
  const float grain_range = dither ? 25.0f : 9.0f;
  // Pixel x keeps its three channels at slot x + 1. The spare slot at either end takes the error
  // pushed past the picture's edges, so the writes below need no bounds checks.
  std::vector<float> error(size_t{3} * (width + 2) * 2, 0.0f);  // this row and the next
  for (int y = 0; y < height; ++y) {
    float* here = error.data() + size_t{3} * (width + 2) * (y % 2);
    float* next = error.data() + size_t{3} * (width + 2) * ((y + 1) % 2);
    // This half held the errors the previous row has already used up; they must go before this row
    // adds its own.
    std::fill(next, next + size_t{3} * (width + 2), 0.0f);
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(width);
      const float fy = static_cast<float>(y) / static_cast<float>(height);
      const float field[3] = {
          128 + 100 * std::sin(6.0f * fx + 2.0f * std::sin(5.0f * fy)) * std::cos(3.0f * fy),
          128 + 90 * std::sin(9.0f * fy + 3.0f * fx * fx) * std::sin(4.0f * fx + 1.0f),
          128 + 110 * std::cos(7.0f * (fx - fy) + std::sin(11.0f * fx * fy))};
      int index = 0;
      for (int c = 0; c < 3; ++c) {
        const float grain =
            static_cast<float>(random.Below(static_cast<int>(grain_range))) - grain_range / 2;
        const float carried = dither ? here[3 * (x + 1) + c] : 0.0f;
        // Clamping before rounding keeps the level within 0..levels[c] - 1, and so the index
        // within the palette. It also keeps the error passed on to at most half a step, about 18
        // for red and green.
        const float want = std::clamp(field[c] + grain + carried, 0.0f, 255.0f);
        const float step = 255.0f / static_cast<float>(levels[c] - 1);
        const int level = static_cast<int>(std::lround(want / step));
        if (dither) {
          const float err = want - static_cast<float>(level) * step;
          // Slot x + 2 is the pixel to the right, which reads this share on the next turn of the
          // loop. The other three go to the row below, left to right, and the four shares add up
          // to 16/16.
          here[3 * (x + 2) + c] += err * 7 / 16;
          next[3 * x + c] += err * 3 / 16;
          next[3 * (x + 1) + c] += err * 5 / 16;
          next[3 * (x + 2) + c] += err * 1 / 16;
        }
        // Builds the index in the palette's own order, red first: levels 1, 2, 3 give 1, then 10,
        // then 43.
        index = index * levels[c] + level;
      }
      p.rows[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(index);
    }
  }
  return p;
}

// Flat shapes with dark outlines on a two-band background: long runs of few colours.
Picture FlatCartoon(const char* name, const char* what, uint16_t size, bool interlace) {
  constexpr int kColours = 16;
  constexpr int kShapes = 120;
  constexpr int kOutline = 3;
  Picture p{name, what, size, size, interlace, true, {}, {}};
  // The seed is fixed and nothing drawn depends on `interlace`, so the sequential and the
  // interlaced cartoon hold the same pixels.
  Random random(424242);
  p.colors.push_back({0, 0, 0});
  for (int i = 1; i < kColours; ++i)
    p.colors.push_back({static_cast<uint8_t>(random.Below(256)),
                        static_cast<uint8_t>(random.Below(256)),
                        static_cast<uint8_t>(random.Below(256))});
  p.rows.resize(size_t{size} * size);
  for (int y = 0; y < size; ++y)
    std::fill_n(p.rows.begin() + static_cast<long>(static_cast<size_t>(y) * size), size,
                y < size / 2 ? 1 : 2);
  for (int s = 0; s < kShapes; ++s) {
    const int cx = random.Below(size);
    const int cy = random.Below(size);
    const int rx = 20 + random.Below(size / 6);
    const int ry = 20 + random.Below(size / 6);
    // Colours 3 to 15 only: 0 is the outline, and 1 and 2 are the background bands.
    const auto colour = static_cast<uint8_t>(3 + random.Below(kColours - 3));
    const bool ellipse = random.Below(2) == 0;
    for (int y = std::max(0, cy - ry); y <= std::min(size - 1, cy + ry); ++y) {
      const double dy = static_cast<double>(y - cy) / ry;
      const int outer = ellipse ? static_cast<int>(rx * std::sqrt(std::max(0.0, 1 - dy * dy))) : rx;
      const bool edge_row = std::abs(y - cy) > ry - kOutline;
      // With -1 every distance exceeds `inner`, so the first and last three rows of a shape are
      // all outline. Elsewhere the three outermost pixels on each side are: with outer 50,
      // distances 48 to 50.
      const int inner = edge_row ? -1 : outer - kOutline;
      // Shapes are clipped to the picture, and later ones paint over earlier ones.
      for (int x = std::max(0, cx - outer); x <= std::min(size - 1, cx + outer); ++x)
        p.rows[static_cast<size_t>(y) * size + x] = std::abs(x - cx) > inner ? 0 : colour;
    }
  }
  return p;
}

// The palette has all 256 entries, so any byte is a valid index and the generator's top eight bits
// can be stored unchecked.
Picture Noise(const char* name, const char* what, uint16_t size) {
  Picture p{name, what, size, size, false, false, CubePalette(kCube256), {}};
  Random random(99);
  p.rows.resize(size_t{size} * size);
  for (uint8_t& v : p.rows) v = static_cast<uint8_t>(random.Next() >> 24);
  return p;
}

}  // namespace

// The names are also keys: png_run.cpp picks its pictures by comparing them with kPictures, so a
// renamed picture must be renamed there too.
std::vector<Picture> MakePictures() {
  std::vector<Picture> pictures;
  pictures.push_back(Photo("photo", "photo-like, 256 colours", 1165, 859, false));
  pictures.push_back(Photo("dithered", "dithered photo, 256 colours", 2048, 2048, true));
  pictures.push_back(Noise("noise", "noise, 256 colours", 2048));
  pictures.push_back(FlatCartoon("cartoon", "flat cartoon, 16 colours", 4096, false));
  pictures.push_back(FlatCartoon("cartooni", "the cartoon interlaced", 4096, true));
  return pictures;
}

std::vector<int> RowOrder(const Picture& p) {
  std::vector<int> order;
  if (!p.interlace) {
    for (int y = 0; y < p.height; ++y) order.push_back(y);
    return order;
  }
  // A pass that starts below the last row adds nothing, so short pictures need no special case.
  // Ten rows come out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  for (const gifpasstype& pass : GIFInterlacePasses)
    for (int y = pass.first_row; y < p.height; y += pass.step) order.push_back(y);
  return order;
}

}  // namespace bench
