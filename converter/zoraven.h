// ZORAVEN: the converter's command line and its three stages (GIF, cel, palette file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "agif.h"
#include "kiss.h"

namespace zoraven {

// Exit statuses: 0 only after a complete run.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

struct RunOptions {
  std::string gifname;      // the GIF's name as typed; may stay empty when basename is set
  std::string basename;     // the GIF's name without a final ".gif": base of the cel name
  std::string KCFname;      // base of the palette file name
  uint8_t notrim = 0;       // set by /t or -t: the cel keeps its place on the logical screen
  std::string kcf_typed;    // the second name as typed; empty when there is none
  std::string palette;      // --palette: the set's palette file the image is mapped onto
  uint8_t transparent = 0;  // --transparent: the GIF's transparent colour becomes colour 0
  bool to_gif = false;      // --to-gif: the names are a cel and its palette file
  std::string output;       // -o: the GIF that --to-gif writes
  bool force = false;       // --force: --to-gif and --set may replace an existing file
  std::string set_name;     // --set: the set's configuration and palette file, without ".cnf"
  std::vector<std::string> pictures;  // --set: the pictures, bottom first
};

// Drops a final `extension` (such as ".gif", matched in any case) from the last path
// component of `name`, in place. A component that is nothing but the extension keeps it, and
// the directory part stays as typed.
void trimname(char* name, const char* extension);

// What the command line asks for.
enum class Parsed { kRun, kUsage, kHelp, kVersion };

// An option beginning with "-": a short form ("-t"), a long form ("--help") or both. One that
// takes a value is given it as "--name=VALUE", "--name VALUE", "-xVALUE" or "-x VALUE".
struct Option {
  char short_name;  // '\0': long form only
  bool takes_value;
  const char* long_name;  // without the leading "--"; nullptr: short form only
  // Applies the option; `value` is null unless the option takes one. Any result but kRun ends
  // the parsing with that result.
  Parsed (*apply)(RunOptions& options, const char* value);
};

// The options of the zoraven command.
std::span<const Option> CommandOptions();

// Reads the arguments (argv[0] is the program) into `options`; names are cut in place.
// Arguments beginning with "/" and holding no other "/" are switches; those beginning with
// "-" are looked up in `table`, up to a "--" after which every argument is a name.
Parsed ParseArguments(int argc, char** argv, RunOptions& options, std::span<const Option> table);

// ParseArguments with the command's own options.
Parsed ParseCommandLine(int argc, char** argv, RunOptions& options);

// One line of the option list that --help prints: the option's forms ("-p, --palette=FILE.kcf",
// long-only forms indented by four blanks) and what it does.
struct OptionHelp {
  const char* forms;
  const char* text;
};

// The option list of --help, every option of the command once.
std::span<const OptionHelp> HelpOptions();

// The column (counted from 0) where the option list's descriptions start.
constexpr size_t kHelpColumn = 30;

// With `help`, the text --help prints: the usage text, the command's other forms and the
// option list. Otherwise the text of a mistake: the usage text and a line pointing to --help.
std::string UsageText(bool help);

// Prints UsageText, the help after --help (status 0), and ends the process with `status`
// (1 when the text could not be written).
[[noreturn]] void Usage(int status);

// ---- The console ---------------------------------------------------------------------------

// Names a file on the console line, at once: before the GIF is read, after an output is
// complete, so that a warning on standard error comes after the name it concerns.
void Progress(const std::string& name);

// Flushes standard output, remembering the first failure.
void FlushConsole();

// `status`, or 1 after saying on standard error why when standard output could not be
// written or flushed. Files already written stay.
int ConsoleStatus(int status);

// Gives each of the standard descriptors that is closed a stand-in, so that no file the run
// opens takes its place; writes to a closed standard output then fail and are reported.
void KeepStandardStreamsTaken();

// Prints "zoraven VERSION".
void PrintVersion();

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

// The same with the pixels in rows (ReadImageRows), `image` the record read with them. A
// stream over a descriptor is flushed and the cel written straight to the descriptor; a
// write error there makes the result false.
bool WriteCEL(const gifimgtype* image, const gifrowstype& rows, const BoundingBox& box, FILE* out,
              uint8_t notrim);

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
// the result is false. When `name` is a symbolic link, the file it points to is replaced and
// the link stays. Where no temporary can be made beside an existing file (a directory that
// is not writable), and for an existing file that is no regular file, the file is written in
// place as a plain overwrite would; a failure then still gives false.
bool WriteOutputFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open = OpenWriteStream);

enum class Written : uint8_t { kDone, kFailed, kExists };

// The same for a file that must not replace another: when `name` exists (a link or any other
// kind of file included), or a file of that name appears while this one is written, the
// result is kExists, the other file is kept and no temporary is left.
Written WriteNewFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open = OpenWriteStream);

// Temporaries are unnamed where the filesystem offers it, so that nothing is left behind
// whatever ends the process; tests turn this off to reach the named form.
void AllowUnnamedTemporaries(bool allow);

// SIGINT, SIGTERM and SIGHUP remove the named temporary being written, then end the process
// as the signal does. Signals ignored at the start stay ignored.
void InstallCleanupHandlers();

// ---- The run -------------------------------------------------------------------------------

// The cel stage after the GIF is closed: checks the image, writes the cel of the pixels that
// its data stored in `rows` (ReadImageRows, with `image` the record read with them), prints
// its part of the console line. False after a failure has been reported.
bool CelStage(const gifimgtype* image, const gifrowstype& rows, const RunOptions& options,
              StreamOpener open = OpenWriteStream);

// The palette stage: writes the palette file and prints "done.". False after a failure has
// been reported.
bool PaletteStage(const gifpaltype* palette, const RunOptions& options,
                  StreamOpener open = OpenWriteStream);

// The first of base + extension, the name as typed and base + the extension in capitals
// that is a file; base + extension when none is.
std::string ChooseInputName(const std::string& typed, const std::string& base,
                            const char* extension);

// With --transparent: makes the GIF's transparent colour colour 0 in the pixels that its
// data stored in `rows`, or says on standard error why nothing changed.
void TransparentStage(gifimgtype* image, gifrowstype& rows, const std::string& gifname);

// With --palette: reads the set's palette file into `set` and maps the pixels stored in
// `rows` onto it, warning on standard error of colours that had no exact match. False after
// a failure has been reported.
bool SetPaletteStage(gifimgtype* image, gifrowstype& rows, const RunOptions& options,
                     const std::string& gifname, gifpaltype* set);

// --to-gif: reads the cel and its palette file and writes the GIF; returns the exit status.
int RunToGIF(const RunOptions& options, StreamOpener open = OpenWriteStream);

// Runs the stages, printing the console line; returns the exit status. The GIF read is the
// first of basename + ".gif", gifname and basename + ".GIF" that is a file.
int Run(const RunOptions& options);

}  // namespace zoraven
