// A KiSS set written by hand for --unpack: two palette files (one of two colour groups),
// cels of 4, 8 and 32 bits with offsets, a cel listed twice, one on set 1 only and one
// unmapped; what each cel line and set 0 look like, worked out from the fixture's own
// numbers; and PNGs read back through libspng's decoder.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if defined(ZORAVEN_HAVE_SPNG)
#include <spng.h>
#endif

#include "support.h"

namespace unpack_support {

namespace fs = std::filesystem;
using testing_support::Bytes;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// RGBA pixels row after row.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<Rgba> pixels;
  bool has_offset = false;
  int32_t x = 0, y = 0;  // the oFFs chunk
  [[nodiscard]] const Rgba& At(uint32_t px, uint32_t py) const {
    return pixels[size_t{py} * width + px];
  }
};

#if defined(ZORAVEN_HAVE_SPNG)
// Decodes a PNG to 8-bit RGBA; false when it is none.
inline bool ReadPng(const fs::path& path, Image& image) {
  const Bytes bytes = testing_support::ReadFile(path);
  spng_ctx* ctx = spng_ctx_new(0);
  bool read = spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0;
  spng_ihdr ihdr{};
  read = read && spng_get_ihdr(ctx, &ihdr) == 0;
  size_t size = 0;
  read = read && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
  std::vector<uint8_t> rgba(size);
  read = read && spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
  spng_offs offs{};
  image.has_offset = read && spng_get_offs(ctx, &offs) == 0;
  spng_ctx_free(ctx);
  if (!read) return false;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.x = offs.x;
  image.y = offs.y;
  image.pixels.clear();
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    image.pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
  }
  return true;
}
#endif

inline void PutWord(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A palette file of `groups` groups of `colors` 24-bit colours, colour(group, n).
inline Bytes KissPalette(uint32_t colors, uint32_t groups,
                         const std::function<Rgba(uint32_t, uint32_t)>& color) {
  Bytes bytes(32, 0);
  bytes[0] = 'K', bytes[1] = 'i', bytes[2] = 'S', bytes[3] = 'S', bytes[4] = 0x10, bytes[5] = 24;
  PutWord(bytes, 8, colors);
  PutWord(bytes, 10, groups);
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint32_t n = 0; n < colors; ++n) {
      const Rgba c = color(g, n);
      bytes.insert(bytes.end(), {c.r, c.g, c.b});
    }
  }
  return bytes;
}

// A cel of 4 or 8 bits (pixel(x, y) an index) or 32 bits (pixel(x, y) packed as 0xAARRGGBB).
inline Bytes KissCel(uint8_t bits, uint32_t width, uint32_t height, uint32_t xoff, uint32_t yoff,
                     const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
  Bytes bytes(32, 0);
  bytes[0] = 'K', bytes[1] = 'i', bytes[2] = 'S', bytes[3] = 'S', bytes[4] = 0x20, bytes[5] = bits;
  PutWord(bytes, 8, width);
  PutWord(bytes, 10, height);
  PutWord(bytes, 12, xoff);
  PutWord(bytes, 14, yoff);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = pixel(x, y);
      if (bits == 32) {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                   static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24)});
      } else if (bits == 8) {
        bytes.push_back(static_cast<uint8_t>(p));
      } else if (x % 2 == 0) {
        bytes.push_back(static_cast<uint8_t>(p << 4));
      } else {
        bytes.back() = static_cast<uint8_t>(bytes.back() | p);
      }
    }
  }
  return bytes;
}

// One cel as the fixture draws it: its file, size, offsets and each pixel's colour (alpha 0
// where it is clear).
struct HandCel {
  std::string file;
  uint32_t width, height, xoff, yoff;
  std::function<Rgba(uint32_t, uint32_t)> color;
};

