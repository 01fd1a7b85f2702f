// Doll-set fixtures and a small KiSS viewer of the tests' own: pictures written as GIFs
// (through the library's writing road) and PNGs (through libspng's encoder), a set's
// configuration read back with its palette file and cels, and both composed into what a
// viewer shows, so that a set can be held to the pictures it came from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(ZORAVEN_HAVE_SPNG)
#include <spng.h>
#endif

#include "agif.h"
#include "support.h"

namespace set_support {

namespace fs = std::filesystem;
using testing_support::Bytes;

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// One image of a picture: its place, size, colour table and indices.
struct Layer {
  uint16_t x = 0, y = 0, width = 0, height = 0;
  std::vector<Color> colors;  // 2 to 256 entries for a GIF
  int16_t transparent = -1;   // the GIF's transparent index
  std::function<uint8_t(uint32_t, uint32_t)> index;
};

// Writes a GIF of the given screen and images, each with its own graphic control values and
// no delay, so that a set takes them as layers; with a `loop` of 0 or more, a looping
// extension of that count too, which makes them an animation.
inline bool WriteGif(const fs::path& path, uint16_t screen_width, uint16_t screen_height,
                     const std::vector<Layer>& layers, int32_t loop = -1) {
  gifglbltype* global = AllocateGlobal();
  global->width = screen_width;
  global->height = screen_height;
  global->palette = AllocatePalette();
  global->palette->totalcolors = 2;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  WriteGlobal(global, out);
  if (loop >= 0) WriteNSLoop(static_cast<uint16_t>(loop), out);
  bool written = true;
  for (const Layer& layer : layers) {
    gifimgtype* image = AllocateImage();
    gifpaltype* palette = AllocatePalette();
    palette->totalcolors = static_cast<int16_t>(layer.colors.size());
    for (size_t n = 0; n < layer.colors.size(); ++n) {
      palette->color[n] = {layer.colors[n].r, layer.colors[n].g, layer.colors[n].b};
    }
    SetImageWidth(image, layer.width);
    SetImageHeight(image, layer.height);
    for (uint32_t x = 0; x < layer.width; ++x) {
      for (uint32_t y = 0; y < layer.height; ++y) image->pixels[x][y] = layer.index(x, y);
    }
    image->xoff = layer.x;
    image->yoff = layer.y;
    image->transparent = layer.transparent;
    image->delay = 0;
    image->palette = palette;  // a local table of its own
    written = WriteImage(global, image, out) && written;
    DeallocateImage(image);
    DeallocatePalette(palette);
  }
  written = EndGIF(out) == 0 && written;
  DeallocateGlobal(global);
  return written;
}

#if defined(ZORAVEN_HAVE_SPNG)
// Writes an indexed PNG (`alpha` per entry, may be shorter than the table) or, without a
// table, an RGBA PNG of `rgba` (4 bytes a pixel).
inline bool WritePng(const fs::path& path, uint32_t width, uint32_t height,
                     const std::vector<Color>& table, const std::vector<uint8_t>& alpha,
                     const std::vector<uint8_t>& pixels) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (ctx == nullptr || out == nullptr) return false;
  spng_set_png_file(ctx, out);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = table.empty() ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_INDEXED;
  spng_set_ihdr(ctx, &ihdr);
  if (!table.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(table.size());
    for (size_t n = 0; n < table.size(); ++n) {
      plte.entries[n] = {table[n].r, table[n].g, table[n].b, 255};
    }
    spng_set_plte(ctx, &plte);
    if (!alpha.empty()) {
      spng_trns trns{};
      trns.n_type3_entries = static_cast<uint32_t>(alpha.size());
      for (size_t n = 0; n < alpha.size(); ++n) trns.type3_alpha[n] = alpha[n];
      spng_set_trns(ctx, &trns);
    }
  }
  const int error =
      spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  return std::fclose(out) == 0 && error == 0;
}
#endif

// What a viewer shows: the colour of every covered place of the play area.
using Shown = std::map<std::pair<uint32_t, uint32_t>, Color>;

// Paints a picture over `shown`: `clear(x, y)` tells the places it leaves as they are.
inline void Paint(Shown& shown, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                  const std::function<bool(uint32_t, uint32_t)>& clear,
                  const std::function<Color(uint32_t, uint32_t)>& color) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (!clear(x, y)) shown[{x0 + x, y0 + y}] = color(x, y);
    }
  }
}

