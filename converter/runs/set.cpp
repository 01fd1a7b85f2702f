// The set builder: pictures read and checked before anything is written, their
// colours gathered into one palette file (or mapped onto the set's own), a cel per picture
// at its place, and the starting configuration file.
#include "set.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alpha.h"
#include "animation.h"
#include "box.h"
#include "cel.h"
#include "configuration.h"
#include "console.h"
#include "fkiss.h"
#include "holders.h"
#include "input_file.h"
#include "kcf.h"
#include "kiss.h"
#include "layout.h"
#include "names.h"
#include "output_file.h"
#include "palette_map.h"
#include "perceptual.h"
#include "picture_file.h"
#include "rebuild.h"
#include "reduce.h"
#include "set_palettes.h"
#include "set_truecolor.h"
#include "stable_palette.h"
#include "stages.h"

namespace zoraven {
namespace {

constexpr size_t kIndexCount = kMaxPictureColors;

// The picture's base name: its last component without a final ".gif" or ".png".
std::string BaseName(const std::string& path) {
  std::string base = path.substr(DirectoryOf(path).size());
  if (EndsWithIgnoringCase(base, ".gif") || EndsWithIgnoringCase(base, ".png")) {
    base.resize(base.size() - 4);
  }
  return base;
}

// An index that a picture uses: its colour, whether it shows as transparent, how many pixels
// use it, their box, and the set's index it takes.
struct Use {
  uint8_t index = 0;
  bool clear = false;
  RGBtype color{};
  uint64_t count = 0;
  BoundingBox box;
  uint16_t map = 0;
};

// One cel of the set: what the first reading of its picture gathered, so that its pixels can
// go before the next picture is read, and its name.
struct SetCel {
  size_t source = 0;  // the picture file it came from
  uint64_t partly_transparent = 0;
  int64_t shift_x = 0;  // added to x and y for the cel's offsets: a PNG's offset, the layout's
  int64_t shift_y = 0;
  size_t color_count = 0;       // its visible colours, counted past 256 for one without indices
  size_t palette = 0;           // its palette file
  SoftPixels soft;              // a palette cel's soft pixels, cut at the alpha threshold
  std::vector<Use> uses;        // in the order of first use
  std::vector<RGBtype> colors;  // a palette cel's visible colours in the order first used
  std::string file;             // the path written
  std::string listed;           // the name in the configuration
  ObjectPlace place;            // its object's place on the play area
  uint16_t screen_width = 0;
  uint16_t screen_height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  BoundingBox box;
  bool has_clear = false;
  bool joined = false;           // one object with the cel before it: a later frame of an animation
  bool true_color = false;       // a 32-bit cel: its box is found as it is first read
  bool visible = false;          // a 32-bit cel holds a pixel not wholly transparent
  bool rgba_only = false;        // its picture has no indices: it holds more than 256 colours
  bool reduced = false;          // remapped through the colour reduction
  bool from_true_color = false;  // its picture is a true-colour one: -p maps it by CIELAB
  RGBtype clear_color{};         // the colour of the picture's lowest transparent index
};

// A picture file of the set, as it was when first read: the second reading must find it so.
struct Source {
  std::string name;
  SoftPixels soft;                   // its cels' soft pixels
  std::vector<std::string> notes;    // the parts of its one line on standard error
  std::vector<std::string> details;  // with --verbose, the lines after it
  size_t first = 0;                  // its first cel
  size_t count = 0;                  // its cels
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  int32_t animation = -1;  // its timeline, when its frames are an animation
  bool offset = false;     // a PNG's offset places it, or its frames sit on a larger screen
};

// An index's colour; one beyond the picture's table is black, as a palette file pads it.
RGBtype ColorOf(const Picture& picture, uint8_t index) {
  return index < picture.color_count ? picture.colors[index] : RGBtype{0, 0, 0};
}

// What the set needs of a picture: its place and size, its transparent colour, and the
// indices it uses in the order they are first used, each with its pixels and their box.
void Gather(const Picture& picture, SetCel& cel, bool true_color) {
  cel.screen_width = picture.screen_width;
  cel.screen_height = picture.screen_height;
  cel.x = picture.x;
  cel.y = picture.y;
  cel.width = picture.width;
  cel.height = picture.height;
  cel.partly_transparent = picture.partly_transparent;
  if (picture.has_offset) {
    cel.shift_x = picture.offset_x;
    cel.shift_y = picture.offset_y;
  }
  cel.soft = picture.soft;
  cel.true_color = true_color;
  if (true_color) {
    cel.visible = TrueColorBox(picture, cel.box);
    return;
  }
  for (size_t n = 0; n < kIndexCount; ++n) {
    if (!picture.clear[n]) continue;
    cel.has_clear = true;
    cel.clear_color = ColorOf(picture, static_cast<uint8_t>(n));
    break;
  }
  uint64_t counts[kIndexCount] = {};
  BoundingBox boxes[kIndexCount];
  std::vector<uint8_t> order;
  const gifrowstype& rows = picture.pixels.get();
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = rows.row[y];
    const auto y16 = static_cast<uint16_t>(y);
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t index = row[x];
      const auto x16 = static_cast<uint16_t>(x);
      BoundingBox& box = boxes[index];
      if (counts[index]++ == 0) {
        order.push_back(index);
        box = BoundingBox{x16, y16, x16, y16};
        continue;
      }
      box.lowx = std::min(box.lowx, x16);
      box.hix = std::max(box.hix, x16);
      box.hiy = y16;
    }
  }
  cel.uses.reserve(order.size());
  for (const uint8_t index : order) {
    cel.uses.push_back(
        Use{index, picture.clear[index], ColorOf(picture, index), counts[index], boxes[index]});
  }
}

uint32_t Packed(const RGBtype& c) {
  return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

// Readies the picture for its cel as ReadyForCel does, but a palette cel's picture of more
// colours than a palette holds is kept, without indices, for the reduction or -p.
bool ReadyForSetCel(Picture& picture, const RunOptions& options, bool& true_color) {
  if (options.truecolor != TrueColorCels::kNone) return ReadyForCel(picture, options, true_color);
  true_color = false;
  ApplyAlphaCut(picture, PaletteCut(options));
  return true;
}

// What the set needs of a picture of too many colours for indices: its place and size, and
// the box of the pixels the alpha cut shows, as one use that stands for all its colours.
void GatherWithoutIndices(const Picture& picture, const RunOptions& options, SetCel& cel) {
  Gather(picture, cel, true);  // the place, the size and the soft pixels
  cel.true_color = false;
  cel.rgba_only = true;
  const AlphaCut cut = PaletteCut(options);
  Use use{1, false, {}, 0, BoundingBox{picture.width, picture.height, 0, 0}};
  bool clear = false;  // a pixel is transparent
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.rgba.row(y);
    for (uint32_t x = 0; x < picture.width; ++x) {
      RGBtype color{};
      if (!ShownInPalette(row + x * kRGBABytes, cut, color)) {
        clear = true;
        continue;
      }
      const auto x16 = static_cast<uint16_t>(x);
      const auto y16 = static_cast<uint16_t>(y);
      if (use.count++ == 0) use.box.lowy = y16;
      use.box.lowx = std::min(use.box.lowx, x16);
      use.box.hix = std::max(use.box.hix, x16);
      use.box.hiy = y16;
    }
  }
  if (use.count > 0) cel.uses.push_back(use);
  // The picture's colours counted past 256, its transparent one among them when it has any.
  cel.color_count = picture.distinct - (clear && picture.distinct > 0 ? 1 : 0);
}