// The set "hand": a 40 x 30 play area and six cel lines, top first:
//   1 #0 hat.cel   *0 on sets 0 and 1, at 20,2     4 bits, 6 x 4 at offset 1,0
//   2 #2 glow.cel     on set 0, at 14,10           32 bits, 8 x 8
//   3 #1 skirt.cel *1 on set 0, at 5,15            8 bits, 10 x 6 at offset 2,1
//   4 #3 hat.cel   *0 on set 0, at -4,28           the same hat again, moved in to 0,26
//   5 #4 ghost.cel *0 on set 1 only, at 3,3        4 bits, 3 x 3
//   6 #5 skirt.cel *1 on set 0 (%u), at 30,0       the same skirt, moved in to 28,0
// warm.kcf holds 16 colours in two groups (the second never shown); cool.kcf 256 colours.
// Objects that run over the play area are moved in, as viewers keep them on it.
struct HandSet {
  // glow.cel holds a pixel of alpha 128 among its clear and opaque ones, and skirt.cel's first
  // line is "%t100", drawn 100/255 transparent.
  bool blended = false;
  bool other_case = false;  // the files on disk are named in capitals
  bool unmapped = true;     // line 6 carries "%u" and is left out of set 0

  static constexpr uint32_t kWidth = 40, kHeight = 30;
  static Rgba Warm(uint32_t group, uint32_t n) {
    if (group == 1) return {255, static_cast<uint8_t>(n), 0, 255};
    if (n == 0) return {30, 40, 50, 255};
    return {static_cast<uint8_t>(n * 16), 100, static_cast<uint8_t>(200 - n * 10), 255};
  }
  static Rgba Cool(uint32_t n) {
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n),
            static_cast<uint8_t>((n * 7) & 0xFF), 255};
  }
  static uint32_t HatIndex(uint32_t x, uint32_t y) { return (x + y) % 4; }
  static uint32_t SkirtIndex(uint32_t x, uint32_t y) { return (x * y) % 3 == 0 ? 0 : 100 + x; }
  [[nodiscard]] uint32_t Glow(uint32_t x, uint32_t y) const {
    if (blended && x == 3 && y == 3) return 0x80F0A010;
    const bool inside = x >= 2 && x < 6 && y >= 1 && y < 7;
    return inside ? 0xFF000000 | (x * 30) << 16 | (y * 30) << 8 | 0x40 : 0x00112233;
  }

  [[nodiscard]] static HandCel Hat() {
    return {"hat.cel", 6, 4, 1, 0, [](uint32_t x, uint32_t y) {
              const uint32_t i = HatIndex(x, y);
              return i == 0 ? Rgba{} : Warm(0, i);
            }};
  }
  [[nodiscard]] static HandCel Skirt() {
    return {"skirt.cel", 10, 6, 2, 1, [](uint32_t x, uint32_t y) {
              const uint32_t i = SkirtIndex(x, y);
              return i == 0 ? Rgba{} : Cool(i);
            }};
  }
  [[nodiscard]] HandCel GlowCel() const {
    return {"glow.cel", 8, 8, 0, 0, [this](uint32_t x, uint32_t y) {
              const uint32_t p = Glow(x, y);
              if ((p >> 24) == 0) return Rgba{};
              return Rgba{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                          static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)};
            }};
  }
  [[nodiscard]] static HandCel Ghost() {
    return {"ghost.cel", 3, 3, 0, 0, [](uint32_t, uint32_t) { return Warm(0, 5); }};
  }

  // A cel line's picture as --unpack writes it: its PNG name, the cel and where its
  // top-left pixel stands on the play area.
  struct Line {
    std::string png;
    HandCel cel;
    int32_t x, y;
    bool shown;            // drawn in set 0
    int transparency = 0;  // its "%t"
  };
  [[nodiscard]] std::vector<Line> Lines() const {
    return {{"hat.png", Hat(), 21, 2, true},
            {"glow.png", GlowCel(), 14, 10, true},
            {"skirt.png", Skirt(), 7, 16, true, blended ? 100 : 0},
            {"hat-2.png", Hat(), 1, 26, true},
            {"ghost.png", Ghost(), 3, 3, false},
            {"skirt-2.png", Skirt(), 30, 1, !unmapped}};
  }

  [[nodiscard]] std::string Name(const std::string& file) const {
    if (!other_case) return file;
    std::string upper = file;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }

  void Write(const fs::path& dir) const {
    using testing_support::WriteFile;
    WriteFile(dir / Name("warm.kcf"), KissPalette(16, 2, Warm));
    WriteFile(dir / Name("cool.kcf"),
              KissPalette(256, 1, [](uint32_t, uint32_t n) { return Cool(n); }));
    WriteFile(dir / Name("hat.cel"), KissCel(4, 6, 4, 1, 0, HatIndex));
    WriteFile(dir / Name("skirt.cel"), KissCel(8, 10, 6, 2, 1, SkirtIndex));
    WriteFile(dir / Name("glow.cel"),
              KissCel(32, 8, 8, 0, 0, [this](uint32_t x, uint32_t y) { return Glow(x, y); }));
    WriteFile(dir / Name("ghost.cel"),
              KissCel(4, 3, 3, 0, 0, [](uint32_t, uint32_t) { return 5; }));
    const std::string cnf = std::string("; a set written by hand\n") +
                            "(40,30)\n"
                            "%warm.kcf\n"
                            "%cool.kcf\n"
                            "[0\n"
                            "#0 hat.cel *0 :0 1\n"
                            "#2 glow.cel :0\n" +
                            (blended ? "#1 skirt.cel *1 :0 ;%t100\n" : "#1 skirt.cel *1 :0\n") +
                            "#3 hat.cel *0 :0\n"
                            "#4 ghost.cel *0 :1\n" +
                            (unmapped ? "#5 skirt.cel *1 :0 ;%u\n" : "#5 skirt.cel *1 :0\n") +
                            "$0 20,2 5,15 14,10 -4,28 * 30,0\n"
                            "$0 20,2 5,15 14,10 -4,28 3,3 30,0\n";
    WriteFile(dir / "hand.cnf", Bytes(cnf.begin(), cnf.end()));
  }

  // Set 0 as a viewer paints it: the play area in warm.kcf's colour 0, the shown cels drawn
  // from the last line up, each pixel over what is below it by its alpha, rounded, and an
  // opaque one of a "%t" line as GnomeKiss mixes it, cut to a whole.
  [[nodiscard]] Image Shown() const {
    Image image{kWidth, kHeight, std::vector<Rgba>(size_t{kWidth} * kHeight, Warm(0, 0))};
    const std::vector<Line> lines = Lines();
    for (size_t i = lines.size(); i-- > 0;) {
      const Line& line = lines[i];
      if (!line.shown) continue;
      for (uint32_t y = 0; y < line.cel.height; ++y) {
        for (uint32_t x = 0; x < line.cel.width; ++x) {
          const Rgba c = line.cel.color(x, y);
          const int64_t px = line.x + int64_t{x};
          const int64_t py = line.y + int64_t{y};
          if (c.a == 0 || px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
          Rgba& to = image.pixels[static_cast<size_t>(py * kWidth + px)];
          if (line.transparency > 0) {
            const int t = line.transparency;
            const auto share = [&](uint8_t over, uint8_t under) {
              return static_cast<uint8_t>((over * (255 - t) + under * t) / 255);
            };
            to = Rgba{share(c.r, to.r), share(c.g, to.g), share(c.b, to.b), 255};
            continue;
          }
          const auto mix = [&](uint8_t over, uint8_t under) {
            return static_cast<uint8_t>(std::lround((over * c.a + under * (255.0 - c.a)) / 255));
          };
          to = Rgba{mix(c.r, to.r), mix(c.g, to.g), mix(c.b, to.b), 255};
        }
      }
    }
    return image;
  }
};

}  // namespace unpack_support
