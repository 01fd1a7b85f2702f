// Fuzz target: the bytes read as a configuration. Every byte stays in exactly one line, every
// record points at a line of its kind, counts stay within the lines present and the limits,
// a warning names each malformed line, and each cel line written out again reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "configuration_reader.h"

namespace {

// Aborts rather than returning, so the fuzzer records the input as a crash; unlike assert, it also
// works in builds with NDEBUG.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "configuration fuzz: %s\n", what);
  std::abort();
}

using zoraven::ConfigurationFile;
using zoraven::LineKind;

// `at` carries the end of the previous line, so each line must begin where the last one ended. For
// "a\r\nb" the spans are begin 0, end 1, next 3 and then begin 3, end 4, next 4.
void CheckLines(const ConfigurationFile& cnf) {
  size_t at = 0;
  for (size_t i = 0; i < cnf.lines.size(); ++i) {
    const auto& line = cnf.lines[i];
    Check(line.number == i + 1, "line numbers");
    Check(line.begin == at && line.begin <= line.end && line.end <= line.next, "line spans");
    // The subtraction cannot wrap, since the check above has established end <= next.
    Check(line.next - line.end <= 2, "a line break of more than CR LF");
    // A blank line still holds its break, so its next lies past its begin; a span of no bytes at
    // all may only stand at the end of the text.
    Check(line.next > line.begin || line.next == cnf.text.size(), "an empty line inside");
    Check(cnf.Text(line).find_first_of("\r\n") == std::string::npos, "a break inside a line");
    at = line.next;
  }
  Check(at == cnf.text.size(), "the lines do not end where the text does");
}

// Records refer to lines by index from 0, so each check tests the index against `lines` first and
// relies on && to stop before an index out of range is used.
void CheckRecords(const ConfigurationFile& cnf) {
  const size_t lines = cnf.lines.size();
  Check(cnf.palettes.size() <= lines && cnf.cels.size() <= lines, "more records than lines");
  Check(cnf.sets.size() <= zoraven::kMaxSets, "more than ten sets");
  Check(cnf.width >= 1 && cnf.width <= zoraven::kMaxPlayArea && cnf.height >= 1 &&
            cnf.height <= zoraven::kMaxPlayArea,
        "play area");
  for (const auto& palette : cnf.palettes) {
    Check(palette.line < lines && cnf.lines[palette.line].kind == LineKind::kPalette,
          "palette line");
    Check(!palette.file.empty(), "a palette file without a name");
  }
  for (const auto& cel : cnf.cels) {
    Check(cel.line < lines && cnf.lines[cel.line].kind == LineKind::kCel, "cel line");
    Check(cel.object <= zoraven::kMaxObject, "object number");
    Check(!cel.file.empty() && cel.file.find_first_of(" \t*:;") == std::string::npos,
          "cel file name");
    Check(cel.sets != 0 && (cel.sets & ~zoraven::kAllSets) == 0, "set list");
    Check(cel.transparency >= -1 && cel.transparency <= 255, "transparency");
  }
  // Kept across the sets, not reset for each, so place lines may not run backwards within a set or
  // from one set to the next.
  size_t last = 0;
  for (const auto& set : cnf.sets) {
    Check(!set.lines.empty() && set.lines.front() >= last, "set lines out of order");
    for (const size_t line : set.lines) {
      Check(line < lines && line >= last && cnf.lines[line].kind == LineKind::kPlaces,
            "place line");
      last = line;
    }
    // Objects count from 0 to kMaxObject, hence the one extra place.
    Check(set.places.size() <= size_t{zoraven::kMaxObject} + 1, "places past the objects");
    for (const auto& place : set.places) {
      Check(!place.given || (place.x >= -zoraven::kMaxPlaceCoordinate &&
                             place.x <= zoraven::kMaxPlaceCoordinate &&
                             place.y >= -zoraven::kMaxPlaceCoordinate &&
                             place.y <= zoraven::kMaxPlaceCoordinate),
            "place out of range");
    }
  }
  // Each warning names a line marked malformed, and each malformed line has one.
  std::string warned(lines, '\0');
  for (const auto& warning : cnf.warnings) {
    Check(!warning.what.empty() && warning.line <= lines, "warning");
    if (warning.line == 0) continue;
    Check(cnf.lines[warning.line - 1].malformed, "a warning for a line not marked");
    warned[warning.line - 1] = 1;
  }
  for (size_t i = 0; i < lines; ++i) {
    Check(cnf.lines[i].malformed == (warned[i] != 0), "a line marked without a warning");
  }
}

// A cel line written out from its record reads back as the same record.
void CheckCelsWrittenAgain(const ConfigurationFile& cnf) {
  for (const auto& cel : cnf.cels) {
    // Object 3 with fix 2, file a.cel, palette 1 and sets 0 and 2 becomes "#3.2 a.cel *1 : 0 2".
    // Optional parts are written only when they were given, because the flags are compared too.
    std::string line = std::string("#").append(std::to_string(cel.object));
    if (cel.has_fix) line.append(".").append(std::to_string(cel.fix));
    line.append(" ").append(cel.file);
    if (cel.palette_given) line.append(" *").append(std::to_string(cel.palette));
    if (cel.sets_given) {
      line += " :";
      for (size_t set = 0; set < zoraven::kMaxSets; ++set) {
        if (cel.OnSet(set)) line.append(" ").append(std::to_string(set));
      }
    }
    if (!cel.comment.empty()) line.append(" ;").append(cel.comment);
    line += "\n";
    // The line is read as a configuration of its own, so its record may not depend on other lines,
    // such as the palette files listed. Transparency and unmapped are not written separately and
    // must follow again from the parts that are.
    const ConfigurationFile again = zoraven::ReadConfiguration(line);
    Check(again.cels.size() == 1, "a cel line written again is not one cel");
    const auto& back = again.cels[0];
    Check(back.object == cel.object && back.has_fix == cel.has_fix && back.fix == cel.fix &&
              back.file == cel.file && back.palette == cel.palette &&
              back.palette_given == cel.palette_given && back.sets == cel.sets &&
              back.sets_given == cel.sets_given && back.comment == cel.comment &&
              back.transparency == cel.transparency && back.unmapped == cel.unmapped,
          "a cel line written again reads back otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit size, so zero bytes in the input are kept.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ConfigurationFile cnf = zoraven::ReadConfiguration(text);
  Check(cnf.text == text, "the text changed");
  CheckLines(cnf);
  // Runs before the cels are written again: it ensures that file names hold no blank, '*', ':' or
  // ';' that would split the rebuilt line differently.
  CheckRecords(cnf);
  CheckCelsWrittenAgain(cnf);
  return 0;
}
