// --unpack: a set's cels drawn as PNG pictures in their palette files' colours, each at its
// place on the play area (or trimmed to the cel with an oFFs chunk), the whole of set 0 as a
// viewer paints it, and a list of what was made; all published together or not at all.
#include "unpack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agif.h"
#include "cel_picture.h"
#include "configuration_reader.h"
#include "console.h"
#include "holders.h"
#include "input_file.h"
#include "kiss.h"
#include "kiss_reader.h"
#include "names.h"
#include "png_writer.h"

namespace zoraven {
namespace {

constexpr uint8_t kOpaque = 0xFF;

// What becomes of one cel line.
struct Planned {
  const CelLine* line = nullptr;
  std::string name;    // the PNG's name in the output directory; empty when none is made
  std::string why;     // why none is made
  int32_t x = 0;       // the cel's top-left pixel on the play area: its object's place plus
  int32_t y = 0;       // the cel's own offset
  bool shown = false;  // drawn in set 0
  CelHeader header;    // as the first reading found it
};

// The last component of a name written in a configuration, which may use "\" as well as "/".
std::string LastComponent(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// `text` with the bytes that would make a name awkward to type, list or put on a cel line
// (controls, blanks, ";") as "_".
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == ';') c = '_';
  }
  return text;
}

// A cel's PNG name without ".png": its own last component without ".cel", printable.
std::string PictureName(const std::string& cel) {
  std::string base = Printable(Trimmed(LastComponent(cel), ".cel"));
  if (base.empty() || base == "." || base == "..") base = "cel";
  return base;
}

// `base` + ".png", or base-2.png, base-3.png ... where the name is taken; names are told
// apart ignoring case, as on a case-blind disk.
std::string FreeName(const std::string& base, std::set<std::string>& taken) {
  std::string name = base + ".png";
  for (size_t n = 2; !taken.insert(Lower(name)).second; ++n) {
    name = base + "-" + std::to_string(n) + ".png";
  }
  return name;
}

// The object's place in set 0, or in the first set that places it; 0,0 when none does.
// Viewers keep an object on the play area, so it is moved in as they move it: its cels'
// right and bottom edges (`extent`, from the place) no further than the area's, then the
// place itself no less than 0,0.
void PlaceOf(const ConfigurationFile& cnf, const CelLine& line, int64_t right, int64_t bottom,
             int32_t& x, int32_t& y) {
  int64_t at_x = 0;
  int64_t at_y = 0;
  for (size_t set = 0; set < cnf.sets.size(); ++set) {
    if (const Place* place = cnf.PlaceOf(set, line.object)) {
      at_x = place->x;
      at_y = place->y;
      break;
    }
  }
  at_x = std::max<int64_t>(std::min<int64_t>(at_x, int64_t{cnf.width} - right), 0);
  at_y = std::max<int64_t>(std::min<int64_t>(at_y, int64_t{cnf.height} - bottom), 0);
  x = static_cast<int32_t>(at_x);
  y = static_cast<int32_t>(at_y);
}

// Reads the cel `name`, 32-bit ones whole. False with the reason in `why`.
bool ReadCelFile(const std::string& name, CelFile& cel, std::string& why) {
  why.clear();
  const File in(OpenRegularFile(name, why));
  if (in && ReadCEL(in.get(), cel, why, TrueColorCel::kWhole)) return true;
  if (why.empty()) why = "cannot be read";
  return false;
}

uint8_t Blend(uint8_t over, uint8_t under, uint32_t alpha) {
  return static_cast<uint8_t>((over * alpha + under * (kOpaque - alpha) + kOpaque / 2) / kOpaque);
}