// A colour at `alpha` over `under`, rounded: how a viewer draws a pixel of a 32-bit cel.
inline Color Blend(Color over, uint8_t alpha, Color under) {
  const auto mix = [alpha](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((unsigned{a} * alpha + unsigned{b} * (255u - alpha) + 127u) / 255u);
  };
  return {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b)};
}

struct Rgba {
  Color color;
  uint8_t alpha = 255;
};

// Paints pixels with alpha over `shown`: alpha 0 leaves a place as it is, any other is
// blended over what is there, or over `background` where nothing is.
inline void PaintRgba(Shown& shown, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                      const std::function<Rgba(uint32_t, uint32_t)>& pixel, Color background) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      if (p.alpha == 0) continue;
      const auto place = std::make_pair(x0 + x, y0 + y);
      const auto under = shown.find(place);
      shown[place] = Blend(p.color, p.alpha, under == shown.end() ? background : under->second);
    }
  }
}

// A GIF's images painted in order, each leaving out its transparent colour (colour 0 when
// it marks none, the colour a cel leaves out).
inline void PaintGif(Shown& shown, const std::vector<Layer>& layers) {
  for (const Layer& layer : layers) {
    const int clear = layer.transparent >= 0 ? layer.transparent : 0;
    Paint(
        shown, layer.x, layer.y, layer.width, layer.height,
        [&](uint32_t x, uint32_t y) { return layer.index(x, y) == clear; },
        [&](uint32_t x, uint32_t y) { return layer.colors[layer.index(x, y)]; });
  }
}

const Color kSkin{230, 190, 160};
const Color kHair{90, 50, 20};
const Color kBlue{40, 60, 200};
const Color kGreen{20, 160, 60};
const Color kYellow{250, 220, 30};
const Color kMagenta{255, 0, 255};
const Color kBlack{0, 0, 0};
const Color kWhite{255, 255, 255};

// The four drawings of a doll on a 40 x 30 screen, bottom first.
struct Doll {
  // body.gif: transparent index 3 (magenta); skin and hair.
  Layer body{0, 0, 40, 30, {kBlack, kSkin, kHair, kMagenta}, 3, [](uint32_t x, uint32_t y) {
               if (x < 12 || x >= 28 || y < 2) return uint8_t{3};
               return static_cast<uint8_t>(y < 6 ? 2 : 1);
             }};
  // shirt.gif: an image placed at 10,8 in another palette order, transparent index 0.
  Layer shirt{10, 8, 20, 10, {kWhite, kGreen, kBlue, kSkin}, 0, [](uint32_t x, uint32_t y) {
                if (x < 2 || x >= 18) return uint8_t{0};
                return static_cast<uint8_t>((x + y) % 3 == 0 ? 1 : 2);
              }};
  // skirt.png: indexed, entry 2 transparent by its alpha 0.
  std::vector<Color> skirt_table{kYellow, kBlue, kWhite};
  [[nodiscard]] static uint8_t Skirt(uint32_t x, uint32_t y) {
    if (y < 18 || y >= 25 || x < 11 || x >= 29) return 2;
    return (x / 3) % 2 == 0 ? 0 : 1;
  }
  // hat.png: RGBA, alpha 0 around it; the yellow it shares with the skirt.
  static Color Hat(uint32_t x, uint32_t y, bool& clear) {
    clear = y >= 5 || x < 10 || x >= 30;
    return y < 3 ? kYellow : kHair;
  }

