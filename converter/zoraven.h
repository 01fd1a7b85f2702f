// ZORAVEN: the converter's command line and its three stages (GIF, cel, palette file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "agif.h"
#include "kiss.h"

namespace zoraven {

// Exit statuses: 0 only after a complete run.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

struct RunOptions {
  std::string basename;  // base of the GIF and the cel name
  std::string KCFname;   // base of the palette file name
  uint8_t notrim = 0;    // set by /t: the cel keeps its place on the logical screen
};

// Cuts the last path component of `name` in place at its first ".", then after its 8th
// character; the directory part is kept as typed.
void trimname(char* name);

// Reads the arguments (argv[0] is the program) into `options`, cutting names in place.
// Returns false when the usage text is due.
bool ParseCommandLine(int argc, char** argv, RunOptions& options);

// Prints the usage text and ends the process with kStatusUsage.
[[noreturn]] void Usage();

// ---- Cel writer ----------------------------------------------------------------------------

// Adds one pixel to the 4-bit stream: the first of a pair waits in the high nibble, the
// second goes in the low nibble and the byte is written. Both are cut to their low 4 bits.
void WriteCELPixel(uint8_t pixel, FILE* out);

// Writes the cel header and the rows of the bounding box, at 4 bits per pixel when the
// palette has at most 16 colours, else 8. With `notrim` the offsets are the box's place on
// the logical screen. Writes nothing and returns false when the image has no palette or no
// bounding box. Write errors are left in the stream's error flag.
bool WriteCEL(const gifimgtype* image, FILE* out, uint8_t notrim);

// The same for a box already found by FindBoundingBox; false when the image has no palette.
bool WriteCEL(const gifimgtype* image, const BoundingBox& box, FILE* out, uint8_t notrim);

// ---- Palette file writer -------------------------------------------------------------------

// Writes the palette file: header and 16 or 256 colours, padded with black. Writes nothing
// and returns false when there is no palette. Write errors are left in the stream's error flag.
bool WriteKCF(const gifpaltype* palette, FILE* out);

// ---- Output files --------------------------------------------------------------------------

// Makes the stream over the descriptor of a new temporary file; tests pass one that fails.
using StreamOpener = FILE* (*)(int fd);
FILE* OpenWriteStream(int fd);

// Creates `name` through a temporary file in the same directory, renamed over `name` only
// once `write` has filled it (returning true) and it has been flushed and closed without
// error. New files get the permissions that the umask leaves, a replaced file keeps its own.
// On any failure the temporary is removed, a file already named `name` is untouched, and
// the result is false.
bool WriteOutputFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open = OpenWriteStream);

// ---- The run -------------------------------------------------------------------------------

// The cel stage after the GIF is closed: checks the image, writes the cel, prints its part
// of the console line. False after a failure has been reported.
bool CelStage(const gifimgtype* image, const RunOptions& options,
              StreamOpener open = OpenWriteStream);

// The palette stage: writes the palette file and prints "done.". False after a failure has
// been reported.
bool PaletteStage(const gifpaltype* palette, const RunOptions& options,
                  StreamOpener open = OpenWriteStream);

// Runs the stages, printing the console line; returns the exit status.
int Run(const RunOptions& options);

}  // namespace zoraven