// A palette cel's visible colours, each once, in the order first used.
void FindColors(SetCel& cel) {
  if (cel.true_color || cel.rgba_only) return;
  std::unordered_map<uint32_t, bool> seen;
  for (const Use& use : cel.uses) {
    if (use.clear) continue;
    if (seen.try_emplace(Packed(use.color), true).second) cel.colors.push_back(use.color);
  }
  cel.color_count = cel.colors.size();
}

// The picture's pixels as RGBA for the colour reduction, as its palette cel would show
// them: from its indices, the transparent ones clear, or from its own pixels cut at the
// alpha threshold.
RgbaRows RgbaOf(const Picture& picture, const RunOptions& options) {
  if (picture.HasIndices()) {
    return RgbaRows{picture.width, picture.height, [&picture](uint32_t y, uint8_t* rgba) {
                      const uint8_t* row = picture.pixels.get().row[y];
                      for (uint32_t x = 0; x < picture.width; ++x) {
                        const RGBtype color = ColorOf(picture, row[x]);
                        rgba[size_t{4} * x] = color.red;
                        rgba[size_t{4} * x + 1] = color.green;
                        rgba[size_t{4} * x + 2] = color.blue;
                        rgba[size_t{4} * x + 3] = picture.clear[row[x]] ? 0 : kOpaqueAlpha;
                      }
                    }};
  }
  return RgbaRows{picture.width, picture.height,
                  [&picture, cut = PaletteCut(options)](uint32_t y, uint8_t* rgba) {
                    const uint8_t* row = picture.rgba.row(y);
                    for (uint32_t x = 0; x < picture.width; ++x) {
                      RGBtype color{};
                      const bool shown = ShownInPalette(row + x * kRGBABytes, cut, color);
                      rgba[size_t{4} * x] = color.red;
                      rgba[size_t{4} * x + 1] = color.green;
                      rgba[size_t{4} * x + 2] = color.blue;
                      rgba[size_t{4} * x + 3] = shown ? kOpaqueAlpha : 0;
                    }
                  }};
}

// Whether the first reading adds the picture to the reduction's histogram: it may be
// reduced, or -p --dither remaps it.
bool MayReduce(const RunOptions& options, const SetCel& cel) {
  if (cel.true_color) return false;
  if (!options.palette.empty()) return options.dither;
  return options.one_palette || cel.color_count > kMaxSetColors;
}

// Each cel's palette file and the set's index of each colour it uses (a reduced cel's only
// tell visible from transparent until it is remapped).
PalettePlan PlanSetPalettes(std::vector<SetCel>& cels, bool one_palette) {
  std::vector<std::vector<RGBtype>> colors;
  std::vector<CelColors> kinds;
  colors.reserve(cels.size());
  for (const SetCel& cel : cels) {
    colors.push_back(cel.colors);
    kinds.push_back(cel.true_color  ? CelColors::kNoPalette
                    : cel.rgba_only ? CelColors::kTooMany
                                    : CelColors::kListed);
  }
  PalettePlan plan = PlanPalettes(colors, kinds, one_palette);
  std::vector<std::unordered_map<uint32_t, uint16_t>> index(plan.colors.size());
  for (size_t file = 0; file < plan.colors.size(); ++file) {
    for (size_t n = 0; n < plan.colors[file].size(); ++n) {
      index[file].try_emplace(Packed(plan.colors[file][n]), static_cast<uint16_t>(n + 1));
    }
  }
  for (size_t i = 0; i < cels.size(); ++i) {
    SetCel& cel = cels[i];
    cel.palette = plan.palette_of[i];
    cel.reduced = plan.reduced[i];
    for (Use& use : cel.uses) {
      if (use.clear) continue;  // map stays 0
      use.map = cel.reduced ? 1 : index[cel.palette].at(Packed(use.color));
    }
  }
  return plan;
}

// Says why the reduced pictures cannot be reduced: what this build lacks, and the option
// that gets past it.
void RefuseReduction(const std::vector<SetCel>& cels, const std::vector<Source>& sources,
                     const std::string& why) {
  for (const SetCel& cel : cels) {
    if (!cel.reduced) continue;
    if (cel.color_count > kMaxSetColors) {
      std::printf(
          "%s holds %zu colours, more than the 255 that a palette file holds beside the "
          "transparent colour 0, and %s: give --truecolor to keep the picture whole\n",
          sources[cel.source].name.c_str(), cel.color_count, why.c_str());
      return;
    }
  }
  std::unordered_map<uint32_t, bool> all;
  for (const SetCel& cel : cels) {
    for (const RGBtype& c : cel.colors) all.try_emplace(Packed(c), true);
  }
  std::printf(
      "The pictures from %s to %s hold %zu colours together, more than the 255 of one palette "
      "file, and %s: leave out --one-palette to give each group of pictures a palette file of "
      "its own\n",
      sources.front().name.c_str(), sources.back().name.c_str(), all.size(), why.c_str());
}

// The colours that took their nearest, for the picture's line, and each of them after it.
void NoteNearest(Source& source, const std::string& setname, const gifpaltype* set, uint64_t colors,
                 uint64_t pixels, const std::string& distance,
                 const std::vector<InexactColor>& each) {
  if (colors == 0) return;
  source.notes.push_back(Plural(colors, "colour", "colours") + " (" +
                         Plural(pixels, "pixel", "pixels") + ") not in " + setname +
                         " took the nearest colour" + distance);
  for (const InexactColor& inexact : each) {
    source.details.push_back("  " + Hex(inexact.color) + " (" +
                             Plural(inexact.pixels, "pixel", "pixels") + ") took colour " +
                             std::to_string(inexact.took) + ", " + Hex(set->color[inexact.took]));
  }
}

void NotePerceptual(Source& source, const std::string& setname, const gifpaltype* set,
                    const PerceptualCost& cost) {
  char largest[64];
  std::snprintf(largest, sizeof largest, " by CIELAB difference (CIE 1976); the largest is %.1f",
                cost.largest);
  NoteNearest(source, setname, set, cost.colors, cost.pixels, largest, cost.each);
}

// The picture's one line on standard error, and with --verbose the lines after it.
void SayNotes(Source& source) {
  if (source.notes.empty()) return;
  std::string line = source.name + ": ";
  for (size_t i = 0; i < source.notes.size(); ++i) {
    line += (i == 0 ? "" : "; ") + source.notes[i];
  }
  Warn(line);
  for (const std::string& detail : source.details) Warn(detail);
}

// A rebuild's palette files: those the configuration lists (or NAME.kcf), every colour kept
// at its index, and the new ones that this run's new cels take where the kept ones have no
// room for them.
struct RebuildPalettes {
  std::vector<StablePalette> files;
  std::vector<std::string> paths;   // as written
  std::vector<std::string> listed;  // as the configuration names them
  std::vector<size_t> of_line;      // the file of each palette line; empty when it lists none
  std::vector<bool> taken;          // a cel of this run takes it: it is written again
};

enum class Kept : uint8_t { kNone, kRead, kRefused };

// Reads a kept palette file and keeps its entries that the configuration's cels lines
// `numbers` name, where this run does not make them (all of them when those are not known).
bool ReadKept(const std::string& path, const std::vector<size_t>& numbers,
              const std::vector<SetCel>& cels, const ConfigurationUpdate* update,
              StablePalette& stable, std::string& why) {
  if (!stable.Read(path, why)) return false;
  std::vector<RunCel> made;
  made.reserve(cels.size());
  for (const SetCel& cel : cels) made.push_back(RunCel{cel.listed, {}, 0, 0});
  std::vector<bool> used;
  bool known = update != nullptr;
  for (const size_t number : numbers) known = known && update->KeptIndices(made, number, used);
  if (known) {
    stable.KeepUsed(used);
  } else {
    stable.KeepAll();
  }
  return true;
}