  // False when a picture could not be written (PNGs need libspng).
  [[nodiscard]] bool Write(const fs::path& dir) const {
    if (!WriteGif(dir / "body.gif", 40, 30, {body}) ||
        !WriteGif(dir / "shirt.gif", 40, 30, {shirt})) {
      return false;
    }
#if defined(ZORAVEN_HAVE_SPNG)
    std::vector<uint8_t> skirt;
    std::vector<uint8_t> hat;
    for (uint32_t y = 0; y < 30; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        skirt.push_back(Skirt(x, y));
        bool clear = false;
        const Color c = Hat(x, y, clear);
        hat.insert(hat.end(), {c.r, c.g, c.b, static_cast<uint8_t>(clear ? 0 : 255)});
      }
    }
    return WritePng(dir / "skirt.png", 40, 30, skirt_table, {255, 255, 0}, skirt) &&
           WritePng(dir / "hat.png", 40, 30, {}, {}, hat);
#else
    return false;
#endif
  }

  [[nodiscard]] Shown Composed() const {
    Shown shown;
    PaintGif(shown, {body, shirt});
    Paint(
        shown, 0, 0, 40, 30, [&](uint32_t x, uint32_t y) { return Skirt(x, y) == 2; },
        [&](uint32_t x, uint32_t y) { return skirt_table[Skirt(x, y)]; });
    bool clear = false;
    Paint(
        shown, 0, 0, 40, 30,
        [&](uint32_t x, uint32_t y) {
          bool c = false;
          Hat(x, y, c);
          return c;
        },
        [&](uint32_t x, uint32_t y) { return Hat(x, y, clear); });
    return shown;
  }
};

// ---- A set read back ---------------------------------------------------------------------

struct CelLine {
  int object = -1;
  std::string file;
  int palette = -1;
  std::string pages;
};

// An FKiSS event and the actions under it, each as written ("map(\"a.cel\")").
struct Event {
  std::string name;  // "initialize()", "alarm(3)", ...
  std::vector<std::string> actions;
};

struct Configuration {
  uint32_t width = 0, height = 0;
  std::vector<std::string> palettes;
  int border = -1;
  std::vector<CelLine> cels;  // in file order: the first is drawn on top
  std::map<int, std::map<int, std::pair<int, int>>> places;  // page -> object -> x,y
  std::vector<std::string> comments;
  std::vector<Event> events;  // the FKiSS lines after ";@EventHandler", also comments
  size_t longest_line = 0;
  std::vector<std::string> unread;  // lines the parser did not understand
};

// The statements of an FKiSS line (";@" taken off): words of the form name(...).
inline std::vector<std::string> Statements(const std::string& line) {
  std::vector<std::string> statements;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const size_t close = line.find(')', at);
    const size_t end = close == std::string::npos ? line.size() : close + 1;
    statements.push_back(line.substr(at, end - at));
    at = end;
  }
  return statements;
}

inline bool IsAction(const std::string& statement) {
  static const std::vector<std::string> kActions = {"map(", "unmap(", "altmap(", "timer("};
  return std::ranges::any_of(
      kActions, [&](const std::string& action) { return statement.rfind(action, 0) == 0; });
}

// Reads the lines this set builder writes: comments, (W,H), %palette, [border, #cels and
// $ place lines, which may go on over lines that begin with a blank, and FKiSS lines.
inline Configuration ParseConfiguration(const std::string& text) {
  Configuration cnf;
  bool handler = false;
  std::istringstream lines(text);
  std::string line;
  int page = -1;
  int next_object = 0;
  while (std::getline(lines, line)) {
    cnf.longest_line = std::max(cnf.longest_line, line.size());
    if (line.empty()) continue;
    std::istringstream in(line);
    const char lead = line[0];
    if (lead == ';') {
      cnf.comments.push_back(line);
      if (line.rfind(";@", 0) != 0) continue;
      for (const std::string& statement : Statements(line.substr(2))) {
        if (statement == "EventHandler") {
          handler = true;
        } else if (!handler) {
          continue;
        } else if (IsAction(statement)) {
          if (cnf.events.empty()) cnf.unread.push_back(line);
          if (!cnf.events.empty()) cnf.events.back().actions.push_back(statement);
        } else {
          cnf.events.push_back({statement, {}});
        }
      }
    } else if (lead == '(') {
      char comma = 0;
      char close = 0;
      char open = 0;
      in >> open >> cnf.width >> comma >> cnf.height >> close;
      if (comma != ',' || close != ')') cnf.unread.push_back(line);
    } else if (lead == '%') {
      cnf.palettes.push_back(line.substr(1));
    } else if (lead == '[') {
      cnf.border = static_cast<int>(std::strtol(line.c_str() + 1, nullptr, 10));
    } else if (lead == '#') {
      CelLine cel;
      char hash = 0;
      char star = 0;
      char colon = 0;
      in >> hash >> cel.object >> cel.file >> star;
      // A 32-bit cel's line names no palette: "#0 hat.cel :0".
      if (star == '*') {
        in >> cel.palette >> colon;
      } else {
        colon = star;
      }
      std::getline(in, cel.pages);
      if (colon != ':') cnf.unread.push_back(line);
      cnf.cels.push_back(cel);
    } else if (lead == '$' || (lead == ' ' && page >= 0)) {
      if (lead == '$') {
        char dollar = 0;
        int palette = 0;
        in >> dollar >> palette;
        page = static_cast<int>(cnf.places.size());
        cnf.places[page];
        next_object = 0;
      }
      std::string place;
      while (in >> place) {
        const size_t comma = place.find(',');
        if (place != "*" && comma != std::string::npos) {
          cnf.places[page][next_object] = {
              static_cast<int>(std::strtol(place.c_str(), nullptr, 10)),
              static_cast<int>(std::strtol(place.c_str() + comma + 1, nullptr, 10))};
        }
        ++next_object;
      }
    } else {
      cnf.unread.push_back(line);
    }
  }
  return cnf;
}

