// The reader of KiSS configurations as artists and tools have written them: every line kept
// with its bytes and its kind, and the palette files, play area, border, cels and places read
// from them, with a warning for each line that cannot be read or names a missing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zoraven {

// The play area viewers take when a configuration gives none.
constexpr uint32_t kDefaultPlayWidth = 448;
constexpr uint32_t kDefaultPlayHeight = 320;
constexpr size_t kMaxSets = 10;                 // sets (pages) 0 to 9
constexpr uint16_t kAllSets = 0x3FF;            // a cel line without a set list is on every set
constexpr uint32_t kMaxObject = 32767;          // the highest object number read
constexpr uint32_t kMaxPlayArea = 65535;        // the largest play area side read
constexpr int32_t kMaxPlaceCoordinate = 65535;  // places run from minus this to this

enum class LineKind : uint8_t {
  kBlank,     // nothing but blanks
  kComment,   // ";" and the rest, FKiSS lines before ";@EventHandler" included
  kFkiss,     // ";@EventHandler" and every ";@" line after it
  kPalette,   // "%FILE"
  kPlayArea,  // "(W,H)"
  kBorder,    // "[N"
  kMemory,    // "=NNNK", the memory an old viewer reserved; kept, not read
  kCel,       // "#OBJ[.FIX] FILE [*PAL] [:SETS] [;comment]"
  kPlaces,    // "$PAL x,y ..." and the lines that carry its places on
  kOther,     // none of these: kept as written, with a warning
};

// A line as it stands in the text. `begin` to `end` are its bytes without the line break;
// `next` is where the line after it begins, so that [begin, next) is the line with its break.
struct ConfigurationLine {
  LineKind kind = LineKind::kOther;
  size_t number = 0;  // 1 for the first line
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
  bool malformed = false;  // a warning names it; what could be read of it is read
};

// A "%FILE" line: the palette file of that number (the first is 0).
struct PaletteLine {
  size_t line = 0;    // index into ConfigurationFile::lines
  std::string file;   // as written
  std::string found;  // the file found by FindListedFiles, ignoring case; empty when missing
};

// A cel line.
struct CelLine {
  size_t line = 0;  // index into ConfigurationFile::lines
  uint32_t object = 0;
  bool has_fix = false;
  uint32_t fix = 0;
  std::string file;      // as written
  std::string found;     // as PaletteLine::found
  uint32_t palette = 0;  // the palette line "*N" names; 0 when not given
  bool palette_given = false;
  uint16_t sets = kAllSets;  // bit n: shown on set n
  bool sets_given = false;
  std::string comment;        // after the ";", as written; empty without one
  int16_t transparency = -1;  // a "%tN" tag in the comment (0 opaque to 255 invisible); -1 none
  bool unmapped = false;      // a "%u" tag: the cel starts unmapped

  [[nodiscard]] bool OnSet(size_t set) const { return set < kMaxSets && ((sets >> set) & 1U) != 0; }
};

// One object's place in a set: "x,y", or "*" (or nothing) for an object that has none.
struct Place {
  bool given = false;
  int32_t x = 0;
  int32_t y = 0;
};

// A "$PAL" line and the lines that carry its places on: the places of set n, where n counts
// the "$" lines from 0.
struct SetPlaces {
  uint32_t palette_group = 0;  // the "$N": the palette files' colour group the set shows
  std::vector<Place> places;   // object n's place at index n, as many as written
  std::vector<size_t> lines;   // indices into ConfigurationFile::lines, the "$" line first
};

// A warning about line `line` (its number; 0 for the file as a whole).
struct ConfigurationWarning {
  size_t line = 0;
  std::string what;
};

// A configuration read back.
struct ConfigurationFile {
  std::string text;                      // the bytes read, unchanged
  std::vector<ConfigurationLine> lines;  // every line in order, none left out
  std::vector<PaletteLine> palettes;     // in order: the index is the palette number
  uint32_t width = kDefaultPlayWidth;    // the play area
  uint32_t height = kDefaultPlayHeight;
  bool play_area_given = false;
  uint8_t border = 0;  // the "[N" colour index
  bool border_given = false;
  std::vector<CelLine> cels;    // in order: the first is drawn on top
  std::vector<SetPlaces> sets;  // at most kMaxSets
  std::vector<ConfigurationWarning> warnings;

  // The line's bytes without its break.
  [[nodiscard]] std::string_view Text(const ConfigurationLine& line) const {
    return std::string_view(text).substr(line.begin, line.end - line.begin);
  }
  // The object's place in the set; null when the set or the place is not given.
  [[nodiscard]] const Place* PlaceOf(size_t set, uint32_t object) const;
};

// Reads the text of a configuration. Nothing in it is refused: a line that cannot be read is
// kept with a warning and the rest is read. Every vector grows with the lines and entries
// present, never with a number written in the text.
ConfigurationFile ReadConfiguration(std::string text);

// Looks for every palette file and cel the configuration names in `directory` (as
// DirectoryOf gives it; empty for the working directory), ignoring case, and fills their
// `found`; each one missing gets a warning with its line.
void FindListedFiles(ConfigurationFile& configuration, const std::string& directory);

// Reads the configuration file `name` and finds its files in its directory. False, with
// the reason in `why` (a phrase to follow the name; empty when it cannot be opened), when it
// cannot be read.
bool ReadConfigurationFile(const std::string& name, ConfigurationFile& configuration,
                           std::string& why);

// The file `name` names from `directory` (as DirectoryOf gives it), each of its components
// ("/" or "\" between them) matched ignoring case when no entry has it exactly, the first
// in byte order where several do: `directory` + the names found. Empty when there is none.
std::string FindFileIgnoringCase(const std::string& directory, const std::string& name);

// "NAME line N: WHAT", or "NAME: WHAT" for the file as a whole.
std::string WarningText(const std::string& name, const ConfigurationWarning& warning);

}  // namespace zoraven