// Whether a configuration's name leads out of its directory: absolute, or through "..".
bool OutsideDirectory(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The palette files a rebuild keeps: each that the configuration lists, else NAME.kcf. kNone
// when the configuration lists no more than one and it cannot be read: the palette is then
// made afresh; kRefused after saying why, when one of several cannot be read.
Kept KeepPalettes(const std::string& kcfname, const std::string& directory,
                  const std::vector<SetCel>& cels, const ConfigurationUpdate* update,
                  const std::string& cnfname, RebuildPalettes& kept) {
  if (update == nullptr || update->PaletteFiles() == 0) {
    if (!IsFile(kcfname)) return Kept::kNone;
    std::string why;
    StablePalette& stable = kept.files.emplace_back();
    if (!ReadKept(kcfname, {0}, cels, update, stable, why)) {
      Warn("warning: " + kcfname + (why.empty() ? " cannot be read" : " " + why) +
           "; its colours are made afresh");
      return Kept::kNone;
    }
    kept.paths.push_back(kcfname);
    kept.listed.push_back(kcfname.substr(directory.size()));
    return Kept::kRead;
  }
  const size_t lines = update->PaletteFiles();
  kept.of_line.assign(lines, SIZE_MAX);
  for (size_t n = 0; n < lines; ++n) {
    const PaletteLine& line = update->Palette(n);
    // Two lines that name one file share it.
    for (size_t m = 0; m < n && !line.found.empty(); ++m) {
      if (Lower(update->Palette(m).found) == Lower(line.found)) kept.of_line[n] = kept.of_line[m];
    }
    if (kept.of_line[n] != SIZE_MAX) continue;
    const std::string path = line.found.empty() ? directory + line.file : line.found;
    std::vector<size_t> numbers;
    for (size_t m = n; m < lines; ++m) {
      if (m == n || (!line.found.empty() && Lower(update->Palette(m).found) == Lower(line.found))) {
        numbers.push_back(m);
      }
    }
    // A palette file outside the set's directory is one the set shares (-p): a rebuild
    // maps onto it when given -p, and never writes it.
    if (OutsideDirectory(line.file)) {
      std::printf(
          "%s takes its colours from %s, outside the set's directory, which a rebuild does not "
          "write: give -p %s to map the pictures onto it, or --force to make the set afresh\n",
          cnfname.c_str(), line.file.c_str(), line.file.c_str());
      return Kept::kRefused;
    }
    std::string why;
    StablePalette stable;
    if (line.found.empty() || !ReadKept(path, numbers, cels, update, stable, why)) {
      if (lines == 1) {
        if (!line.found.empty()) {
          Warn("warning: " + path + (why.empty() ? " cannot be read" : " " + why) +
               "; its colours are made afresh");
        }
        return Kept::kNone;
      }
      std::printf(
          "%s lists the palette file %s, which %s, and a rebuild keeps the colours of each; give "
          "--force to make the set afresh\n",
          cnfname.c_str(), line.file.c_str(),
          line.found.empty() ? "is missing" : (why.empty() ? "cannot be read" : why.c_str()));
      return Kept::kRefused;
    }
    kept.of_line[n] = kept.files.size();
    kept.files.push_back(stable);
    kept.paths.push_back(path);
    kept.listed.push_back(line.file);
  }
  return Kept::kRead;
}

// False after saying why, when a picture needs its colours reduced, which a rebuild does
// not do.
bool RebuildsWithoutReduction(const std::vector<SetCel>& cels, const std::vector<Source>& sources) {
  const auto reduced = std::find_if(cels.begin(), cels.end(), [](const SetCel& cel) {
    return !cel.true_color && cel.color_count > kMaxSetColors;
  });
  if (reduced == cels.end()) return true;
  std::printf(
      "%s holds %zu colours, which a rebuild's kept palette file cannot take: give "
      "--truecolor=auto to keep it whole, or --force to make the set afresh\n",
      sources[reduced->source].name.c_str(), reduced->color_count);
  return false;
}

// A new palette file of the set for a rebuild: the first NAME-K.kcf that neither the rebuild
// nor the directory has, in any case.
void AddPaletteFile(const std::string& set_name, const std::string& directory,
                    const RGBtype& background, RebuildPalettes& kept) {
  for (size_t number = 0;; ++number) {
    const std::string path = PaletteFileName(set_name, number);
    const std::string listed = path.substr(directory.size());
    if (std::any_of(kept.listed.begin(), kept.listed.end(),
                    [&](const std::string& name) { return Lower(name) == Lower(listed); }) ||
        !FindFileIgnoringCase(directory, listed).empty()) {
      continue;
    }
    kept.files.emplace_back().Start(background);
    kept.paths.push_back(path);
    kept.listed.push_back(listed);
    return;
  }
}

// A rebuild's colours: each cel the configuration lists onto the palette file its line
// names, each new one onto the file where its colours fit with the fewest new entries, else
// onto a new file (one file with --one-palette), new colours taking the free entries. False
// after saying, for each file that has too few, which pictures bring how many new colours.
bool StableColors(std::vector<SetCel>& cels, const std::vector<Source>& sources,
                  const ConfigurationUpdate* update, const RunOptions& options,
                  const std::string& directory, RebuildPalettes& kept) {
  const std::string cnfname = options.set_name + ".cnf";
  const RGBtype background{options.background[0], options.background[1], options.background[2]};
  std::vector<size_t> file_of(cels.size(), SIZE_MAX);
  for (size_t i = 0; i < cels.size(); ++i) {
    const SetCel& cel = cels[i];
    if (cel.true_color) continue;
    const size_t line = update != nullptr ? update->PaletteOf(cel.listed) : 0;
    if (line == SIZE_MAX) continue;
    if (kept.of_line.empty()) {
      file_of[i] = 0;
    } else if (line < kept.of_line.size()) {
      file_of[i] = kept.of_line[line];
    } else {
      std::printf(
          "%s puts %s on palette file *%zu, which it does not list; give --force to make the set "
          "afresh\n",
          cnfname.c_str(), cel.listed.c_str(), line);
      return false;
    }
  }
  const size_t kept_files = kept.files.size();
  std::vector<size_t> room;                   // each file's free entries before this run
  std::vector<std::vector<size_t>> brought;   // each file's new colours by picture
  std::vector<std::vector<RGBtype>> refused;  // each file's colours that found no entry
  const auto take = [&](SetCel& cel, size_t file) {
    while (room.size() < kept.files.size()) {
      room.push_back(kept.files[room.size()].Free());
      brought.emplace_back(sources.size());
      refused.emplace_back();
    }
    cel.palette = file;
    kept.taken.resize(kept.files.size(), false);
    kept.taken[file] = true;
    StablePalette& stable = kept.files[file];
    for (Use& use : cel.uses) {
      if (use.clear) continue;
      const size_t free = stable.Free();
      const int entry = stable.Take(use.color);
      if (entry >= 0) {
        use.map = static_cast<uint16_t>(entry);
        if (stable.Free() < free) ++brought[file][cel.source];
        continue;
      }
      std::vector<RGBtype>& colors = refused[file];
      if (std::none_of(colors.begin(), colors.end(),
                       [&](const RGBtype& color) { return SameColor(color, use.color); })) {
        colors.push_back(use.color);
        ++brought[file][cel.source];
      }
    }
  };
  // The listed cels first: their files keep room for their colours before new cels take any.
  for (size_t i = 0; i < cels.size(); ++i) {
    if (file_of[i] != SIZE_MAX) take(cels[i], file_of[i]);
  }
  for (size_t i = 0; i < cels.size(); ++i) {
    SetCel& cel = cels[i];
    if (cel.true_color || file_of[i] != SIZE_MAX) continue;
    size_t file = FewestNewEntries(kept.files, cel.colors);
    if (file == SIZE_MAX && (options.one_palette || update == nullptr)) {
      // No new file: the one with the fewest new entries is refused.
      file = 0;
      for (size_t n = 1; n < kept_files; ++n) {
        if (kept.files[n].NewEntries(cel.colors) < kept.files[file].NewEntries(cel.colors)) {
          file = n;
        }
      }
    } else if (file == SIZE_MAX) {
      AddPaletteFile(options.set_name, directory, background, kept);
      file = kept.files.size() - 1;
    }
    take(cel, file);
  }
  kept.taken.resize(kept.files.size(), false);
  bool fits = true;
  for (size_t file = 0; file < refused.size(); ++file) {
    if (refused[file].empty()) continue;
    std::string counts;
    for (size_t n = 0; n < sources.size(); ++n) {
      if (brought[file][n] == 0) continue;
      counts +=
          (counts.empty() ? "" : ", ") + sources[n].name + " " + std::to_string(brought[file][n]);
    }
    std::printf(
        "The pictures bring %zu new colours to %s, which keeps its colours for the cels made "
        "before and has room for %zu (new colours per picture: %s); give --force to make it "
        "afresh\n",
        room[file] + refused[file].size(), kept.paths[file].c_str(), room[file], counts.c_str());
    fits = false;
  }
  return fits;
}

// With -p: maps each cel onto the set's palette file as -z -p does, and warns of each
// colour that took its nearest, in the order of the picture's indices.
void MapOntoSet(std::vector<SetCel>& cels, std::vector<Source>& sources, const gifpaltype* set,
                const std::string& setname, bool verbose) {
  const gifpaltype searched = NearestSearchPalette(set);
  PerceptualNearest perceptual(set);
  for (SetCel& cel : cels) {
    if (cel.rgba_only) {
      // Mapped pixel by pixel as it is read again; its one use stands for every colour.
      for (Use& use : cel.uses) use.map = 1;
      continue;
    }
    if (cel.from_true_color) {
      PerceptualCost cost;
      for (Use& use : cel.uses) {
        if (use.clear) continue;
        double distance = 0;
        bool first = false;
        use.map = perceptual.IndexOf(use.color, distance, first);
        if (distance == 0) continue;
        ++cost.colors;
        cost.pixels += use.count;
        cost.largest = std::max(cost.largest, distance);
        if (verbose)
          cost.each.push_back(InexactColor{use.color, use.count, static_cast<uint8_t>(use.map)});
      }
      NotePerceptual(sources[cel.source], setname, set, cost);
      continue;
    }
    std::vector<Use*> by_index;
    by_index.reserve(cel.uses.size());
    for (Use& use : cel.uses) by_index.push_back(&use);
    std::sort(by_index.begin(), by_index.end(),
              [](const Use* a, const Use* b) { return a->index < b->index; });
    NearestColors nearest;
    for (Use* use : by_index) {
      if (use->clear) continue;
      const uint8_t found = SetIndexOf(set, &searched, use->color);
      use->map = found;
      if (!SameColor(set->color[found], use->color)) {
        nearest.Add(use->color, use->count, found, set->color[found]);
      }
    }
    // One line a picture; --verbose adds a line for each colour.
    if (!verbose) nearest.each.clear();
    char largest[64];
    std::snprintf(largest, sizeof largest, "; the largest distance is %.1f",
                  std::sqrt(static_cast<double>(nearest.largest_distance)));
    NoteNearest(sources[cel.source], setname, set, nearest.colors, nearest.pixels, largest,
                nearest.each);
  }
}

// The cel's box: the smallest rectangle of the pixels that are not colour 0 in the set.
bool FindBox(SetCel& cel) {
  if (cel.true_color) return cel.visible;
  bool any = false;
  BoundingBox box{cel.width, cel.height, 0, 0};
  for (const Use& use : cel.uses) {
    if (use.map == 0) continue;
    any = true;
    box.lowx = std::min(box.lowx, use.box.lowx);
    box.lowy = std::min(box.lowy, use.box.lowy);
    box.hix = std::max(box.hix, use.box.hix);
    box.hiy = std::max(box.hiy, use.box.hiy);
  }
  cel.box = box;
  return any;
}

// Puts the pixels of the cel's box into the set's indices, where they stand in the
// picture's rows; the picture's own indices are not needed after.
void TakeSetIndices(const SetCel& cel, Picture& picture) {
  uint16_t map[kIndexCount] = {};
  for (const Use& use : cel.uses) map[use.index] = use.map;
  const BoundingBox& box = cel.box;
  gifrowstype& rows = picture.pixels.get();
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    uint8_t* row = rows.row[y];
    for (uint32_t x = box.lowx; x <= box.hix; ++x) row[x] = static_cast<uint8_t>(map[row[x]]);
  }
}