struct KissCel {
  uint8_t bits = 0;
  uint32_t width = 0, height = 0, xoff = 0, yoff = 0;
  std::vector<uint8_t> indices;  // row after row
  std::vector<Rgba> pixels;      // a 32-bit cel's, row after row
};

// A cel of the 32-byte header at 4, 8 or 32 bits per pixel; nullopt when it is not one.
inline std::optional<KissCel> ReadKissCel(const Bytes& bytes) {
  if (bytes.size() < 32 || std::string(bytes.begin(), bytes.begin() + 4) != "KiSS" ||
      bytes[4] != 0x20) {
    return std::nullopt;
  }
  auto word = [&](size_t at) { return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8); };
  KissCel cel{bytes[5], word(8), word(10), word(12), word(14), {}, {}};
  if (cel.bits == 32) {
    // Blue, green, red and alpha a pixel.
    if (bytes.size() != 32 + size_t{cel.width} * 4 * cel.height) return std::nullopt;
    for (size_t at = 32; at < bytes.size(); at += 4) {
      cel.pixels.push_back({{bytes[at + 2], bytes[at + 1], bytes[at]}, bytes[at + 3]});
    }
    return cel;
  }
  const size_t row = cel.bits == 4 ? (cel.width + 1) / 2 : cel.width;
  if ((cel.bits != 4 && cel.bits != 8) || bytes.size() != 32 + row * cel.height) {
    return std::nullopt;
  }
  for (uint32_t y = 0; y < cel.height; ++y) {
    for (uint32_t x = 0; x < cel.width; ++x) {
      const uint8_t byte = bytes[32 + y * row + (cel.bits == 4 ? x / 2 : x)];
      cel.indices.push_back(cel.bits == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 15));
    }
  }
  return cel;
}

// The first colour group of a palette file with the 32-byte header and 24-bit colours.
inline std::vector<Color> ReadKissPalette(const Bytes& bytes) {
  std::vector<Color> colors;
  if (bytes.size() < 32 || bytes[4] != 0x10 || bytes[5] != 24) return colors;
  const size_t count = bytes[8] | (bytes[9] << 8);
  for (size_t n = 0; n < count && 32 + 3 * n + 2 < bytes.size(); ++n) {
    colors.push_back({bytes[32 + 3 * n], bytes[33 + 3 * n], bytes[34 + 3 * n]});
  }
  return colors;
}

