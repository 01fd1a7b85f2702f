// The set builder: pictures read whole and checked before anything is written, their
// colours gathered into one palette file (or mapped onto the set's own), a cel per picture
// at its place, and the starting configuration file.
#include "set.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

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

// One cel of the set: a picture, its name, and its colours in the set's indices.
struct SetCel {
  Picture* picture = nullptr;
  std::string file;    // the path written
  std::string listed;  // the name in the configuration
  uint16_t map[kIndexCount] = {};
  uint64_t counts[kIndexCount] = {};  // pixels of each of the picture's indices
  BoundingBox box;
};

// How many pixels use each index, and the indices in the order they are first used.
void CountUses(const Picture& picture, uint64_t (&counts)[kIndexCount],
               std::vector<uint8_t>& order) {
  const gifrowstype& rows = picture.pixels.get();
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = rows.row[y];
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (counts[row[x]]++ == 0) order.push_back(row[x]);
    }
  }
}

// An index's colour; one beyond the picture's table is black, as a palette file pads it.
RGBtype ColorOf(const Picture& picture, uint8_t index) {
  return index < picture.color_count ? picture.colors[index] : RGBtype{0, 0, 0};
}

// Colour 0 of a new palette file: the colour that the first picture with a transparent
// colour gives it, else black.
RGBtype TransparentColor(const std::vector<Picture>& pictures) {
  for (const Picture& picture : pictures) {
    for (size_t n = 0; n < kIndexCount; ++n) {
      if (picture.clear[n]) return ColorOf(picture, static_cast<uint8_t>(n));
    }
  }
  return {0, 0, 0};
}

// Gathers every visible colour into `colors` (colour 0 first, then the others in the order
// they are first used) and maps each cel onto it. False after saying which pictures take
// too many colours.
bool GatherColors(std::vector<SetCel>& cels, const std::vector<Picture>& pictures,
                  std::vector<RGBtype>& colors) {
  colors.assign(1, TransparentColor(pictures));
  std::vector<uint32_t> per_cel;
  for (SetCel& cel : cels) {
    std::vector<uint8_t> order;
    CountUses(*cel.picture, cel.counts, order);
    std::vector<bool> used(1, false);
    uint32_t visible = 0;
    for (const uint8_t index : order) {
      if (cel.picture->clear[index]) continue;  // map[index] stays 0
      const RGBtype color = ColorOf(*cel.picture, index);
      size_t found = 1;
      while (found < colors.size() && !SameColor(colors[found], color)) ++found;
      if (found == colors.size()) colors.push_back(color);
      // Colours past the palette file's 255 are only counted: the set is refused below.
      cel.map[index] = static_cast<uint16_t>(std::min(found, kMaxSetColors));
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
// colour that took its nearest.
void MapOntoSet(std::vector<SetCel>& cels, const gifpaltype* set, const std::string& setname) {
  const gifpaltype searched = NearestSearchPalette(set);
  for (SetCel& cel : cels) {
    std::vector<uint8_t> order;
    CountUses(*cel.picture, cel.counts, order);
    NearestColors nearest;
    for (size_t index = 0; index < kIndexCount; ++index) {
      if (cel.counts[index] == 0 || cel.picture->clear[index]) continue;
      const RGBtype color = ColorOf(*cel.picture, static_cast<uint8_t>(index));
      const uint8_t found = SetIndexOf(set, &searched, color);
      cel.map[index] = found;
      if (!SameColor(set->color[found], color)) {
        nearest.Add(color, cel.counts[index], found, set->color[found]);
      }
    }
    WarnNearestColors(cel.picture->name, setname, set, nearest);
  }
}

// The cel's box: the smallest rectangle of the pixels that are not colour 0 in the set.
bool FindBox(SetCel& cel) {
  const Picture& picture = *cel.picture;
  bool any = false;
  BoundingBox box{picture.width, picture.height, 0, 0};
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.pixels.get().row[y];
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (cel.map[row[x]] == 0) continue;
      any = true;
      box.lowx = std::min<uint16_t>(box.lowx, static_cast<uint16_t>(x));
      box.hix = std::max<uint16_t>(box.hix, static_cast<uint16_t>(x));
      box.lowy = std::min<uint16_t>(box.lowy, static_cast<uint16_t>(y));
      box.hiy = std::max<uint16_t>(box.hiy, static_cast<uint16_t>(y));
    }
  }
  cel.box = box;
  return any;
}

// Puts the pixels of the cel's box into the set's indices, where they stand in the
// picture's rows; the picture's own indices are not needed after.
void TakeSetIndices(const SetCel& cel) {
  const BoundingBox& box = cel.box;
  gifrowstype& rows = cel.picture->pixels.get();
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    uint8_t* row = rows.row[y];
    for (uint32_t x = box.lowx; x <= box.hix; ++x) row[x] = static_cast<uint8_t>(cel.map[row[x]]);
  }
}