// The cel of the box, from the picture's rows once they hold the set's indices
// (TakeSetIndices), at the box's place on the screen.
bool WriteSetCel(const SetCel& cel, const Picture& picture, const gifpaltype* palette, FILE* out) {
  ImageHolder image(AllocateImage());
  if (!image) FatalError("Can't Allocate Image");
  image->palette = const_cast<gifpaltype*>(palette);
  image->xoff = static_cast<uint16_t>(picture.x + cel.shift_x);
  image->yoff = static_cast<uint16_t>(picture.y + cel.shift_y);
  return WriteCEL(image.get(), picture.pixels.get(), cel.box, out, 1);
}

// What the remapping of a picture's reduced cels cost, for its one line.
struct RemapCost {
  std::unordered_map<uint32_t, bool> colors;  // the listed visible colours of its reduced cels
  size_t unlisted = 0;                        // the colours of those too many to list
  double squared = 0;                         // the squared error summed over their pixels
  uint64_t pixels = 0;
  size_t palette = 0;  // the palette file they were remapped onto
};

// Remaps a reduced cel's picture through the reduction into rows of the set's indices, which
// take the place of the picture's own. False after saying that the library failed.
bool RemapPicture(const SetCel& cel, Picture& picture, Reduction& reduction,
                  const std::string& name, const RunOptions& options, RemapCost& cost) {
  PictureRows remapped;
  remapped.Allocate(picture.width, picture.height);
  double mse = 0;
  if (!reduction.Remap(RgbaOf(picture, options), remapped.get().row, mse)) {
    std::printf("The colour reduction of %s failed\n", name.c_str());
    return false;
  }
  picture.pixels = std::move(remapped);
  uint64_t pixels = 0;  // the visible ones, over which the error is measured
  for (const Use& use : cel.uses) pixels += use.clear ? 0 : use.count;
  cost.squared += (mse < 0 ? 0.0 : mse) * static_cast<double>(pixels);
  cost.pixels += pixels;
  cost.palette = cel.palette;
  for (const RGBtype& c : cel.colors) cost.colors.try_emplace(Packed(c), true);
  if (cel.rgba_only) cost.unlisted += cel.color_count;
  return true;
}

// The picture's one line on its reduction: its colours, what they became and the error.
void NoteRemapped(Source& source, const RemapCost& cost, const std::string& palette,
                  size_t palette_colors, bool onto_set, bool dither) {
  char error[32];
  std::snprintf(error, sizeof error, "%.2f",
                cost.pixels == 0 ? 0.0 : cost.squared / static_cast<double>(cost.pixels));
  const size_t held = cost.colors.size() + cost.unlisted;
  std::string what;
  if (onto_set) {
    what = " remapped onto the " + std::to_string(palette_colors) + " of ";
  } else if (held > palette_colors) {
    what = " reduced to the " + std::to_string(palette_colors) + " of ";
  } else {
    what = " mapped onto the reduced " + std::to_string(palette_colors) + " of ";
  }
  source.notes.push_back(Plural(held, "colour", "colours") + what + palette +
                         (dither ? " with dithering" : "") + " (mean square error " + error + ")");
}

