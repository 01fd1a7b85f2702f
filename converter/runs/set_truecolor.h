// True colour and soft edges in a run: the alpha cut the options ask for, which pictures
// become 32-bit cels, their boxes and cels, and the line on what became of soft pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "box.h"
#include "picture.h"
#include "run_options.h"

namespace zoraven {

// How the options have soft pixels go into a palette cel.
AlphaCut PaletteCut(const RunOptions& options);

// The hint on a picture of too many colours for a palette.
extern const char* const kTrueColorHint;

// The single-file run with --truecolor on the picture `name`, already named on the console
// line: its first image, or the PNG, as a 32-bit cel of the pixels that are not wholly
// transparent, at 0,0 or with /t at its place, and no palette file. Returns the status.
int RunTrueColorCel(const RunOptions& options, const std::string& name);

// Readies `picture` for its cel in a set and says in `true_color` which it gets: with
// --truecolor a 32-bit cel, its RGBA form filled; with --truecolor=auto a 32-bit cel when a
// palette cel cannot show it exactly (soft pixels, or more than 255 visible colours), else a
// palette cel; otherwise a palette cel, its indices cut at the alpha threshold. False after
// the line that refuses a picture of more colours than a palette holds.
bool ReadyForCel(Picture& picture, const RunOptions& options, bool& true_color);

// The box of the pixels of a 32-bit cel that are not wholly transparent; false when none is.
bool TrueColorBox(const Picture& picture, BoundingBox& box);

// Writes the 32-bit cel of the picture's `box` at its place on the screen, moved by
// `shift_x`, `shift_y` (a PNG's offset, the layout's).
bool WriteTrueColorSetCel(const Picture& picture, const BoundingBox& box, int64_t shift_x,
                          int64_t shift_y, FILE* out);

// Warns on standard error, in one line, of the soft pixels of `name`'s palette cel and what
// the alpha threshold and the matte made of them; nothing when it has none.
void WarnSoftPixels(const std::string& name, const SoftPixels& soft, const RunOptions& options);

// The same line's words after "NAME: ", for a set's one line per picture; empty when it has
// no soft pixels.
std::string SoftPixelsNote(const SoftPixels& soft, const RunOptions& options);

}  // namespace zoraven