// The cel of the box, from the picture's rows once they hold the set's indices
// (TakeSetIndices), at the box's place on the screen.
bool WriteSetCel(const SetCel& cel, const gifpaltype* palette, FILE* out) {
  const Picture& picture = *cel.picture;
  ImageHolder image(AllocateImage());
  if (!image) FatalError("Can't Allocate Image");
  image->palette = const_cast<gifpaltype*>(palette);
  image->xoff = picture.x;
  image->yoff = picture.y;
  return WriteCEL(image.get(), picture.pixels.get(), cel.box, out, 1);
}

// The play area: the screens of the pictures, and every picture on them, since a GIF may
// place an image past the screen it declares.
void PlayArea(const std::vector<Picture>& pictures, uint32_t& width, uint32_t& height) {
  width = 0;
  height = 0;
  for (const Picture& picture : pictures) {
    width = std::max({width, uint32_t{picture.screen_width}, uint32_t{picture.x} + picture.width});
    height =
        std::max({height, uint32_t{picture.screen_height}, uint32_t{picture.y} + picture.height});
  }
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

  // Every picture is read and every name checked before anything is written.
  std::vector<Picture> pictures;
  std::vector<size_t> first_of;  // the first picture of each file
  for (const std::string& typed : options.pictures) {
    const std::string name = ChoosePictureName(typed);
    Progress(name);
    first_of.push_back(pictures.size());
    if (!ReadPictureFile(name, false, options.max_pixels, pictures)) return kStatusFailed;
  }
  std::vector<SetCel> cels(pictures.size());
  for (size_t file = 0; file < first_of.size(); ++file) {
    const size_t end = file + 1 < first_of.size() ? first_of[file + 1] : pictures.size();
    const std::string base = BaseName(pictures[first_of[file]].name);
    for (size_t i = first_of[file]; i < end; ++i) {
      SetCel& cel = cels[i];
      cel.picture = &pictures[i];
      const size_t number = i - first_of[file] + 1;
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
    if (!FitsConfigurationLine("cel", cel.listed, cel.picture->name)) return kStatusFailed;
  }
  // Viewers take names in any case: two that differ only in case are one. Each folded name
  // keeps the first cel that gave it.
  std::unordered_map<std::string, size_t> folded;
  folded.reserve(cels.size());
  for (size_t i = 0; i < cels.size(); ++i) {
    const auto [first, added] = folded.try_emplace(Lower(cels[i].listed), i);
    if (added) continue;
    std::printf("%s and %s would both give the cel %s\n", cels[first->second].picture->name.c_str(),
                cels[i].picture->name.c_str(), cels[i].listed.c_str());
    return kStatusFailed;
  }

  PaletteHolder palette(AllocatePalette());
  if (!palette) FatalError("Can't Allocate Palette");
  std::string listed_palette = kcfname.substr(directory.size());
  if (options.palette.empty()) {
    std::vector<RGBtype> colors;
    if (!GatherColors(cels, pictures, colors)) return kStatusFailed;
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
    MapOntoSet(cels, palette.get(), name);
  }

  for (SetCel& cel : cels) {
    const Picture& picture = *cel.picture;
    if (!FindBox(cel)) {
      std::printf("%s has no visible pixels for %s\n", picture.name.c_str(), cel.listed.c_str());
      return kStatusFailed;
    }
    if (picture.x + cel.box.lowx > UINT16_MAX || picture.y + cel.box.lowy > UINT16_MAX) {
      std::printf("%s lies beyond a cel's offsets of at most 65535\n", picture.name.c_str());
      return kStatusFailed;
    }
    if (picture.partly_transparent > 0) {
      WarnPartlyTransparent(picture.name, picture.partly_transparent);
    }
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
  for (size_t i = 0; i < cels.size(); ++i) {
    const SetCel& cel = cels[i];
    TakeSetIndices(cel);
    const auto write = [&](FILE* out) { return WriteSetCel(cel, palette.get(), out); };
    if (!add(i, write, true)) return kStatusFailed;
    Progress(cel.file);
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
  PlayArea(pictures, width, height);
  std::vector<std::string> cel_names;
  cel_names.reserve(cels.size());
  for (const SetCel& cel : cels) cel_names.push_back(cel.listed);
  const std::string text =
      Configuration(width, height, listed_palette, cel_names, options.pictures.size());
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