// The cels as a rebuild's update sees them: where each shows, at its object's place.
std::vector<RunCel> RunCels(const std::vector<SetCel>& cels) {
  std::vector<RunCel> run;
  run.reserve(cels.size());
  for (const SetCel& cel : cels) {
    const auto left = static_cast<uint32_t>(cel.x + cel.shift_x + cel.box.lowx);
    const auto top = static_cast<uint32_t>(cel.y + cel.shift_y + cel.box.lowy);
    run.push_back(RunCel{cel.listed, cel.place,
                         cel.place.x + left + (cel.box.hix - cel.box.lowx) + 1,
                         cel.place.y + top + (cel.box.hiy - cel.box.lowy) + 1,
                         cel.true_color ? SIZE_MAX : cel.palette, cel.joined});
  }
  return run;
}

// False after saying so when the cel's place passes a cel's 16-bit offsets.
bool WithinOffsets(const SetCel& cel, const std::string& name) {
  if (cel.x + cel.shift_x + cel.box.lowx <= UINT16_MAX &&
      cel.y + cel.shift_y + cel.box.lowy <= UINT16_MAX) {
    return true;
  }
  std::printf("%s lies beyond a cel's offsets of at most 65535\n", name.c_str());
  return false;
}

// Whether the cel file that a rebuild replaces has the cel's offsets when its picture's box
// starts at `lowx`,`lowy`: 0,0 for the offsets at its place on its picture. The artist's
// places for its object were chosen for the offsets it has.
bool OldCelOffsets(const SetCel& cel, uint32_t lowx, uint32_t lowy) {
  std::string why;
  const File in(OpenRegularFile(cel.file, why));
  uint8_t header[kKissHeaderSize];
  if (!in || std::fread(header, 1, sizeof header, in.get()) != sizeof header ||
      !std::equal(kKissMagic, kKissMagic + 4, header) || header[kKissMarkAt] != kCelMark) {
    return false;
  }
  return GetWord(header + kCelXOffsetAt) == cel.x + cel.shift_x + cel.box.lowx - lowx &&
         GetWord(header + kCelYOffsetAt) == cel.y + cel.shift_y + cel.box.lowy - lowy;
}

// Lays the pictures out (LayOut) and gives each cel its object's place; the cels of a picture
// laid out are cut from the box of them all, at its place. A picture that a rebuilt
// configuration lists keeps the offsets its cels had, laid out or not. Returns the play area. The
// cels' places on their pictures are checked first to lie at 0 or more.
Layout ArrangeCels(std::vector<SetCel>& cels, const std::vector<Source>& sources, bool stack,
                   const ConfigurationUpdate* update) {
  std::vector<LayoutPicture> pictures;
  pictures.reserve(sources.size());
  for (const Source& source : sources) {
    LayoutPicture& picture = pictures.emplace_back();
    picture.lowx = UINT32_MAX;
    picture.lowy = UINT32_MAX;
    // A picture of which a cel is listed is the artist's to place: a new frame of a listed
    // animation joins its object.
    picture.listed = false;
    for (size_t i = source.first; i < source.first + source.count; ++i) {
      const SetCel& cel = cels[i];
      const auto x = static_cast<uint32_t>(cel.x + cel.shift_x);
      const auto y = static_cast<uint32_t>(cel.y + cel.shift_y);
      picture.width = std::max<uint32_t>(picture.width, cel.screen_width);
      picture.height = std::max<uint32_t>(picture.height, cel.screen_height);
      picture.reach_x = std::max(picture.reach_x, x + cel.width);
      picture.reach_y = std::max(picture.reach_y, y + cel.height);
      // A GIF's image that is not its whole screen, or a PNG's offset, places the picture.
      picture.placed = picture.placed || source.offset || cel.x != 0 || cel.y != 0 ||
                       cel.width != cel.screen_width || cel.height != cel.screen_height;
      picture.lowx = std::min(picture.lowx, x + cel.box.lowx);
      picture.lowy = std::min(picture.lowy, y + cel.box.lowy);
      picture.hix = std::max(picture.hix, x + cel.box.hix);
      picture.hiy = std::max(picture.hiy, y + cel.box.hiy);
      picture.listed = picture.listed || (update != nullptr && update->Lists(cel.listed));
    }
  }
  Layout layout = LayOut(pictures, stack, update != nullptr ? update->Width() : 0);
  for (size_t n = 0; n < sources.size(); ++n) {
    const Spot& spot = layout.spots[n];
    bool laid_out = spot.laid_out;
    if (pictures[n].listed) {
      const auto first = cels.begin() + static_cast<std::ptrdiff_t>(sources[n].first);
      const auto last = first + static_cast<std::ptrdiff_t>(sources[n].count);
      const auto had = [&](uint32_t lowx, uint32_t lowy) {
        return std::any_of(first, last,
                           [&](const SetCel& cel) { return OldCelOffsets(cel, lowx, lowy); });
      };
      if (had(0, 0)) {
        laid_out = false;
      } else if (had(pictures[n].lowx, pictures[n].lowy)) {
        laid_out = true;
      }
    }
    if (!laid_out) continue;
    for (size_t i = sources[n].first; i < sources[n].first + sources[n].count; ++i) {
      cels[i].shift_x -= pictures[n].lowx;
      cels[i].shift_y -= pictures[n].lowy;
      cels[i].place = ObjectPlace{spot.x, spot.y};
    }
  }
  return layout;
}

// Picture rows this large or more are handed back to the system once released.
constexpr size_t kTrimmedRows = size_t{1} << 20;

// Releases the picture's pixels before the next picture is read. The allocator keeps a
// freed block of a size it has seen freed before for the next allocation, so a smaller
// picture's rows would stay beside a larger one's: large rows are given back at once.
void ReleasePixels(Picture& picture) {
  const size_t bytes = size_t{picture.width} * picture.height;
  { const PictureRows released(std::move(picture.pixels)); }
  { const PictureRGBA released(std::move(picture.rgba)); }
  if (bytes >= kTrimmedRows) malloc_trim(0);
}

// Whether `st` is the file that `source` was when first read: the same file, of the same
// size, not written since.
bool SameFile(const Source& source, const struct stat& st) {
  return st.st_dev == source.device && st.st_ino == source.inode && st.st_size == source.size &&
         st.st_mtim.tv_sec == source.modified.tv_sec &&
         st.st_mtim.tv_nsec == source.modified.tv_nsec;
}

void SayChanged(const Source& source) {
  std::printf("%s changed while the set was made\n", source.name.c_str());
}

// A configuration line is read as words: a name holding a blank, a tab or a ";" cannot stand
// on it, and any other control character breaks the line.
constexpr const char* kWordBreaks = " \t;";

// The first control character of `name` other than a tab, or null.
const char* ControlCharacter(const std::string& name) {
  for (const char& c : name) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return &c;
  }
  return nullptr;
}

// `name` with each control character but a tab shown as \xHH, so that a message stays on its
// line.
std::string Shown(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
      shown.push_back(c);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    shown += escape;
  }
  return shown;
}

