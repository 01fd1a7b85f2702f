// --to-gif: the cel and its palette file read and checked, and the GIF of the cel written
// whole, never over an existing GIF unless --force is given.
#include "to_gif.h"

#include <cstdio>
#include <string>

#include "console.h"
#include "holders.h"
#include "input_file.h"
#include "kiss.h"
#include "kiss_reader.h"
#include "names.h"
#include "stages.h"

namespace zoraven {
namespace {

constexpr uint8_t kTrueColorResolution = 7;  // 8 bits per primary

int RefuseExisting(const std::string& gifname) {
  std::printf("%s exists; give --force to replace it\n", gifname.c_str());
  return kStatusFailed;
}

}  // namespace

uint8_t HighestColor(const gifrowstype& rows) {
  uint8_t highest = 0;
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* row = rows.row[y];
    for (size_t x = 0; x < rows.width; ++x) highest = row[x] > highest ? row[x] : highest;
  }
  return highest;
}

bool FitsOnScreen(const gifimgtype* image, const gifrowstype& rows) {
  return uint32_t{image->xoff} + rows.width <= UINT16_MAX &&
         uint32_t{image->yoff} + rows.height <= UINT16_MAX;
}

bool EncodeCelGIF(const gifimgtype* cel, const gifrowstype& rows, const gifpaltype* palette,
                  int16_t transparent, MemoryBlock& gif) {
  ImageHolder image(AllocateImage());
  PaletteHolder colors(AllocatePalette());
  gifglbltype* global = AllocateGlobal();
  if (!image || !colors || global == nullptr) {
    if (global != nullptr) DeallocateGlobal(global);
    return false;
  }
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
  FILE* out = open_memstream(&buffer, &size);
  bool written = false;
  if (out != nullptr) {
    WriteGlobal(global, out);
    written = WriteImageRows(global, image.get(), &rows, out);
    written = EndGIF(out) == 0 && written;
  }
  DeallocateGlobal(global);
  gif.data.reset(buffer);
  gif.size = written ? size : 0;
  return written;
}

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

  const gifpaltype* palette = cel.colors.get();
  PaletteHolder kcf;
  if (cel.header.bits_per_pixel == kTrueColorBitsPerPixel) {
    if (!options.kcf_typed.empty()) {
      Warn(celname + " holds its own colours; " + options.KCFname + ".kcf is not read");
    }
    if (cel.partly_transparent > 0) WarnPartlyTransparent(celname, cel.partly_transparent);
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
    const uint8_t highest = HighestColor(cel.pixels.rows);
    if (highest >= kcf->totalcolors) {
      std::printf("%s uses colour %u, but %s holds %d colours\n", celname.c_str(), highest,
                  kcfname.c_str(), kcf->totalcolors);
      return kStatusFailed;
    }
    palette = kcf.get();
  }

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
  Written written = Written::kFailed;
  if (encoded) {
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
