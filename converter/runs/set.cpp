// The set builder: pictures read and checked before anything is written, their
// colours gathered into one palette file (or mapped onto the set's own), a cel per picture
// at its place, and the starting configuration file.
#include "set.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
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
#include "picture_file.h"
#include "rebuild.h"
#include "set_truecolor.h"
#include "stable_palette.h"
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
  bool joined = false;  // one object with the cel before it: a later frame of an animation
  int64_t shift_x = 0;  // added to x and y for the cel's offsets: a PNG's offset, the layout's
  int64_t shift_y = 0;
  ObjectPlace place;        // its object's place on the play area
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

// A rebuild's palette: maps each cel onto the existing palette file's colours, new colours
// taking its free entries. False after saying which pictures bring how many new colours when
// there are too few.
bool StableColors(std::vector<SetCel>& cels, const std::vector<Source>& sources,
                  StablePalette& stable, const std::string& kcfname) {
  const size_t room = stable.Free();
  std::vector<size_t> brought(sources.size());
  std::vector<RGBtype> refused;
  for (SetCel& cel : cels) {
    for (Use& use : cel.uses) {
      if (use.clear) continue;
      const size_t free = stable.Free();
      const int entry = stable.Take(use.color);
      if (entry >= 0) {
        use.map = static_cast<uint16_t>(entry);
        if (stable.Free() < free) ++brought[cel.source];
        continue;
      }
      if (std::none_of(refused.begin(), refused.end(),
                       [&](const RGBtype& color) { return SameColor(color, use.color); })) {
        refused.push_back(use.color);
        ++brought[cel.source];
      }
    }
  }
  if (refused.empty()) return true;
  std::string counts;
  for (size_t n = 0; n < sources.size(); ++n) {
    if (brought[n] == 0) continue;
    counts += (counts.empty() ? "" : ", ") + sources[n].name + " " + std::to_string(brought[n]);
  }
  std::printf(
      "The pictures bring %zu new colours to %s, which keeps its colours for the cels made "
      "before and has room for %zu (new colours per picture: %s); give --force to make it "
      "afresh\n",
      room + refused.size(), kcfname.c_str(), room, counts.c_str());
  return false;
}

// The existing palette file of a rebuild, its entries kept where the configuration's cels
// that this run does not make use them (all of them when those are not known). False when
// there is none that can be read: the palette is then made afresh.
bool KeptPalette(const std::string& kcfname, const std::string& listed,
                 const std::vector<SetCel>& cels, const ConfigurationUpdate* update,
                 std::unique_ptr<StablePalette>& stable) {
  if (!IsFile(kcfname)) return false;
  std::string why;
  stable = std::make_unique<StablePalette>();
  if (!stable->Read(kcfname, why)) {
    Warn("warning: " + kcfname + (why.empty() ? " cannot be read" : " " + why) +
         "; its colours are made afresh");
    stable.reset();
    return false;
  }
  std::vector<RunCel> made;
  made.reserve(cels.size());
  for (const SetCel& cel : cels) made.push_back(RunCel{cel.listed, {}, 0, 0});
  std::vector<bool> used;
  if (update == nullptr || !update->KeptIndices(made, listed, used)) {
    stable->KeepAll();
  } else {
    stable->KeepUsed(used);
  }
  return true;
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
  image->xoff = static_cast<uint16_t>(picture.x + cel.shift_x);
  image->yoff = static_cast<uint16_t>(picture.y + cel.shift_y);
  return WriteCEL(image.get(), picture.pixels.get(), cel.box, out, 1);
}

