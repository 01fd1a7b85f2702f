// Soft edges measured: drawings supersampled 4 x 4 into coverage-weighted alpha, written as
// uncompressed PNGs (stored deflate blocks), made a set by the built zoraven, and every cel
// read back and composed alone over its play area's colour, pixel by pixel against the
// drawing's own composite over that colour.
#include "soft_edges.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "whole_run.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
};

struct Drawing {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgba> pixels;
};

// A shape's colour where a point lies in it, in the order drawn: the last that holds it wins.
struct Shape {
  std::function<bool(double, double)> holds;
  Rgba color;
};

// Each pixel sampled 4 x 4: its alpha is the share of samples that a shape covers, its
// colour the covered samples' mean. A pixel no shape touches is white at alpha 0.
Drawing Draw(const std::string& name, uint32_t width, uint32_t height,
             const std::vector<Shape>& shapes) {
  constexpr int kSamples = 4;
  Drawing d{name, width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      unsigned r = 0;
      unsigned g = 0;
      unsigned b = 0;
      unsigned covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = x + (sx + 0.5) / kSamples;
          const double py = y + (sy + 0.5) / kSamples;
          const Shape* top = nullptr;
          for (const Shape& shape : shapes) {
            if (shape.holds(px, py)) top = &shape;
          }
          if (top == nullptr) continue;
          r += top->color.r;
          g += top->color.g;
          b += top->color.b;
          ++covered;
        }
      }
      if (covered == 0) {
        d.pixels.push_back({255, 255, 255, 0});
        continue;
      }
      d.pixels.push_back({static_cast<uint8_t>((r + covered / 2) / covered),
                          static_cast<uint8_t>((g + covered / 2) / covered),
                          static_cast<uint8_t>((b + covered / 2) / covered),
                          static_cast<uint8_t>((covered * 255 + 8) / 16)});
    }
  }
  return d;
}

std::vector<Drawing> Drawings() {
  const auto disc = [](double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; };
  };
  const auto box = [](double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  };
  return {
      // A head: a disc with eyes and a mouth.
      Draw("head", 96, 96,
           {{disc(48, 48, 40), {230, 190, 160, 255}},
            {disc(34, 40, 6), {40, 40, 90, 255}},
            {disc(62, 40, 6), {40, 40, 90, 255}},
            {box(32, 64, 64, 70), {180, 40, 60, 255}}}),
      // A shirt with a collar, tilted edges throughout.
      Draw("shirt", 120, 80,
           {{[](double x, double y) { return y > 10 + std::fabs(x - 60) * 0.3 && y < 76; },
             {20, 160, 60, 255}},
            {[](double x, double y) { return std::fabs(x - 60) + y * 0.8 < 22; },
             {250, 250, 250, 255}}}),
      // A hat: a brim and a crown in two colours, a band across them.
      Draw("hat", 100, 50,
           {{[](double x, double y) { return std::hypot((x - 50) / 46, (y - 40) / 8) <= 1; },
             {90, 50, 20, 255}},
            {box(28, 6, 72, 40), {110, 70, 30, 255}},
            {box(28, 28, 72, 34), {250, 220, 30, 255}}}),
  };
}