// False after saying why the `what` name `listed` cannot stand on a configuration line and
// what to rename (`source`, or "it").
bool FitsConfigurationLine(const char* what, const std::string& listed, const std::string& source) {
  if (listed.find_first_of(kWordBreaks) != std::string::npos) {
    std::printf(
        "The %s name %s holds a blank, a tab or a \";\", which a configuration line cannot "
        "hold: rename %s\n",
        what, Shown(listed).c_str(), Shown(source).c_str());
    return false;
  }
  if (const char* control = ControlCharacter(listed)) {
    std::printf(
        "The %s name %s holds the control character %s, which a configuration line cannot hold: "
        "rename %s\n",
        what, Shown(listed).c_str(), Shown(std::string(1, *control)).c_str(),
        Shown(source).c_str());
    return false;
  }
  return true;
}

// False after saying why, when what stands at an output's name cannot become the output.
bool RefuseOutput(const std::string& name, OutputKind kind, bool linked) {
  const std::string why = NotAnOutput(name, kind, linked);
  if (why.empty()) return true;
  std::printf("%s\n", why.c_str());
  return false;
}

// The composition reading of an animation's GIF, from the same file as the first: each
// distinct composed frame a cel, the later ones joined to the first's object, and the
// frames' timeline kept for the second reading and the FKiSS lines. False after saying why.
bool ComposeFrames(Source& source, size_t number, const RunOptions& options,
                   std::vector<SetCel>& cels, std::vector<Timeline>& timelines,
                   const std::function<void(const Picture&, SetCel&, bool)>& gather) {
  const uint64_t max_pixels = options.max_pixels;
  FrameComposer composer(
      [&](Picture& picture) {
        // A composed frame is a picture like any other: --truecolor makes it a 32-bit cel.
        bool true_color = false;
        if (!ReadyForSetCel(picture, options, true_color)) return false;
        SetCel& cel = cels.emplace_back();
        cel.source = number;
        cel.joined = cels.size() > source.first + 1;
        gather(picture, cel, true_color);
        ReleasePixels(picture);
        return true;
      },
      nullptr, max_pixels);
  bool changed = false;
  PictureSink sink;
  sink.opened = [&](const struct stat& st) {
    changed = !SameFile(source, st);
    return !changed;
  };
  sink.take = [&](Picture& picture) { return composer.Add(picture); };
  const bool read = ReadPictureFile(source.name, false, max_pixels, sink);
  if (changed) SayChanged(source);
  if (!read) return false;
  if (cels.size() == source.first) {
    std::printf("%s has no visible pixels in any frame\n", source.name.c_str());
    return false;
  }
  source.animation = static_cast<int32_t>(timelines.size());
  timelines.push_back(composer.timeline());
  return true;
}

// The set's animations in the order of their pictures, with their cels' names.
std::vector<Animation> Animations(const std::vector<Source>& sources,
                                  const std::vector<SetCel>& cels,
                                  const std::vector<Timeline>& timelines) {
  std::vector<Animation> animations;
  for (const Source& source : sources) {
    if (source.animation < 0) continue;
    const Timeline& timeline = timelines[static_cast<size_t>(source.animation)];
    Animation& animation = animations.emplace_back();
    animation.picture = source.name;
    for (size_t n = 0; n < source.count; ++n)
      animation.cels.push_back(cels[source.first + n].listed);
    animation.shown = timeline.shown;
    for (const uint16_t delay : timeline.delay)
      animation.delays.push_back(DelayMilliseconds(delay));
    animation.loop = timeline.loop;
  }
  return animations;
}

}  // namespace

std::string ChoosePictureName(const std::string& typed) {
  if (IsFile(typed)) return typed;
  for (const char* extension : {".gif", ".png", ".GIF", ".PNG"}) {
    if (IsFile(typed + extension)) return typed + extension;
  }
  return typed;
}

