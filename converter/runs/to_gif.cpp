// --to-gif: the cel and its palette file read and checked, and the GIF of the cel written
// whole, never over an existing GIF unless --force is given.
#include "to_gif.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cel_picture.h"
#include "configuration_reader.h"
#include "console.h"
#include "holders.h"
#include "input_file.h"
#include "kiss.h"
#include "kiss_reader.h"
#include "names.h"
#include "png_writer.h"
#include "stages.h"

namespace zoraven {
namespace {

// The GIF screen descriptor stores the bits per primary less one, hence 7 for 8.
constexpr uint8_t kTrueColorResolution = 7;  // 8 bits per primary

// Serves both the check at the start of RunToGIF and the one when the finished file is put in
// place, so the two cases read alike.
int RefuseExisting(const std::string& gifname) {
  std::printf("%s exists; give --force to replace it\n", gifname.c_str());
  return kStatusFailed;
}

// Lets a unique_ptr close the directory on every return; it is not called for a null pointer, so a
// failed opendir needs no special care.
struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The configurations (*.cnf in any case) in `directory`, as DirectoryOf gives it, in byte
// order of their names.
std::vector<std::string> ConfigurationsIn(const std::string& directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirectoryCloser> dir(
      opendir(directory.empty() ? "." : directory.c_str()));
  // A directory that cannot be opened counts as one without configurations.
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    // The name is copied because the next readdir may overwrite the entry.
    const std::string name(entry->d_name);
    if (EndsWithIgnoringCase(name, ".cnf")) names.push_back(name);
  }
  // readdir promises no order; sorting makes "the first by name" the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// Device and inode are compared rather than names, so another spelling of the path or a link still
// matches. A name that stat cannot find matches nothing.
bool SameFile(const struct stat& a, const std::string& name) {
  struct stat b;
  return stat(name.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The palette file of the first configuration beside the cel, by name, whose cel line lists
// it with a palette file line, said on standard error with the others that list it; empty
// when none does.
std::string PaletteFromConfiguration(const std::string& celname, const std::string& kcfname) {
  struct stat cel;
  if (stat(celname.c_str(), &cel) != 0) return "";
  const std::string directory = DirectoryOf(celname);
  std::string taken;
  std::string from;
  std::vector<std::string> others;
  for (const std::string& name : ConfigurationsIn(directory)) {
    ConfigurationFile configuration;
    std::string why;
    // A configuration that cannot be read is passed over without a word, and the search goes on
    // with the next.
    if (!ReadConfigurationFile(directory + name, configuration, why)) continue;
    for (const CelLine& line : configuration.cels) {
      // The palette number is checked here because it indexes `palettes` below.
      if (line.found.empty() || line.palette >= configuration.palettes.size() ||
          !SameFile(cel, line.found)) {
        continue;
      }
      if (from.empty()) {
        const PaletteLine& palette = configuration.palettes[line.palette];
        // When the listed palette file was not found, the name as written is returned all the
        // same, so the caller's read fails with that name in its message.
        taken = palette.found.empty() ? directory + palette.file : palette.found;
        from = directory + name;
      } else {
        others.push_back(directory + name);
      }
      // One matching line settles a configuration, so a cel listed twice in it is not reported as
      // listed elsewhere too.
      break;
    }
  }
  if (from.empty()) return "";
  Warn(kcfname + " does not exist; " + from + " lists " + celname + " with the palette file " +
       taken + ", which is read");
  if (!others.empty()) {
    std::string list;
    for (const std::string& other : others) list += (list.empty() ? "" : ", ") + other;
    Warn(celname + " is also listed in " + list + "; " + from + " is taken, the first by name");
  }
  return taken;
}

}  // namespace

// Rows without pixels give 0, the same as rows of colour 0 only.
uint8_t HighestColor(const gifrowstype& rows) {
  uint8_t highest = 0;
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* row = rows.row[y];
    for (size_t x = 0; x < rows.width; ++x) highest = row[x] > highest ? row[x] : highest;
  }
  return highest;
}

bool FitsOnScreen(const gifimgtype* image, const gifrowstype& rows) {
  // The sums are made in 32 bits because 16 would wrap: an offset of 65000 and a width of 600 make
  // 65600, which is refused, where 16 bits would leave 64. EncodeCelGIF narrows the same sums and
  // relies on this check.
  return uint32_t{image->xoff} + rows.width <= UINT16_MAX &&
         uint32_t{image->yoff} + rows.height <= UINT16_MAX;
}

bool EncodeCelGIF(const gifimgtype* cel, const gifrowstype& rows, const gifpaltype* palette,
                  int16_t transparent, MemoryBlock& gif) {
  ImageHolder image(AllocateImage());
  PaletteHolder colors(AllocatePalette());
  gifglbltype* global = AllocateGlobal();
  if (!image || !colors || global == nullptr) {
    // The global record has no holder, so each way out has to release it by hand.
    if (global != nullptr) DeallocateGlobal(global);
    return false;
  }
  // A copy is made because the global record takes the palette over on the next line, while the
  // caller's palette must stay the caller's.
  CopyPalette(colors.get(), palette);
  global->palette = colors.release();
  global->width = static_cast<uint16_t>(cel->xoff + rows.width);
  global->height = static_cast<uint16_t>(cel->yoff + rows.height);
  global->resolution = kTrueColorResolution;

  // The record written: the cel's place, the pixels straight from its rows.
  image->xoff = cel->xoff;
  image->yoff = cel->yoff;
  image->palette = global->palette;
  image->transparent = transparent;
  image->interlace = 0;
  image->disposal = 0;
  image->delay = 0;

  char* buffer = nullptr;
  size_t size = 0;
  // `buffer` and `size` are settled only once the stream is flushed or closed, so neither is read
  // before EndGIF.
  FILE* out = open_memstream(&buffer, &size);
  bool written = false;
  if (out != nullptr) {
    WriteGlobal(global, out);
    written = WriteImageRows(global, image.get(), &rows, out);
    // EndGIF stands first in the condition so that it runs even after a failed write.
    written = EndGIF(out) == 0 && written;
  }
  DeallocateGlobal(global);
  // The buffer is handed over on failure too, so that it is freed; the size of 0 then marks it as
  // holding no GIF.
  gif.data.reset(buffer);
  gif.size = written ? size : 0;
  return written;
}

int RunToGIF(const RunOptions& options, StreamOpener open) {
  // The GIF is often the one the cel came from: it is never replaced unasked, also when it
  // appears while this run works.
  const std::string gifname = options.output.empty() ? options.basename + ".gif" : options.output;
  if (!options.force && Exists(gifname)) return RefuseExisting(gifname);

  // -o NAME.png writes the same screen as a PNG, a 32-bit cel with its own alpha.
  const bool png = EndsWithIgnoringCase(gifname, ".png");
  std::string unwritable;
  if (png && !PNGWritingSupported(unwritable)) {
    std::printf("%s is a PNG, but %s\n", gifname.c_str(), unwritable.c_str());
    return kStatusFailed;
  }

  const std::string celname = ChooseInputName(options.gifname, options.basename, ".cel");
  Progress(celname);
  CelFile cel;
  if (!ReadInput(celname, [&](FILE* in, std::string& reason) {
        return ReadCEL(in, cel, reason, png ? TrueColorCel::kWhole : TrueColorCel::kIndexed);
      })) {
    return kStatusFailed;
  }

  // Stands for a 32-bit cel, which brings its own colours; for other cels the palette file read
  // below replaces it.
  const gifpaltype* palette = cel.colors.get();
  PaletteHolder kcf;
  if (cel.header.bits_per_pixel == kTrueColorBitsPerPixel) {
    if (!options.kcf_typed.empty()) {
      Warn(celname + " holds its own colours; " + options.KCFname + ".kcf is not read");
    }
    if (cel.partly_transparent > 0) WarnPartlyTransparent(celname, cel.partly_transparent);
  } else {
    std::string kcfname = ChooseInputName(options.kcf_typed, options.KCFname, ".kcf");
    // A set's cels share the palette file its configuration names.
    if (options.kcf_typed.empty() && !Exists(kcfname)) {
      const std::string listed = PaletteFromConfiguration(celname, kcfname);
      // With no configuration to go by, the default name stays and the read below reports it as
      // the file that failed.
      if (!listed.empty()) kcfname = listed;
    }
    Progress(kcfname);
    kcf.reset(AllocatePalette());
    if (!kcf) FatalError("Can't Allocate Palette");
    KissLayout layout{};
    if (!ReadInput(kcfname, [&](FILE* in, std::string& why) {
          return ReadKCF(in, kcf.get(), layout, why);
        })) {
      return kStatusFailed;
    }
    const uint8_t highest = HighestColor(cel.pixels.rows);
    // Indices start at 0, so a 16-colour file serves 0 to 15 and a pixel of 16 is refused. This
    // keeps EncodeCelGIF's precondition, and holds for PNG output as well.
    if (highest >= kcf->totalcolors) {
      std::printf("%s uses colour %u, but %s holds %d colours\n", celname.c_str(), highest,
                  kcfname.c_str(), kcf->totalcolors);
      return kStatusFailed;
    }
    palette = kcf.get();
  }

  MemoryBlock gif;
  bool encoded = false;
  if (png) {
    uint64_t beyond = 0;
    // Clear pixels keep colour 0, as a GIF's transparent colour does.
    const RGBtype clear = cel.bgra ? RGBtype{0, 0, 0} : palette->color[0];
    const RGBAPixels colors = CelColors(cel, palette, clear, beyond);
    PNGBytes bytes;
    // The picture reaches from the screen's origin to the cel's far corner: a 100 x 50 cel at
    // 20,10 gives 120 x 60.
    encoded = EncodePNG(Placed(colors, cel.header.xoff, cel.header.yoff,
                               uint32_t{cel.header.xoff} + cel.header.width,
                               uint32_t{cel.header.yoff} + cel.header.height, clear),
                        {}, bytes, unwritable);
    gif.size = bytes.size;
    // The PNG moves into the same block a GIF would use, so one write step below serves both.
    gif.data.reset(static_cast<char*>(bytes.data.release()));
  } else if (!FitsOnScreen(cel.image.get(), cel.pixels.rows)) {
    std::printf("%s at %u,%u does not fit on a GIF's screen of at most 65535 x 65535\n",
                celname.c_str(), cel.image->xoff, cel.image->yoff);
    return kStatusFailed;
  } else {
    encoded = EncodeCelGIF(cel.image.get(), cel.pixels.rows, palette, cel.transparent, gif);
  }
  const auto write = [&](FILE* out) {
    return std::fwrite(gif.data.get(), 1, gif.size, out) == gif.size;
  };
  // Starting from kFailed lets a failed encoding reach the error message below without the output
  // being opened.
  Written written = Written::kFailed;
  if (encoded) {
    // Only --force may replace a file. Otherwise WriteNewFile reports kExists if the name was
    // taken after the check at the start.
    written = options.force
                  ? (WriteOutputFile(gifname, write, open) ? Written::kDone : Written::kFailed)
                  : WriteNewFile(gifname, write, open);
  }
  if (written == Written::kExists) return RefuseExisting(gifname);
  if (written != Written::kDone) {
    std::printf("Unable to write to file %s\n", gifname.c_str());
    return kStatusFailed;
  }
  Progress(gifname);
  std::printf("done.\n");
  return kStatusDone;
}

}  // namespace zoraven