// Draws the cel over the opaque play area. A pixel's own alpha mixes it with what is below,
// rounded; a "%t" tag (0 opaque to 255 invisible) mixes an opaque pixel as GnomeKiss does,
// cut to a whole, and lessens the alpha of one that is not.
void DrawOver(const RGBAPixels& cel, int32_t x, int32_t y, int16_t transparency, RGBAPixels& area) {
  const uint32_t clear = transparency < 0 ? 0 : std::min<uint32_t>(transparency, kOpaque);
  EachPixelOn(cel, x, y, area, [&](const uint8_t* from, uint8_t* to) {
    if (clear > 0 && from[3] == kOpaque) {
      for (size_t c = 0; c < 3; ++c) {
        to[c] = static_cast<uint8_t>((from[c] * (kOpaque - clear) + to[c] * clear) / kOpaque);
      }
      return;
    }
    const uint32_t alpha = (from[3] * (kOpaque - clear) + kOpaque / 2) / kOpaque;
    if (alpha == 0) return;
    for (size_t c = 0; c < 3; ++c) to[c] = Blend(from[c], to[c], alpha);
  });
}

// Why an output name cannot be written, or empty: only a regular file, or nothing, may
// stand there, and a file only with --force.
std::string RefusedOutput(const std::string& name, bool force, std::string& target) {
  bool linked = false;
  const OutputKind kind = InspectOutput(name, target, linked);
  if (kind == OutputKind::kFile && !force) return name + " exists; give --force to replace it";
  return NotAnOutput(name, kind, linked);
}

bool IsDirectory(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The list of what was made, beside the pictures: a line per picture, tab-separated, and the
// --set command that builds the set again from them, the play area's colour `background`
// given (without its "#", which a shell would take for a comment), since a new set's palette
// files otherwise paint it white.
std::string MadeList(const std::string& cnfname, const ConfigurationFile& cnf,
                     const std::vector<Planned>& plan, const std::string& setname,
                     const std::string& whole, bool trim, const RGBtype& background) {
  std::string text = "; " + LastComponent(cnfname) + " unpacked by zoraven " ZORAVEN_VERSION;
  text += ": play area " + std::to_string(cnf.width) + " x " + std::to_string(cnf.height) + "\n";
  text += trim ? "; each cel's picture is the cel's size, its place in an oFFs chunk\n"
               : "; each cel's picture is the play area's size, the cel at its place\n";
  text += "; picture\tline\tobject\tcel\tthe cel's top-left pixel on the play area\n";
  text += whole + "\t-\t-\t-\tset 0 as a viewer shows it\n";
  std::string bottom_first;
  for (const Planned& planned : plan) {
    const std::string line = std::to_string(cnf.lines[planned.line->line].number);
    const std::string where = std::to_string(planned.x) + "," + std::to_string(planned.y);
    text += (planned.name.empty() ? "-" : planned.name) + "\t" + line + "\t#" +
            std::to_string(planned.line->object) + "\t" + Printable(planned.line->file) +
            (planned.name.empty() ? "\tnot made: " + planned.why : "\t" + where) + "\n";
    if (!planned.name.empty() && planned.shown) bottom_first.insert(0, " " + planned.name);
  }
  char colour[16];
  std::snprintf(colour, sizeof colour, "%02x%02x%02x", background.red, background.green,
                background.blue);
  text += "; set 0 built again from its cels, the bottom one first: zoraven --set " + setname +
          " --background " + colour + bottom_first + "\n";
  return text;
}

}  // namespace

