// The stages of the single-file run that --set and --to-gif share parts of: the cel and the
// palette file written, --transparent and --palette applied, and inputs read with their
// failures reported on the console line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "agif.h"
#include "holders.h"
#include "input_file.h"
#include "output_file.h"
#include "palette_map.h"
#include "run_options.h"

namespace zoraven {

// The cel stage after the GIF is closed: checks the image, writes the cel of the pixels that
// its data stored in `rows` (ReadImageRows, with `image` the record read with them), prints
// its part of the console line. False after a failure has been reported.
bool CelStage(const gifimgtype* image, const gifrowstype& rows, const RunOptions& options,
              StreamOpener open = OpenWriteStream);

// The palette stage: writes the palette file and prints "done.". False after a failure has
// been reported.
bool PaletteStage(const gifpaltype* palette, const RunOptions& options,
                  StreamOpener open = OpenWriteStream);

// With --transparent: makes the GIF's transparent colour colour 0 in the pixels that its
// data stored in `rows`, or says on standard error why nothing changed.
void TransparentStage(gifimgtype* image, gifrowstype& rows, const std::string& gifname);

// With --palette: reads the set's palette file into `set` and maps the pixels stored in
// `rows` onto it, an opaque picture's colour 0 too, warning on standard error of colours
// that had no exact match. False after a failure has been reported.
bool SetPaletteStage(gifimgtype* image, gifrowstype& rows, const RunOptions& options,
                     const std::string& gifname, gifpaltype* set, bool opaque = false);

// For an opaque PNG, whose every pixel the cel shows: frees colour 0 (FreeColorZero), or
// refuses a picture whose pixels take all 256 colours on the console line, naming the ways
// that keep it. False after that refusal.
bool OpaqueStage(gifimgtype* image, gifrowstype& rows, const std::string& picture);

// The set's palette file of -p: found as the GIF is, with ".kcf", named on the console line
// and read into `set`; its name in `name`. False after the failure has been reported.
bool ReadSetPaletteFile(const std::string& typed, gifpaltype* set, std::string& name);

// Warns on standard error of the colours of `picture` that took their nearest in `setname`:
// a line with their count, pixels and largest distance, then a line naming each.
void WarnNearestColors(const std::string& picture, const std::string& setname,
                       const gifpaltype* set, const NearestColors& nearest);

// "#RRGGBB".
std::string Hex(const RGBtype& color);

// Warns that `count` pixels of `name`, neither opaque nor clear, are shown opaque.
void WarnPartlyTransparent(const std::string& name, uint64_t count);

// Opens `name` as a regular file and reads it with read(FILE*, why); reports a failure on the
// console line with the file's name. False after that report.
template <typename Read>
bool ReadInput(const std::string& name, Read read) {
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

}  // namespace zoraven