int RunSet(const RunOptions& options, const OutputSeams& seams) {
  const std::string directory = DirectoryOf(options.set_name);
  const std::string kcfname = PaletteFileName(options.set_name, 0);
  const std::string cnfname = options.set_name + ".cnf";

  // Every picture is read and every name checked before anything is written. This first
  // reading keeps what the set needs of each picture, not its pixels: the second reading,
  // once the palette is known, writes the cels one picture at a time.
  std::vector<Source> sources;
  std::vector<SetCel> cels;
  std::vector<Timeline> timelines;
  Reduction reduction;
  bool reduce_added = true;  // every picture that may be reduced went into its histogram
  sources.reserve(options.pictures.size());
  for (const std::string& typed : options.pictures) {
    Source& source = sources.emplace_back();
    source.name = ChoosePictureName(typed);
    source.first = cels.size();
    Progress(source.name);
    PictureSink sink;
    // A set of 32-bit cels only needs no colour indices of a true-colour picture.
    sink.palette_cels = options.truecolor != TrueColorCels::kAll;
    sink.opened = [&source](const struct stat& st) {
      source.device = st.st_dev;
      source.inode = st.st_ino;
      source.size = st.st_size;
      source.modified = st.st_mtim;
      return true;
    };
    Timeline timing;
    // The rectangle that the images cover together, and the screen: an animation's frames
    // that leave part of the screen uncovered sit at their place on it.
    uint32_t left = UINT32_MAX;
    uint32_t top = UINT32_MAX;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t screen_width = 0;
    uint32_t screen_height = 0;
    sink.take = [&](Picture& picture) {
      NoteTiming(timing, picture);
      left = std::min<uint32_t>(left, picture.x);
      top = std::min<uint32_t>(top, picture.y);
      right = std::max<uint32_t>(right, uint32_t{picture.x} + picture.width);
      bottom = std::max<uint32_t>(bottom, uint32_t{picture.y} + picture.height);
      screen_width = std::max<uint32_t>(screen_width, picture.screen_width);
      screen_height = std::max<uint32_t>(screen_height, picture.screen_height);
      bool true_color = false;
      if (!ReadyForSetCel(picture, options, true_color)) return false;
      SetCel& cel = cels.emplace_back();
      cel.source = sources.size() - 1;
      if (!true_color && !picture.HasIndices()) {
        GatherWithoutIndices(picture, options, cel);
      } else {
        Gather(picture, cel, true_color);
      }
      cel.from_true_color = picture.IsTrueColor();
      FindColors(cel);
      if (MayReduce(options, cel)) {
        reduce_added = reduction.Add(RgbaOf(picture, options)) && reduce_added;
      }
      source.offset = source.offset || picture.has_offset;
      ReleasePixels(picture);
      return true;
    };
    if (!ReadPictureFile(source.name, false, options.max_pixels, sink)) return kStatusFailed;
    if (IsAnimation(timing, options.frames)) {
      // Its frames are read again, composed: each distinct one a cel of one object.
      cels.resize(source.first);
      source.offset = left > 0 || top > 0 || right < screen_width || bottom < screen_height;
      // A composed frame is gathered as a GIF's image is, or as a 32-bit cel's picture. Its
      // colours are those of the images the first reading gave the reduction already: a
      // frame of the whole screen each would cost the screen's pixels again per frame.
      const auto gather = [&](const Picture& picture, SetCel& cel, bool true_color) {
        Gather(picture, cel, true_color);
        FindColors(cel);
      };
      if (!ComposeFrames(source, sources.size() - 1, options, cels, timelines, gather)) {
        return kStatusFailed;
      }
    }
    source.count = cels.size() - source.first;
  }
  for (const Source& source : sources) {
    const std::string base = BaseName(source.name);
    for (size_t number = 1; number <= source.count; ++number) {
      SetCel& cel = cels[source.first + number - 1];
      cel.listed = base;
      if (number > 1) cel.listed.append("-").append(std::to_string(number));
      cel.listed += ".cel";
      cel.file = directory + cel.listed;
    }
  }
  if (!FitsConfigurationLine("palette file",
                             PaletteFileName(options.set_name, 0).substr(directory.size()),
                             options.set_name)) {
    return kStatusFailed;
  }
  for (const SetCel& cel : cels) {
    if (!FitsConfigurationLine("cel", cel.listed, sources[cel.source].name)) return kStatusFailed;
  }
  // Viewers take names in any case: two that differ only in case are one. Each folded name
  // keeps the first cel that gave it.
  std::unordered_map<std::string, size_t> folded;
  folded.reserve(cels.size());
  for (size_t i = 0; i < cels.size(); ++i) {
    const auto [first, added] = folded.try_emplace(Lower(cels[i].listed), i);
    if (added) continue;
    std::printf("%s and %s would both give the cel %s\n",
                sources[cels[first->second].source].name.c_str(),
                sources[cels[i].source].name.c_str(), cels[i].listed.c_str());
    return kStatusFailed;
  }

  // A rebuild: without --force an existing configuration is the artist's, updated with the
  // cels it lacks, and the palette file keeps its colours where they are.
  const bool rebuilding = !options.force && IsFile(cnfname);
  ConfigurationUpdate update;
  const bool updating = rebuilding && update.Read(cnfname);
  RebuildPalettes kept;
  std::vector<PaletteHolder> palettes;
  std::vector<std::string> kcfnames;         // the palette files written, as paths
  std::vector<size_t> written;               // the palette file each of those is
  std::vector<std::string> listed_palettes;  // the palette files as the configuration names them
  std::vector<size_t> cel_palettes;
  std::string set_palette_name;        // -p's palette file as read
  std::vector<size_t> palette_colors;  // each palette file's colours beside colour 0
  const Kept got =
      options.palette.empty() && rebuilding
          ? KeepPalettes(kcfname, directory, cels, updating ? &update : nullptr, cnfname, kept)
          : Kept::kNone;
  if (got == Kept::kRefused) return kStatusFailed;
  if (got == Kept::kRead) {
    if (!RebuildsWithoutReduction(cels, sources) ||
        !StableColors(cels, sources, updating ? &update : nullptr, options, directory, kept)) {
      return kStatusFailed;
    }
    for (size_t file = 0; file < kept.files.size(); ++file) {
      PaletteHolder& palette = palettes.emplace_back(AllocatePalette());
      if (!palette) FatalError("Can't Allocate Palette");
      kept.files[file].Fill(*palette);
      palette_colors.push_back(kept.files[file].Count() - 1U);
      listed_palettes.push_back(kept.listed[file]);
      if (!FitsConfigurationLine("palette file", listed_palettes.back(), options.set_name)) {
        return kStatusFailed;
      }
      // A kept file that no cel of this run takes stays as it is.
      if (!kept.taken[file]) continue;
      kcfnames.push_back(kept.paths[file]);
      written.push_back(file);
    }
    for (const SetCel& cel : cels) cel_palettes.push_back(cel.palette);
  } else if (options.palette.empty()) {
    const PalettePlan plan = PlanSetPalettes(cels, options.one_palette);
    std::vector<std::vector<RGBtype>> colors = plan.colors;
    if (plan.reduced_file != SIZE_MAX) {
      const std::string missing = ReductionMissing();
      if (!missing.empty()) {
        RefuseReduction(cels, sources, missing);
        return kStatusFailed;
      }
      if (!reduce_added ||
          !reduction.Quantize(kMaxSetColors, options.dither, colors[plan.reduced_file])) {
        std::printf("The colour reduction of %s failed\n", options.set_name.c_str());
        return kStatusFailed;
      }
    }
    const RGBtype background{options.background[0], options.background[1], options.background[2]};
    for (size_t file = 0; file < colors.size(); ++file) {
      PaletteHolder& palette = palettes.emplace_back(AllocatePalette());
      if (!palette) FatalError("Can't Allocate Palette");
      FillPalette(palette.get(), background, colors[file]);
      palette_colors.push_back(colors[file].size());
      kcfnames.push_back(PaletteFileName(options.set_name, file));
      written.push_back(file);
      listed_palettes.push_back(kcfnames.back().substr(directory.size()));
      if (!FitsConfigurationLine("palette file", listed_palettes.back(), options.set_name)) {
        return kStatusFailed;
      }
    }
    for (const SetCel& cel : cels) cel_palettes.push_back(cel.palette);
  } else {
    PaletteHolder& palette = palettes.emplace_back(AllocatePalette());
    if (!palette) FatalError("Can't Allocate Palette");
    std::string& name = set_palette_name;
    if (!ReadSetPaletteFile(options.palette, palette.get(), name)) return kStatusFailed;
    // Viewers read the configuration's names from its own directory, "../" too. Where that
    // directory cannot be resolved the cels cannot be written either, and the run ends there.
    std::string listed_palette = NameFrom(directory, name);
    if (listed_palette.empty()) listed_palette = name;
    if (!FitsConfigurationLine("palette file", listed_palette, "it")) return kStatusFailed;
    listed_palettes.push_back(listed_palette);
    cel_palettes.assign(cels.size(), 0);
    if (options.dither) {
      // The library's remapping onto the set's colours, colour 0 left out.
      const std::vector<RGBtype> fixed(palette->color + 1, palette->color + palette->totalcolors);
      palette_colors.push_back(fixed.size());
      const std::string missing = ReductionMissing();
      if (!missing.empty()) {
        std::printf("%s: --dither maps through the colour reduction, and %s: leave out --dither\n",
                    name.c_str(), missing.c_str());
        return kStatusFailed;
      }
      if (!reduce_added || !reduction.Fix(fixed, true)) {
        std::printf("The colour reduction of %s failed\n", options.set_name.c_str());
        return kStatusFailed;
      }
      for (SetCel& cel : cels) {
        cel.reduced = true;
        for (Use& use : cel.uses) use.map = use.clear ? 0 : 1;
      }
    } else {
      MapOntoSet(cels, sources, palette.get(), name, options.verbose);
    }
  }

  for (SetCel& cel : cels) {
    const std::string& name = sources[cel.source].name;
    if (!FindBox(cel)) {
      std::printf("%s has no visible pixels for %s\n", name.c_str(), cel.listed.c_str());
      return kStatusFailed;
    }
    if (cel.shift_x < 0 || cel.shift_y < 0) {
      std::printf("%s is placed at %lld,%lld by its offset, left of or above the play area\n",
                  name.c_str(), static_cast<long long>(cel.shift_x),
                  static_cast<long long>(cel.shift_y));
      return kStatusFailed;
    }
    if (!WithinOffsets(cel, name)) return kStatusFailed;
    Source& from = sources[cel.source];
    from.soft.cut += cel.soft.cut;
    from.soft.visible += cel.soft.visible;
  }
  const std::vector<Animation> animations = Animations(sources, cels, timelines);
  WarnAnimations(animations);
  // Rows laid out far enough to the right can pass the offsets too.
  const Layout layout = ArrangeCels(cels, sources, options.stack, updating ? &update : nullptr);
  for (const SetCel& cel : cels) {
    if (!WithinOffsets(cel, sources[cel.source].name)) return kStatusFailed;
  }
  std::vector<std::string> long_names;
  for (const std::string& name : listed_palettes) {
    if (!IsClassicName(name)) long_names.push_back(name);
  }
  for (const SetCel& cel : cels) {
    if (!IsClassicName(cel.listed)) long_names.push_back(cel.listed);
  }
  if (!long_names.empty()) {
    std::string list;
    for (const std::string& name : long_names) list += (list.empty() ? "" : ", ") + name;
    Warn("warning: " + cnfname + " names files that are not classic 8.3 names (" + list +
         "); newer viewers read them, older ones do not");
  }

  // Only a regular file, or nothing, may stand where an output goes: a pipe would hang the
  // run, a directory cannot be replaced. An existing configuration is the artist's.
  std::vector<std::string> outputs;
  outputs.reserve(cels.size() + 2);
  for (const SetCel& cel : cels) outputs.push_back(cel.file);
  for (const std::string& name : kcfnames) outputs.push_back(name);
  outputs.push_back(cnfname);
  std::vector<std::string> targets(outputs.size());
  bool cnf_kept = false;
  for (size_t i = 0; i < outputs.size(); ++i) {
    bool linked = false;
    const OutputKind kind = InspectOutput(outputs[i], targets[i], linked);
    if (!RefuseOutput(outputs[i], kind, linked)) return kStatusFailed;
    if (i + 1 == outputs.size()) cnf_kept = kind == OutputKind::kFile && !options.force;
  }

  // Every file is written complete before any takes its name, and then all take their names
  // together: after a failure the set on disk is the old one or the new one, whole.
  OutputBatch batch(seams, true);
  const auto add = [&](size_t i, const std::function<bool(FILE*)>& write, bool replace) {
    if (batch.Add(targets[i], write, replace) == OutputBatch::Added::kWritten) return true;
    std::printf("Unable to write to file %s\n", outputs[i].c_str());
    return false;
  };
  // The second reading: each picture again, from the same file as the first, its cels
  // written as temporaries and its pixels released before the next is read.
  std::unique_ptr<PerceptualNearest> perceptual;
  if (!options.palette.empty()) perceptual = std::make_unique<PerceptualNearest>(palettes[0].get());
  for (Source& source : sources) {
    size_t taken = 0;
    bool changed = false;
    RemapCost cost;
    PerceptualCost nearest;
    PictureSink sink;
    sink.palette_cels = options.truecolor != TrueColorCels::kAll;
    sink.opened = [&](const struct stat& st) {
      changed = !SameFile(source, st);
      return !changed;
    };
    sink.take = [&](Picture& picture) {
      const size_t i = source.first + taken++;
      const SetCel* cel = taken <= source.count ? &cels[i] : nullptr;
      if (cel == nullptr || picture.width != cel->width || picture.height != cel->height ||
          picture.x != cel->x || picture.y != cel->y) {
        changed = true;
        return false;
      }
      bool true_color = false;
      if (!ReadyForSetCel(picture, options, true_color)) return false;
      if (true_color != cel->true_color) {
        changed = true;
        return false;
      }
      if (cel->reduced) {
        if (!RemapPicture(*cel, picture, reduction, source.name, options, cost)) return false;
      } else if (cel->rgba_only) {
        MapPixelsOntoSet(picture, PaletteCut(options), options.verbose, *perceptual, nearest);
      } else if (!true_color) {
        TakeSetIndices(*cel, picture);
      }
      const gifpaltype* palette = palettes[cel->palette].get();
      const auto write = [&](FILE* out) {
        return true_color ? WriteTrueColorSetCel(picture, cel->box, cel->shift_x, cel->shift_y, out)
                          : WriteSetCel(*cel, picture, palette, out);
      };
      const bool added = add(i, write, true);
      ReleasePixels(picture);
      if (!added) return false;
      Progress(cel->file);
      return true;
    };
    bool read = false;
    if (source.animation < 0) {
      read = ReadPictureFile(source.name, false, options.max_pixels, sink);
    } else {
      const Timeline& first = timelines[static_cast<size_t>(source.animation)];
      read = ReadComposedFrames(source.name, first, options.max_pixels, sink, changed);
    }
    if (changed || (read && taken != source.count)) {
      SayChanged(source);
      return kStatusFailed;
    }
    if (!read) return kStatusFailed;
    // One line for the picture: its soft pixels, then what became of its colours.
    const std::string soft = SoftPixelsNote(source.soft, options);
    if (!soft.empty()) source.notes.insert(source.notes.begin(), soft);
    if (cost.pixels > 0) {
      NoteRemapped(source, cost, listed_palettes[cost.palette], palette_colors[cost.palette],
                   !options.palette.empty(), options.dither);
    }
    if (perceptual) NotePerceptual(source, set_palette_name, palettes[0].get(), nearest);
    SayNotes(source);
  }
  for (size_t n = 0; n < kcfnames.size(); ++n) {
    const size_t file = written[n];
    const gifpaltype* palette = palettes[file].get();
    // A rebuild's palette files keep their colour groups.
    const auto write = [&](FILE* out) {
      if (got != Kept::kRead) return WriteKCF(palette, out);
      kept.files[file].Write(out);
      return true;
    };
    if (!add(cels.size() + n, write, true)) return kStatusFailed;
    Progress(kcfnames[n]);
  }
  // The artist edits the configuration: an existing one, or one that appears while this one
  // is written, stays unless --force is given.
  SetConfiguration fresh;
  fresh.width = layout.width;
  fresh.height = layout.height;
  fresh.palettes = listed_palettes;
  fresh.fkiss = FKiSSLines(animations);
  fresh.files = options.pictures.size();
  fresh.cels.reserve(cels.size());
  for (const SetCel& cel : cels) {
    fresh.cels.push_back(
        ConfigurationCel{cel.listed, cel.palette, cel.true_color, cel.joined, cel.place});
  }
  std::string text;
  std::vector<std::string> notes;
  if (updating) {
    // An animation new to the configuration gets its FKiSS lines; the artist's own FKiSS
    // lines animate those it lists.
    std::vector<Animation> added;
    std::vector<std::string> unanimated;
    for (const Animation& animation : animations) {
      const auto listed = [&](const std::string& cel) { return update.Lists(cel); };
      if (std::none_of(animation.cels.begin(), animation.cels.end(), listed)) {
        added.push_back(animation);
        continue;
      }
      for (const std::string& cel : animation.cels) {
        if (listed(cel)) continue;
        std::string line = "warning: " + cnfname;
        line.append("'s FKiSS lines do not show ").append(cel).append(", a new frame of ");
        line.append(animation.picture).append("; --force makes the configuration afresh");
        unanimated.push_back(line);
      }
    }
    text = update.Updated(RunCels(cels), listed_palettes, added, notes);
    notes.insert(notes.end(), unanimated.begin(), unanimated.end());
  } else {
    text = Configuration(fresh);
  }
  const auto write = [&](FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
  // An update replaces the file it read, and only that one.
  const bool updated = updating && !notes.empty();
  if (updated && !add(outputs.size() - 1, write, true)) return kStatusFailed;
  if (!cnf_kept && !add(outputs.size() - 1, write, options.force)) return kStatusFailed;
  if (updated && !update.Unchanged()) {
    std::printf("%s changed while the set was made\n", cnfname.c_str());
    return kStatusFailed;
  }
  const size_t failed = batch.Publish();
  if (failed != OutputBatch::kPublished) {
    std::printf("Unable to write to file %s\n", outputs[failed].c_str());
    return kStatusFailed;
  }
  if (rebuilding) {
    if (updated) Progress(cnfname);
    std::printf("done.\n");
    if (!updating) update.WarnUnreadable();
    if (updating) update.WarnMissing(RunCels(cels));
    for (const std::string& note : notes) Warn(note);
    return kStatusDone;
  }
  if (cnf_kept || batch.Kept(outputs.size() - 1)) {
    std::printf("done.\n");
    Warn(cnfname + " exists and is kept; give --force to replace it");
    return kStatusDone;
  }
  Progress(cnfname);
  std::printf("done.\n");
  return kStatusDone;
}

}  // namespace zoraven