int RunUnpack(const RunOptions& options, const OutputSeams& seams, bool sync) {
  std::string why;
  if (!PNGWritingSupported(why)) {
    std::printf("--unpack writes PNG pictures, but %s\n", why.c_str());
    return kStatusFailed;
  }
  const std::string& cnfname = options.unpack;
  Progress(cnfname);
  ConfigurationFile cnf;
  if (!ReadConfigurationFile(cnfname, cnf, why)) {
    if (why.empty()) {
      std::printf("Unable to read file %s\n", cnfname.c_str());
    } else {
      std::printf("%s %s\n", cnfname.c_str(), why.c_str());
    }
    return kStatusFailed;
  }
  for (const ConfigurationWarning& warning : cnf.warnings) {
    Warn("warning: " + WarningText(cnfname, warning));
  }
  const uint64_t area = uint64_t{cnf.width} * cnf.height;
  if (options.max_pixels != 0 && area > options.max_pixels) {
    std::printf(
        "%s: a play area of %u x %u pixels is more than the %llu that a picture may hold; "
        "--max-pixels N sets the limit (0: none)\n",
        cnfname.c_str(), cnf.width, cnf.height,
        static_cast<unsigned long long>(options.max_pixels));
    return kStatusFailed;
  }

  std::string directory = options.output.empty() ? DirectoryOf(cnfname) : options.output;
  if (!options.output.empty()) {
    if (!IsDirectory(directory)) {
      std::printf("%s is not a directory\n", directory.c_str());
      return kStatusFailed;
    }
    if (directory.back() != '/') directory += '/';
  }

  // Names first, so that nothing is read or written before every one may be.
  const std::string setname = Trimmed(LastComponent(cnfname), ".cnf");
  std::set<std::string> taken;
  const std::string whole = FreeName(setname, taken);
  const std::string listname = setname + "-unpacked.txt";
  taken.insert(Lower(listname));
  std::vector<Planned> plan(cnf.cels.size());
  for (size_t i = 0; i < cnf.cels.size(); ++i) {
    Planned& planned = plan[i];
    planned.line = &cnf.cels[i];
    if (planned.line->found.empty()) {
      planned.why = "missing";
    } else {
      planned.name = FreeName(PictureName(planned.line->file), taken);
    }
  }
  std::vector<std::string> outputs{whole, listname};
  for (const Planned& planned : plan) {
    if (!planned.name.empty()) outputs.push_back(planned.name);
  }
  std::map<std::string, std::string> targets;
  bool refused = false;
  for (const std::string& output : outputs) {
    const std::string refusal = RefusedOutput(directory + output, options.force, targets[output]);
    if (!refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      refused = true;
    }
  }
  if (refused) return kStatusFailed;

  // The first reading: each cel's size and offsets, for the extent of its object.
  bool complete = true;
  const auto skip = [&](Planned& planned, const std::string& reason) {
    Warn("warning: " + cnfname + " line " + std::to_string(cnf.lines[planned.line->line].number) +
         ": " + planned.line->found + " " + reason + "; no picture is made of it");
    planned.why = reason;
    planned.name.clear();
    complete = false;
  };
  std::map<uint32_t, std::pair<int64_t, int64_t>> extents;
  for (Planned& planned : plan) {
    if (planned.name.empty()) continue;
    CelFile cel;
    if (!ReadCelFile(planned.line->found, cel, why)) {
      skip(planned, why);
      continue;
    }
    planned.header = cel.header;
    auto& extent = extents[planned.line->object];
    extent.first = std::max<int64_t>(extent.first, int64_t{cel.header.xoff} + cel.header.width);
    extent.second = std::max<int64_t>(extent.second, int64_t{cel.header.yoff} + cel.header.height);
  }
  for (Planned& planned : plan) {
    if (planned.name.empty()) continue;
    const auto& extent = extents[planned.line->object];
    PlaceOf(cnf, *planned.line, extent.first, extent.second, planned.x, planned.y);
    planned.x += planned.header.xoff;
    planned.y += planned.header.yoff;
  }

  // The palette files' group 0, read once each as the cels need them.
  struct ReadPalette {
    PaletteHolder colors;
    std::string failure;
  };
  std::map<uint32_t, ReadPalette> palettes;
  const auto palette_of = [&](uint32_t number, std::string& failure) -> const gifpaltype* {
    const auto known = palettes.find(number);
    if (known != palettes.end()) {
      failure = known->second.failure;
      return known->second.colors.get();
    }
    ReadPalette& palette = palettes[number];
    if (number >= cnf.palettes.size()) {
      palette.failure = "its palette file *" + std::to_string(number) + " is not listed";
    } else if (cnf.palettes[number].found.empty()) {
      palette.failure = "its palette file " + cnf.palettes[number].file + " is missing";
    } else {
      const std::string& name = cnf.palettes[number].found;
      std::string reason;
      const File in(OpenRegularFile(name, reason));
      PaletteHolder read(AllocatePalette());
      if (!read) FatalError("Can't Allocate Palette");
      KissLayout layout{};
      if (in && ReadKCF(in.get(), read.get(), layout, reason)) {
        palette.colors = std::move(read);
      } else {
        palette.failure = name + " " + (reason.empty() ? std::string("cannot be read") : reason);
      }
    }
    failure = palette.failure;
    return palette.colors.get();
  };

  // The play area in colour 0 of the first palette file, as viewers paint it; black where
  // there is none. The cels' clear pixels hold it too.
  RGBAPixels shown = AllocateRGBA(cnf.width, cnf.height);
  std::string ignored;
  const gifpaltype* first = cnf.palettes.empty() ? nullptr : palette_of(0, ignored);
  const RGBtype background = first != nullptr ? first->color[0] : RGBtype{0, 0, 0};
  Fill(shown, background, kOpaque);

  // The cels bottom first, the last line first, each drawn over those below it.
  OutputBatch batch(seams, sync);
  std::vector<std::string> added;  // in the batch's order
  const auto add = [&](const std::string& output, const void* bytes, size_t size) {
    const auto write = [&](FILE* out) { return std::fwrite(bytes, 1, size, out) == size; };
    if (batch.Add(targets[output], write, options.force) == OutputBatch::Added::kWritten) {
      added.push_back(output);
      Progress(directory + output);
      return true;
    }
    std::printf("Unable to write to file %s\n", (directory + output).c_str());
    return false;
  };
  for (size_t i = plan.size(); i-- > 0;) {
    Planned& planned = plan[i];
    const CelLine& line = *planned.line;
    if (planned.name.empty()) {
      complete = false;
      continue;
    }
    CelFile cel;
    if (!ReadCelFile(line.found, cel, why)) {
      skip(planned, why);
      continue;
    }
    const CelHeader& h = cel.header;
    const CelHeader& first = planned.header;
    if (h.bits_per_pixel != first.bits_per_pixel || h.width != first.width ||
        h.height != first.height || h.xoff != first.xoff || h.yoff != first.yoff) {
      skip(planned, "changed while it was read");
      continue;
    }
    const gifpaltype* palette = nullptr;
    if (!cel.bgra) {
      std::string failure;
      palette = palette_of(line.palette, failure);
      if (palette == nullptr) {
        skip(planned, "cannot be coloured: " + failure);
        continue;
      }
    }
    uint64_t beyond = 0;
    RGBAPixels colors = CelColors(cel, palette, background, beyond);
    if (beyond > 0) {
      Warn("warning: " + line.found + " uses colours past the " +
           std::to_string(palette->totalcolors) + " of its palette file in " +
           Plural(beyond, "pixel", "pixels") + ", shown black");
    }
    planned.shown = line.OnSet(0) && !line.unmapped;
    if (planned.shown) DrawOver(colors, planned.x, planned.y, line.transparency, shown);

    PNGBytes png;
    bool encoded = false;
    if (options.trim) {
      encoded = EncodePNG(colors, {true, planned.x, planned.y}, png, why);
    } else {
      encoded = EncodePNG(Placed(colors, planned.x, planned.y, cnf.width, cnf.height, background),
                          {}, png, why);
    }
    if (!encoded) {
      std::printf("%s %s\n", (directory + planned.name).c_str(), why.c_str());
      return kStatusFailed;
    }
    if (!add(planned.name, png.data.get(), png.size)) return kStatusFailed;
  }

  PNGBytes png;
  if (!EncodePNG(shown, {}, png, why)) {
    std::printf("%s %s\n", (directory + whole).c_str(), why.c_str());
    return kStatusFailed;
  }
  shown.bytes.reset();
  if (!add(whole, png.data.get(), png.size)) return kStatusFailed;
  png.data.reset();
  const std::string list = MadeList(cnfname, cnf, plan, setname, whole, options.trim, background);
  if (!add(listname, list.data(), list.size())) return kStatusFailed;
  const size_t failed = batch.Publish();
  if (failed != OutputBatch::kPublished) {
    std::printf("Unable to write to file %s\n", (directory + added[failed]).c_str());
    return kStatusFailed;
  }
  std::printf("done.\n");
  for (size_t i = 0; i < added.size(); ++i) {
    // A file that took one of the names while the run worked is kept.
    if (batch.Kept(i)) {
      Warn(directory + added[i] + " appeared meanwhile and is kept; give --force to replace it");
      complete = false;
    }
  }
  return complete ? kStatusDone : kStatusFailed;
}

}  // namespace zoraven