// What the set in `directory` shows on page 0, its cels drawn from the last listed up (only
// those in `mapped`, when given), each in the colours of the palette file its line names.
// `why` collects what could not be read.
inline Shown ShowSet(const fs::path& directory, const Configuration& cnf, std::string& why,
                     const std::set<std::string>* mapped = nullptr) {
  Shown shown;
  if (cnf.palettes.empty()) {
    why += "no palette file; ";
    return shown;
  }
  std::vector<std::vector<Color>> palettes;
  for (const std::string& name : cnf.palettes) {
    palettes.push_back(ReadKissPalette(testing_support::ReadFile(directory / name)));
  }
  for (auto cel = cnf.cels.rbegin(); cel != cnf.cels.rend(); ++cel) {
    if (mapped != nullptr && mapped->count(cel->file) == 0) continue;
    const std::optional<KissCel> kiss =
        ReadKissCel(testing_support::ReadFile(directory / cel->file));
    if (!kiss) {
      why += cel->file + " is no cel; ";
      continue;
    }
    // A 32-bit cel names no palette file; it is drawn over the play area's colour 0.
    const size_t listed = kiss->bits == 32 ? 0 : static_cast<size_t>(cel->palette);
    if ((kiss->bits != 32 && cel->palette < 0) || listed >= palettes.size()) {
      why += cel->file + " names no listed palette file; ";
      continue;
    }
    const std::vector<Color>& palette = palettes[listed];
    const auto page = cnf.places.find(0);
    const auto place = page == cnf.places.end()
                           ? std::map<int, std::pair<int, int>>::const_iterator()
                           : page->second.find(cel->object);
    if (page == cnf.places.end() || place == page->second.end()) {
      why += cel->file + "'s object has no place; ";
      continue;
    }
    const uint32_t x0 = static_cast<uint32_t>(place->second.first) + kiss->xoff;
    const uint32_t y0 = static_cast<uint32_t>(place->second.second) + kiss->yoff;
    if (kiss->bits == 32) {
      PaintRgba(
          shown, x0, y0, kiss->width, kiss->height,
          [&](uint32_t x, uint32_t y) { return kiss->pixels[y * kiss->width + x]; },
          palette.empty() ? Color{} : palette[0]);
      continue;
    }
    Paint(
        shown, x0, y0, kiss->width, kiss->height,
        [&](uint32_t x, uint32_t y) { return kiss->indices[y * kiss->width + x] == 0; },
        [&](uint32_t x, uint32_t y) {
          const uint8_t index = kiss->indices[y * kiss->width + x];
          return index < palette.size() ? palette[index] : Color{1, 2, 3};
        });
  }
  return shown;
}

// ---- FKiSS run ---------------------------------------------------------------------------

// What an FKiSS viewer shows in turn: the cels mapped after initialize() and after each alarm,
// and how long each stays (its timer), up to `steps` states or until no timer is left.
struct Played {
  std::vector<std::set<std::string>> mapped;
  std::vector<int64_t> held;  // milliseconds each state stayed; the last one's is -1 (still)
  bool stopped = false;       // no timer was left
  std::string why;            // actions the run could not take
};

// The argument of `map("x.cel")` or the numbers of `timer(N, MS)`.
inline std::string Argument(const std::string& statement) {
  const size_t open = statement.find('(');
  const size_t close = statement.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::string inner = statement.substr(open + 1, close - open - 1);
  if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
    inner = inner.substr(1, inner.size() - 2);
  }
  return inner;
}

inline Played PlayFKiSS(const Configuration& cnf, size_t steps) {
  Played played;
  std::set<std::string> mapped;
  for (const CelLine& cel : cnf.cels) mapped.insert(cel.file);
  std::map<long, int64_t> timers;  // alarm -> milliseconds left
  const auto run = [&](const std::string& event) {
    for (const Event& e : cnf.events) {
      if (e.name != event) continue;
      for (const std::string& action : e.actions) {
        const std::string argument = Argument(action);
        if (action.rfind("map(", 0) == 0) {
          mapped.insert(argument);
        } else if (action.rfind("unmap(", 0) == 0) {
          mapped.erase(argument);
        } else if (action.rfind("timer(", 0) == 0) {
          char* end = nullptr;
          const long alarm = std::strtol(argument.c_str(), &end, 10);
          const long ms = std::strtol(end + 1, nullptr, 10);
          if (ms == 0) {
            timers.erase(alarm);
          } else {
            timers[alarm] = ms;
          }
        } else {
          played.why += "unknown action " + action + "; ";
        }
      }
    }
  };
  run("initialize()");
  played.mapped.push_back(mapped);
  while (played.mapped.size() < steps) {
    if (timers.empty()) {
      played.stopped = true;
      break;
    }
    auto next = timers.begin();
    for (auto t = timers.begin(); t != timers.end(); ++t) {
      if (t->second < next->second) next = t;
    }
    const long alarm = next->first;
    const int64_t elapsed = next->second;
    for (auto& t : timers) t.second -= elapsed;
    timers.erase(alarm);
    played.held.push_back(elapsed);
    run("alarm(" + std::to_string(alarm) + ")");
    played.mapped.push_back(mapped);
  }
  played.held.push_back(-1);
  return played;
}

}  // namespace set_support
