// The workflow's stages on the command line: --transparent and --palette inside the
// designed run, and the --to-gif run from a cel and its palette file to a GIF.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "kiss.h"
#include "workflow.h"
#include "zoraven.h"

namespace zoraven {
namespace {

void Warn(const std::string& text) {
  std::fprintf(stderr, "zoraven: %s\n", text.c_str());
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing.
bool Exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// Opens `name` and reads it with `read`; reports a failure with the file's name.
template <typename Read>
bool ReadInput(const std::string& name, Read read) {
  // An empty `why` after a failed open means that no stream could be had at all; OpenRegularFile
  // sets it only for a file it refuses by its kind. That decides which of the two messages is
  // printed.
  std::string why;
  File in(OpenRegularFile(name, why));
  if (!in) {
    if (why.empty()) {
      std::printf("Unable to read file %s\n", name.c_str());
    } else {
      std::printf("%s %s\n", name.c_str(), why.c_str());
    }
    return false;
  }
  if (!read(in.get(), why)) {
    std::printf("%s %s\n", name.c_str(), why.c_str());
    return false;
  }
  return true;
}

// The buffer holds exactly `#`, six digits and the terminator: 255, 128, 0 gives #FF8000.
std::string Hex(const RGBtype& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
  return text;
}

// `one` and `many` bring their own leading space, so 1 gives "1 pixel" and 0 or 2 take the plural.
std::string Count(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

// Opens `name` for reading when it is a regular file. A pipe, device or socket is refused
// before anything is read: opening without blocking keeps a pipe with no writer from
// holding the run.
File OpenRegularFile(const std::string& name, std::string& why) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // The check is made on the open descriptor, not on the name, so it describes the very file that
  // will be read even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    close(fd);
    return nullptr;
  }
  // O_NONBLOCK was wanted only for the open and is cleared before reading. If a step fails no
  // stream owns the descriptor, so it is closed by hand; once fdopen succeeds, closing it belongs
  // to the stream.
  const int flags = fcntl(fd, F_GETFL);
  File in(flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "rb"));
  if (!in) close(fd);
  return in;
}

void WarnNearestColors(const std::string& picture, const std::string& setname,
                       const gifpaltype* set, const NearestColors& nearest) {
  if (nearest.colors == 0) return;
  char distance[32];
  // The distances are kept squared, so the root is taken here: a colour off by 3, 4 and 0 is
  // stored as 25 and shown as 5.0.
  std::snprintf(distance, sizeof distance, "%.1f",
                std::sqrt(static_cast<double>(nearest.largest_distance)));
  FlushConsole();
  Warn(picture + ": " + Count(nearest.colors, " colour", " colours") + " (" +
       Count(nearest.pixels, " pixel", " pixels") + ") not in " + setname +
       " took the nearest colour; the largest distance is " + distance);
  // `took` is an index into the palette the pixels were mapped onto, so `set` must be that same
  // palette.
  for (const InexactColor& inexact : nearest.each) {
    Warn("  " + Hex(inexact.color) + " (" + Count(inexact.pixels, " pixel", " pixels") +
         ") took colour " + std::to_string(inexact.took) + ", " + Hex(set->color[inexact.took]));
  }
}

// Finding nothing to swap only warns, and the run goes on with the pixels as they were. When both
// stages are used this one must come first: mapping keeps only index 0 as colour 0, so a
// transparent colour still at index 5 would be mapped to an opaque colour.
void TransparentStage(gifimgtype* image, gifrowstype& rows, const std::string& gifname) {
  const int16_t transparent = image->transparent;
  switch (MakeTransparentColorZero(image, rows)) {
    case TransparentSwap::kNone:
      Warn(gifname + " has no transparent colour; --transparent changes nothing");
      break;
    case TransparentSwap::kOutsideTable:
      Warn(gifname + "'s transparent colour " + std::to_string(transparent) +
           " lies outside its colour table; --transparent changes nothing");
      break;
    case TransparentSwap::kAlreadyZero:
    case TransparentSwap::kSwapped:
      break;
  }
}

bool ReadSetPaletteFile(const std::string& typed, gifpaltype* set, std::string& name) {
  std::string base = typed;
  trimname(base.data(), ".kcf");
  // A terminator written through data() does not change the string's size; cutting at the first
  // one makes the two agree.
  base.resize(std::char_traits<char>::length(base.c_str()));
  name = ChooseInputName(typed, base, ".kcf");
  Progress(name);
  KissLayout layout{};
  return ReadInput(name, [&](FILE* in, std::string& why) { return ReadKCF(in, set, layout, why); });
}

// On success the pixels are indices into `set`, while the image's own palette is left as it was,
// so from here on they must be paired with `set`. Colours without an exact match are warned about
// and do not fail the stage.
bool SetPaletteStage(gifimgtype* image, gifrowstype& rows, const RunOptions& options,
                     const std::string& gifname, gifpaltype* set) {
  // Without a colour table the image has no colours to map.
  if (image->palette == nullptr) {
    std::puts("GIF file contains no colour table");
    return false;
  }
  std::string name;
  if (!ReadSetPaletteFile(options.palette, set, name)) return false;
  WarnNearestColors(gifname, name, set, MapOntoPalette(image, set, rows));
  return true;
}

namespace {

int RefuseExisting(const std::string& gifname) {
  std::printf("%s exists; give --force to replace it\n", gifname.c_str());
  return kStatusFailed;
}

}  // namespace

// Every input is read and checked and the whole GIF is built in memory before the output is
// opened, so a bad cel or palette leaves an existing GIF untouched.
int RunToGIF(const RunOptions& options, StreamOpener open) {
  // The GIF is often the one the cel came from: it is never replaced unasked, also when it
  // appears while this run works.
  const std::string gifname = options.output.empty() ? options.basename + ".gif" : options.output;
  if (!options.force && Exists(gifname)) return RefuseExisting(gifname);

  const std::string celname = ChooseInputName(options.gifname, options.basename, ".cel");
  Progress(celname);
  CelFile cel;
  if (!ReadInput(celname, [&](FILE* in, std::string& why) { return ReadCEL(in, cel, why); })) {
    return kStatusFailed;
  }

  // `palette` owns nothing: it points into `cel` or `kcf`, and `kcf` is declared out here so that
  // it outlives the branch and lasts until the encoding.
  const gifpaltype* palette = cel.colors.get();
  PaletteHolder kcf;
  if (cel.header.bits_per_pixel == kTrueColorBitsPerPixel) {
    if (!options.kcf_typed.empty()) {
      Warn(celname + " holds its own colours; " + options.KCFname + ".kcf is not read");
    }
    // A GIF pixel is either fully transparent or opaque, so partial transparency cannot be carried
    // over.
    if (cel.partly_transparent > 0) {
      const bool one = cel.partly_transparent == 1;
      Warn(celname + ": " + std::to_string(cel.partly_transparent) +
           (one ? " partly transparent pixel is" : " partly transparent pixels are") +
           " shown opaque");
    }
  } else {
    const std::string kcfname = ChooseInputName(options.kcf_typed, options.KCFname, ".kcf");
    Progress(kcfname);
    kcf.reset(AllocatePalette());
    if (!kcf) FatalError("Can't Allocate Palette");
    KissLayout layout{};
    if (!ReadInput(kcfname, [&](FILE* in, std::string& why) {
          return ReadKCF(in, kcf.get(), layout, why);
        })) {
      return kStatusFailed;
    }
    // Indices start at 0, so a palette of 16 colours admits 15 as the highest and refuses 16.
    // EncodeCelGIF relies on this having been checked.
    const uint8_t highest = HighestColor(cel.pixels.rows);
    if (highest >= kcf->totalcolors) {
      std::printf("%s uses colour %u, but %s holds %d colours\n", celname.c_str(), highest,
                  kcfname.c_str(), kcf->totalcolors);
      return kStatusFailed;
    }
    palette = kcf.get();
  }

  // EncodeCelGIF narrows offset plus size to 16 bits: an offset of 65000 with a width of 600 would
  // wrap from 65600 to 64.
  if (!FitsOnScreen(cel.image.get(), cel.pixels.rows)) {
    std::printf("%s at %u,%u does not fit on a GIF's screen of at most 65535 x 65535\n",
                celname.c_str(), cel.image->xoff, cel.image->yoff);
    return kStatusFailed;
  }
  MemoryBlock gif;
  const bool encoded =
      EncodeCelGIF(cel.image.get(), cel.pixels.rows, palette, cel.transparent, gif);
  const auto write = [&](FILE* out) {
    return std::fwrite(gif.data.get(), 1, gif.size, out) == gif.size;
  };
  // Starting as failed lets an encoding that ran out of memory skip both writers and end in the
  // write error below.
  Written written = Written::kFailed;
  if (encoded) {
    written = options.force
                  ? (WriteOutputFile(gifname, write, open) ? Written::kDone : Written::kFailed)
                  : WriteNewFile(gifname, write, open);
  }
  // This has to be tested before the general failure, which would otherwise report an existing
  // file as one that cannot be written.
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