// The cels as a rebuild's update sees them: where each shows, at its object's place.
std::vector<RunCel> RunCels(const std::vector<SetCel>& cels) {
  std::vector<RunCel> run;
  run.reserve(cels.size());
  for (const SetCel& cel : cels) {
    const auto left = static_cast<uint32_t>(cel.x + cel.shift_x + cel.box.lowx);
    const auto top = static_cast<uint32_t>(cel.y + cel.shift_y + cel.box.lowy);
    run.push_back(
        RunCel{cel.listed, cel.place, cel.place.x + left + (cel.box.hix - cel.box.lowx) + 1,
               cel.place.y + top + (cel.box.hiy - cel.box.lowy) + 1, cel.true_color, cel.joined});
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

// The composition reading of an animation's GIF, from the same file as the first: each
// distinct composed frame a cel, the later ones joined to the first's object, and the
// frames' timeline kept for the second reading and the FKiSS lines. False after saying why.
bool ComposeFrames(Source& source, size_t number, const RunOptions& options,
                   std::vector<SetCel>& cels, std::vector<Timeline>& timelines) {
  const uint64_t max_pixels = options.max_pixels;
  FrameComposer composer(
      [&](Picture& picture) {
        // A composed frame is a picture like any other: --truecolor makes it a 32-bit cel.
        bool true_color = false;
        if (!ReadyForCel(picture, options, true_color)) return false;
        SetCel& cel = cels.emplace_back();
        cel.source = number;
        cel.joined = cels.size() > source.first + 1;
        Gather(picture, cel, true_color);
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
  const std::string kcfname = options.set_name + ".kcf";
  const std::string cnfname = options.set_name + ".cnf";

  // Every picture is read and every name checked before anything is written. This first
  // reading keeps what the set needs of each picture, not its pixels: the second reading,
  // once the palette is known, writes the cels one picture at a time.
  std::vector<Source> sources;
  std::vector<SetCel> cels;
  std::vector<Timeline> timelines;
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
      if (!ReadyForCel(picture, options, true_color)) return false;
      SetCel& cel = cels.emplace_back();
      cel.source = sources.size() - 1;
      Gather(picture, cel, true_color);
      source.offset = source.offset || picture.has_offset;
      ReleasePixels(picture);
      return true;
    };
    if (!ReadPictureFile(source.name, false, options.max_pixels, sink)) return kStatusFailed;
    if (IsAnimation(timing, options.frames)) {
      // Its frames are read again, composed: each distinct one a cel of one object.
      cels.resize(source.first);
      source.offset = left > 0 || top > 0 || right < screen_width || bottom < screen_height;
      if (!ComposeFrames(source, sources.size() - 1, options, cels, timelines)) {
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

  // A rebuild: without --force an existing configuration is the artist's, updated with the
  // cels it lacks, and the palette file keeps its colours where they are.
  const bool rebuilding = !options.force && IsFile(cnfname);
  ConfigurationUpdate update;
  const bool updating = rebuilding && update.Read(cnfname);
  PaletteHolder palette(AllocatePalette());
  if (!palette) FatalError("Can't Allocate Palette");
  std::string listed_palette = kcfname.substr(directory.size());
  std::unique_ptr<StablePalette> stable;
  if (options.palette.empty() && rebuilding &&
      KeptPalette(kcfname, listed_palette, cels, updating ? &update : nullptr, stable)) {
    if (!StableColors(cels, sources, *stable, kcfname)) return kStatusFailed;
    stable->Fill(*palette);
  } else if (options.palette.empty()) {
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
    if (cel.shift_x < 0 || cel.shift_y < 0) {
      std::printf("%s is placed at %lld,%lld by its offset, left of or above the play area\n",
                  name.c_str(), static_cast<long long>(cel.shift_x),
                  static_cast<long long>(cel.shift_y));
      return kStatusFailed;
    }
    if (!WithinOffsets(cel, name)) return kStatusFailed;
    WarnSoftPixels(name, cel.soft, options);
  }
  const std::vector<Animation> animations = Animations(sources, cels, timelines);
  WarnAnimations(animations);
  // Rows laid out far enough to the right can pass the offsets too.
  const Layout layout = ArrangeCels(cels, sources, options.stack, updating ? &update : nullptr);
  for (const SetCel& cel : cels) {
    if (!WithinOffsets(cel, sources[cel.source].name)) return kStatusFailed;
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
        return true_color ? WriteTrueColorSetCel(picture, cel->box, cel->shift_x, cel->shift_y, out)
                          : WriteSetCel(*cel, picture, palette.get(), out);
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
  }
  if (options.palette.empty()) {
    // A rebuild's palette file keeps its colour groups.
    const auto write = [&](FILE* out) {
      if (!stable) return WriteKCF(palette.get(), out);
      stable->Write(out);
      return true;
    };
    if (!add(cels.size(), write, true)) return kStatusFailed;
    Progress(kcfname);
  }
  // The artist edits the configuration: an existing one, or one that appears while this one
  // is written, stays unless --force is given.
  SetConfiguration fresh;
  fresh.width = layout.width;
  fresh.height = layout.height;
  fresh.palettes = {listed_palette};
  fresh.fkiss = FKiSSLines(animations);
  fresh.files = options.pictures.size();
  fresh.cels.reserve(cels.size());
  for (const SetCel& cel : cels) {
    fresh.cels.push_back(ConfigurationCel{cel.listed, 0, cel.true_color, cel.joined, cel.place});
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
    text = update.Updated(RunCels(cels), listed_palette, added, notes);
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