// The CRC-32 of PNG chunks and the Adler-32 of zlib, as the formats define them.
uint32_t Crc(const uint8_t* bytes, size_t count, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

void PutBig(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
  PutBig(png, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  PutBig(png, ~Crc(typed.data(), typed.size()));
}

// An RGBA PNG of 8-bit samples, its image data in stored deflate blocks.
Bytes EncodePng(const Drawing& d) {
  Bytes raw;
  for (uint32_t y = 0; y < d.height; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < d.width; ++x) {
      const Rgba& p = d.pixels[size_t{y} * d.width + x];
      raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
    }
  }
  Bytes z = {0x78, 0x01};
  constexpr size_t kStored = 65535;
  for (size_t at = 0; at < raw.size() || at == 0; at += kStored) {
    const size_t n = std::min(kStored, raw.size() - at);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    if (n == 0) break;
  }
  uint32_t a = 1;
  uint32_t b = 0;
  for (const uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig(z, b << 16 | a);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBig(header, d.width);
  PutBig(header, d.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Color {
  int r = 0;
  int g = 0;
  int b = 0;
};

// The colours of a palette file with the 32-byte header and 24-bit colours.
std::vector<Color> ReadPalette(const Bytes& kcf) {
  std::vector<Color> colors;
  if (kcf.size() < 32 || kcf[4] != 0x10 || kcf[5] != 24) return colors;
  for (size_t at = 32; at + 3 <= kcf.size(); at += 3) {
    const Color color{kcf[at], kcf[at + 1], kcf[at + 2]};
    colors.push_back(color);
  }
  return colors;
}

int Word(const Bytes& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8);
}

// Blends as a viewer draws a 32-bit pixel: its colour at its alpha over what lies under it.
int Over(int over, int alpha, int under) {
  return (over * alpha + under * (255 - alpha) + 127) / 255;
}

// The drawing's cel alone at its place over colour 0 of the set's palette file, held to the
// drawing over the same colour; false when the cel cannot be read.
bool Compare(const Drawing& d, const Bytes& cel, const std::vector<Color>& palette,
             SoftEdgeCels& cels) {
  if (cel.size() < 32 || cel[4] != 0x20 || palette.empty()) return false;
  const int bits = cel[5];
  const int width = Word(cel, 8);
  const int height = Word(cel, 10);
  const int x0 = Word(cel, 12);
  const int y0 = Word(cel, 14);
  const size_t row = bits == 32 ? size_t(width) * 4 : bits == 8 ? width : (width + 1) / 2;
  if (cel.size() != 32 + row * height) return false;
  const Color play = palette[0];
  for (uint32_t y = 0; y < d.height; ++y) {
    for (uint32_t x = 0; x < d.width; ++x) {
      const Rgba& p = d.pixels[size_t{y} * d.width + x];
      const Color soft{Over(p.r, p.a, play.r), Over(p.g, p.a, play.g), Over(p.b, p.a, play.b)};
      Color shown = play;
      const int cx = static_cast<int>(x) - x0;
      const int cy = static_cast<int>(y) - y0;
      if (cx >= 0 && cy >= 0 && cx < width && cy < height) {
        const uint8_t* at = cel.data() + 32 + cy * row;
        if (bits == 32) {
          const uint8_t* bgra = at + size_t(cx) * 4;
          shown = {Over(bgra[2], bgra[3], play.r), Over(bgra[1], bgra[3], play.g),
                   Over(bgra[0], bgra[3], play.b)};
        } else {
          const int index = bits == 8 ? at[cx] : (cx % 2 == 0 ? at[cx / 2] >> 4 : at[cx / 2] & 15);
          if (index != 0 && static_cast<size_t>(index) < palette.size()) shown = palette[index];
        }
      }
      const int off =
          std::abs(shown.r - soft.r) + std::abs(shown.g - soft.g) + std::abs(shown.b - soft.b);
      if (off <= kSoftEdgeBound) continue;
      ++cels.off;
      if (p.a != 0 && p.a < 248) ++cels.off_cut;
    }
  }
  return true;
}

void MakeSet(const fs::path& dir, const std::vector<Drawing>& drawings, bool true_color,
             SoftEdgeCels& cels) {
  std::vector<std::string> argv = {ZORAVEN_EXE, "--set", "soft"};
  if (true_color) argv.emplace_back("--truecolor");
  for (const Drawing& d : drawings) argv.push_back(d.name + ".png");
  const ProcessRun run = RunProcess(dir.string(), argv);
  if (!run.ran || run.status != 0) return;
  const std::vector<Color> palette = ReadPalette(ReadAll(dir / "soft.kcf"));
  cels.made = true;
  for (const Drawing& d : drawings) {
    cels.made = Compare(d, ReadAll(dir / (d.name + ".cel")), palette, cels) && cels.made;
  }
}

}  // namespace

SoftEdgeRun MeasureSoftEdges(const std::string& dir) {
  SoftEdgeRun run;
  const std::vector<Drawing> drawings = Drawings();
  const fs::path base = fs::path(dir) / "soft";
  std::error_code error;
  for (const char* way : {"truecolor", "palette"}) {
    fs::create_directories(base / way, error);
    for (const Drawing& d : drawings) {
      const Bytes png = EncodePng(d);
      std::ofstream(base / way / (d.name + ".png"), std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()),
                 static_cast<std::streamsize>(png.size()));
    }
  }
  run.drawings = static_cast<int>(drawings.size());
  for (const Drawing& d : drawings) {
    run.pixels += uint64_t{d.width} * d.height;
    for (const Rgba& p : d.pixels) run.soft_pixels += p.a != 0 && p.a < 248 ? 1 : 0;
  }
  MakeSet(base / "truecolor", drawings, true, run.true_color);
  MakeSet(base / "palette", drawings, false, run.palette);
  return run;
}

}  // namespace bench
