// The set builder: pictures read and checked before anything is written, their
// colours gathered into one palette file (or mapped onto the set's own), a cel per picture
// at its place, and the starting configuration file.
#include "set.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alpha.h"
#include "box.h"
#include "cel.h"
#include "configuration.h"
#include "console.h"
#include "holders.h"
#include "input_file.h"
#include "kcf.h"
#include "kiss.h"
#include "names.h"
#include "output_file.h"
#include "palette_map.h"
#include "picture_file.h"
#include "set_truecolor.h"
#include "stages.h"

namespace zoraven {
namespace {

constexpr size_t kIndexCount = kMaxPictureColors;
constexpr size_t kMaxSetColors = 255;     // beside colour 0, the transparent one
constexpr size_t kMaxFourBitColors = 15;  // beside colour 0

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
  size_t source = 0;   // the picture file it came from
  std::string file;    // the path written
  std::string listed;  // the name in the configuration
  uint16_t screen_width = 0;
  uint16_t screen_height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<Use> uses;  // in the order of first use
  bool has_clear = false;
  RGBtype clear_color{};  // the colour of the picture's lowest transparent index
  uint64_t partly_transparent = 0;
  BoundingBox box;
  bool true_color = false;  // a 32-bit cel: its box is found as it is first read
  bool visible = false;     // a 32-bit cel holds a pixel not wholly transparent
  SoftPixels soft;          // a palette cel's soft pixels, cut at the alpha threshold
};

// A picture file of the set, as it was when first read: the second reading must find it so.
struct Source {
  std::string name;
  size_t first = 0;  // its first cel
  size_t count = 0;  // its cels
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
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

// Colour 0 of a new palette file: the colour that the first picture with a transparent
// colour gives it, else black.
RGBtype TransparentColor(const std::vector<SetCel>& cels) {
  for (const SetCel& cel : cels) {
    if (cel.has_clear) return cel.clear_color;
  }
  return {0, 0, 0};
}

// Gathers every visible colour into `colors` (colour 0 first, then the others in the order
// they are first used) and maps each cel onto it. False after saying which pictures take
// too many colours.
bool GatherColors(std::vector<SetCel>& cels, std::vector<RGBtype>& colors) {
  colors.assign(1, TransparentColor(cels));
  std::vector<uint32_t> per_cel;
  for (SetCel& cel : cels) {
    std::vector<bool> used(1, false);
    uint32_t visible = 0;
    if (cel.true_color) {
      per_cel.push_back(0);
      continue;
    }
    for (Use& use : cel.uses) {
      if (use.clear) continue;  // map stays 0
      size_t found = 1;
      while (found < colors.size() && !SameColor(colors[found], use.color)) ++found;
      if (found == colors.size()) colors.push_back(use.color);
      // Colours past the palette file's 255 are only counted: the set is refused below.
      use.map = static_cast<uint16_t>(std::min(found, kMaxSetColors));
      if (used.size() <= found) used.resize(found + 1, false);
      if (!used[found]) ++visible;
      used[found] = true;
    }
    per_cel.push_back(visible);
  }
  const size_t total = colors.size() - 1;
  if (total <= kMaxSetColors) return true;
  std::string counts;
  for (size_t i = 0; i < cels.size(); ++i) {
    counts += (i == 0 ? "" : ", ") + cels[i].listed + " " + std::to_string(per_cel[i]);
  }
  std::printf(
      "The pictures hold %zu colours, more than the 255 that a palette file holds beside the "
      "transparent colour 0 (colours per cel: %s)\n",
      total, counts.c_str());
  return false;
}

// With -p: maps each cel onto the set's palette file as -z -p does, and warns of each
// colour that took its nearest, in the order of the picture's indices.
void MapOntoSet(std::vector<SetCel>& cels, const std::vector<Source>& sources,
                const gifpaltype* set, const std::string& setname) {
  const gifpaltype searched = NearestSearchPalette(set);
  for (SetCel& cel : cels) {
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
    WarnNearestColors(sources[cel.source].name, setname, set, nearest);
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
  image->xoff = picture.x;
  image->yoff = picture.y;
  return WriteCEL(image.get(), picture.pixels.get(), cel.box, out, 1);
}

// The play area: the screens of the pictures, and every picture on them, since a GIF may
// place an image past the screen it declares.
void PlayArea(const std::vector<SetCel>& cels, uint32_t& width, uint32_t& height) {
  width = 0;
  height = 0;
  for (const SetCel& cel : cels) {
    width = std::max({width, uint32_t{cel.screen_width}, uint32_t{cel.x} + cel.width});
    height = std::max({height, uint32_t{cel.screen_height}, uint32_t{cel.y} + cel.height});
  }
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
  const char* what = nullptr;
  switch (kind) {
    case OutputKind::kNone:
    case OutputKind::kFile:
      return true;
    case OutputKind::kUnreachable:
      std::printf("Unable to write to file %s\n", name.c_str());
      return false;
    case OutputKind::kDirectory:
      what = "a directory";
      break;
    case OutputKind::kPipe:
      what = "a named pipe";
      break;
    case OutputKind::kDevice:
      what = "a device";
      break;
    case OutputKind::kSocket:
      what = "a socket";
      break;
  }
  std::printf("%s %s %s, not a regular file\n", name.c_str(), linked ? "links to" : "is", what);
  return false;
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
  const std::string kcfname = options.set_name + ".kcf";
  const std::string cnfname = options.set_name + ".cnf";

  // Every picture is read and every name checked before anything is written. This first
  // reading keeps what the set needs of each picture, not its pixels: the second reading,
  // once the palette is known, writes the cels one picture at a time.
  std::vector<Source> sources;
  std::vector<SetCel> cels;
  sources.reserve(options.pictures.size());
  for (const std::string& typed : options.pictures) {
    Source& source = sources.emplace_back();
    source.name = ChoosePictureName(typed);
    source.first = cels.size();
    Progress(source.name);
    PictureSink sink;
    sink.opened = [&source](const struct stat& st) {
      source.device = st.st_dev;
      source.inode = st.st_ino;
      source.size = st.st_size;
      source.modified = st.st_mtim;
      return true;
    };
    sink.take = [&](Picture& picture) {
      bool true_color = false;
      if (!ReadyForCel(picture, options, true_color)) return false;
      SetCel& cel = cels.emplace_back();
      cel.source = sources.size() - 1;
      Gather(picture, cel, true_color);
      ReleasePixels(picture);
      return true;
    };
    if (!ReadPictureFile(source.name, false, options.max_pixels, sink)) return kStatusFailed;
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
  if (!FitsConfigurationLine("palette file", kcfname.substr(directory.size()), options.set_name)) {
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

  PaletteHolder palette(AllocatePalette());
  if (!palette) FatalError("Can't Allocate Palette");
  std::string listed_palette = kcfname.substr(directory.size());
  if (options.palette.empty()) {
    std::vector<RGBtype> colors;
    if (!GatherColors(cels, colors)) return kStatusFailed;
    const size_t visible = colors.size() - 1;
    palette->totalcolors = static_cast<int16_t>(
        visible <= kMaxFourBitColors ? kFourBitDepth.colors : kEightBitDepth.colors);
    for (size_t n = 0; n < colors.size(); ++n) palette->color[n] = colors[n];
  } else {
    std::string name;
    if (!ReadSetPaletteFile(options.palette, palette.get(), name)) return kStatusFailed;
    // Viewers read the configuration's names from its own directory, "../" too. Where that
    // directory cannot be resolved the cels cannot be written either, and the run ends there.
    listed_palette = NameFrom(directory, name);
    if (listed_palette.empty()) listed_palette = name;
    if (!FitsConfigurationLine("palette file", listed_palette, "it")) return kStatusFailed;
    MapOntoSet(cels, sources, palette.get(), name);
  }

  for (SetCel& cel : cels) {
    const std::string& name = sources[cel.source].name;
    if (!FindBox(cel)) {
      std::printf("%s has no visible pixels for %s\n", name.c_str(), cel.listed.c_str());
      return kStatusFailed;
    }
    if (cel.x + cel.box.lowx > UINT16_MAX || cel.y + cel.box.lowy > UINT16_MAX) {
      std::printf("%s lies beyond a cel's offsets of at most 65535\n", name.c_str());
      return kStatusFailed;
    }
    WarnSoftPixels(name, cel.soft, options);
  }
  std::vector<std::string> long_names;
  for (const std::string& name : {listed_palette}) {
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
  if (options.palette.empty()) outputs.push_back(kcfname);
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
  for (const Source& source : sources) {
    size_t taken = 0;
    bool changed = false;
    PictureSink sink;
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
      if (!ReadyForCel(picture, options, true_color)) return false;
      if (true_color != cel->true_color) {
        changed = true;
        return false;
      }
      if (!true_color) TakeSetIndices(*cel, picture);
      const auto write = [&](FILE* out) {
        return true_color ? WriteTrueColorSetCel(picture, cel->box, out)
                          : WriteSetCel(*cel, picture, palette.get(), out);
      };
      const bool added = add(i, write, true);
      ReleasePixels(picture);
      if (!added) return false;
      Progress(cel->file);
      return true;
    };
    const bool read = ReadPictureFile(source.name, false, options.max_pixels, sink);
    if (changed || (read && taken != source.count)) {
      SayChanged(source);
      return kStatusFailed;
    }
    if (!read) return kStatusFailed;
  }
  if (options.palette.empty()) {
    const auto write = [&](FILE* out) { return WriteKCF(palette.get(), out); };
    if (!add(cels.size(), write, true)) return kStatusFailed;
    Progress(kcfname);
  }
  // The artist edits the configuration: an existing one, or one that appears while this one
  // is written, stays unless --force is given.
  uint32_t width = 0;
  uint32_t height = 0;
  PlayArea(cels, width, height);
  std::vector<std::string> cel_names;
  std::vector<bool> true_color;
  cel_names.reserve(cels.size());
  for (const SetCel& cel : cels) {
    cel_names.push_back(cel.listed);
    true_color.push_back(cel.true_color);
  }
  const std::string text =
      Configuration(width, height, listed_palette, cel_names, options.pictures.size(), true_color);
  const auto write = [&](FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
  if (!cnf_kept && !add(outputs.size() - 1, write, options.force)) return kStatusFailed;
  const size_t failed = batch.Publish();
  if (failed != OutputBatch::kPublished) {
    std::printf("Unable to write to file %s\n", outputs[failed].c_str());
    return kStatusFailed;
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
