// The run's stages: the cel and the palette file written complete, --transparent and
// --palette applied to the pixels the data stored, an opaque PNG's colour 0 freed, and the
// warnings they give.
#include "stages.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "box.h"
#include "cel.h"
#include "console.h"
#include "kcf.h"
#include "kiss_reader.h"
#include "names.h"
#include "transparency.h"

namespace zoraven {

std::string Hex(const RGBtype& color) {
  // Seven characters and the closing null fill the eight bytes exactly: red 255, green 0 and blue
  // 16 give "#FF0010".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
  return text;
}

// Both checks return before WriteOutputFile is called, so a picture that cannot become a cel
// leaves an earlier file of that name as it was. Success ends with Progress alone; the closing
// "done." comes from PaletteStage, which therefore has to run after this stage.
bool CelStage(const gifimgtype* image, const gifrowstype& rows, const RunOptions& options,
              StreamOpener open) {
  if (image->palette == nullptr) {
    std::puts("GIF file contains no colour table");
    return false;
  }
  BoundingBox box;
  // The box is sought with options.notrim as well, so a picture wholly of colour 0 is refused even
  // when no trimming is wanted.
  if (!FindBoundingBox(rows, box)) {
    std::puts("GIF image has no pixels other than colour 0");
    return false;
  }
  const std::string celname = options.basename + ".cel";
  const auto write = [&](FILE* out) { return WriteCEL(image, rows, box, out, options.notrim); };
  if (!WriteOutputFile(celname, write, open)) {
    std::printf("Unable to write to file %s\n", celname.c_str());
    return false;
  }
  Progress(celname);
  return true;
}

// Since this prints "done." and ends the console line, it belongs after CelStage and any other
// stage that reports there.
bool PaletteStage(const gifpaltype* palette, const RunOptions& options, StreamOpener open) {
  const std::string kcfname = options.KCFname + ".kcf";
  const auto write = [&](FILE* out) { return WriteKCF(palette, out); };
  if (!WriteOutputFile(kcfname, write, open)) {
    std::printf("Unable to write to file %s\n", kcfname.c_str());
    return false;
  }
  Progress(kcfname);
  std::printf("done.\n");
  return true;
}

void WarnNearestColors(const std::string& picture, const std::string& setname,
                       const gifpaltype* set, const NearestColors& nearest) {
  if (nearest.colors == 0) return;
  char distance[32];
  // The distance is held as a square, so the root is taken for the message: 50 is shown as 7.1.
  std::snprintf(distance, sizeof distance, "%.1f",
                std::sqrt(static_cast<double>(nearest.largest_distance)));
  Warn(picture + ": " + Plural(nearest.colors, "colour", "colours") + " (" +
       Plural(nearest.pixels, "pixel", "pixels") + ") not in " + setname +
       " took the nearest colour; the largest distance is " + distance);
  // `took` is an index into the set's palette, so `set` must be the palette the pixels were mapped
  // onto, or the colour named here is a wrong one.
  for (const InexactColor& inexact : nearest.each) {
    Warn("  " + Hex(inexact.color) + " (" + Plural(inexact.pixels, "pixel", "pixels") +
         ") took colour " + std::to_string(inexact.took) + ", " + Hex(set->color[inexact.took]));
  }
}

void WarnPartlyTransparent(const std::string& name, uint64_t count) {
  Warn(name + ": " + Plural(count, "partly transparent pixel is", "partly transparent pixels are") +
       " shown opaque");
}

void TransparentStage(gifimgtype* image, gifrowstype& rows, const std::string& gifname) {
  // Taken before the swap, which may alter the image record, so that the warning names the index
  // the GIF itself gave.
  const int16_t transparent = image->transparent;
  // Only the two outcomes that change nothing are reported. Neither stops the run: the stage
  // returns no status.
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
  // `name` is set before the file is opened, so the caller has the chosen name even when reading
  // fails.
  name = ChooseInputName(typed, Trimmed(typed, ".kcf"), ".kcf");
  Progress(name);
  KissLayout layout{};
  return ReadInput(name, [&](FILE* in, std::string& why) { return ReadKCF(in, set, layout, why); });
}

bool SetPaletteStage(gifimgtype* image, gifrowstype& rows, const RunOptions& options,
                     const std::string& gifname, gifpaltype* set, bool opaque) {
  // Without a colour table the image has no colours to map.
  if (image->palette == nullptr) {
    std::puts("GIF file contains no colour table");
    return false;
  }
  std::string name;
  // The palette is read before any pixel is touched, so a failure here leaves `rows` unmapped.
  if (!ReadSetPaletteFile(options.palette, set, name)) return false;
  // The mapping itself happens while the arguments are evaluated, so it is done even when
  // WarnNearestColors finds no inexact colour and returns at once.
  WarnNearestColors(gifname, name, set, MapOntoPalette(image, set, rows, opaque));
  return true;
}

bool OpaqueStage(gifimgtype* image, gifrowstype& rows, const std::string& picture) {
  // Index 0 is clear in a cel, which leaves 1 to 255 for visible colours. A picture using 255 or
  // fewer can give up index 0; one using all 256 cannot, and is refused.
  if (FreeColorZero(image, rows)) return true;
  std::printf(
      "%s is opaque and takes all 256 colours, but a cel shows 255, its colour 0 being "
      "transparent; --truecolor keeps every colour in a 32-bit cel, and --set reduces them "
      "to 255\n",
      picture.c_str());
  return false;
}

}  // namespace zoraven
