// The configuration reader: the text cut into lines at LF, CR LF or CR, each line read by its
// first character, as lenient as viewers are (any spacing, any case), and what cannot be read
// kept as written with a warning.
#include "configuration_reader.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "console.h"
#include "input_file.h"
#include "names.h"

namespace zoraven {
namespace {

// Turns a configuration's text into a ConfigurationFile and finds the files it names. Reader
// records each line, then hands it by its first character to the method for its kind. Those
// methods share the current line's index, the open set and the FKiSS flag, so lines must be read
// in file order; the checks that need all of them run last. ReadConfigurationFile loads the bytes,
// calls ReadConfiguration and then FindListedFiles. Trouble within a line becomes a warning, while
// a file that cannot be opened or read makes the result false.
constexpr uint32_t kMaxColorIndex = 255;
constexpr uint32_t kMaxNumber = 65535;  // palette numbers, groups and fix values
constexpr size_t kReadChunk = 65536;

// The byte 0x1a counts as a blank, so a line that holds nothing else is a blank line and draws no
// warning.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\x1a';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A place in one line's bytes.
struct Cursor {
  std::string_view s;
  size_t at = 0;

  // The line methods step past a mark before they know that it was there, so `at` may pass the
  // end. The test is >= for that reason, and Peek then gives 0, which is none of the marks.
  [[nodiscard]] bool Done() const { return at >= s.size(); }
  [[nodiscard]] char Peek() const { return Done() ? '\0' : s[at]; }
  void SkipBlanks() {
    while (!Done() && IsBlank(s[at])) ++at;
  }
  // Takes a run of digits as a number. False when there is no digit; `over` is set when the
  // number passes `max`, and its digits are taken all the same.
  bool Number(uint32_t max, uint32_t& value, bool& over) {
    const size_t start = at;
    uint64_t number = 0;
    over = false;
    while (!Done() && IsDigit(s[at])) {
      number = number * 10 + static_cast<uint64_t>(s[at] - '0');
      // Holding the number at `max` keeps a long run of digits from overflowing. With a `max` of
      // 255, "3000" goes 3, 30, then 300, which is cut to 255, then 2550, cut again; the cursor
      // ends after the last digit, so the rest of the line can still be read.
      if (number > max) {
        over = true;
        number = max;
      }
      ++at;
    }
    value = static_cast<uint32_t>(number);
    return at > start;
  }
  // True when nothing but blanks and a comment are left.
  bool OnlyCommentLeft() {
    SkipBlanks();
    return Done() || Peek() == ';';
  }
};

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

class Reader {
 public:
  explicit Reader(ConfigurationFile& file) : file_(file) {}

  void Read() {
    const std::string& text = file_.text;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = at;
      while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
      size_t next = end;
      if (next < text.size()) {
        // CR LF is one line end, not two. "a\r\nb" gives a line with begin 0, end 1 and next 3,
        // then one with begin 3 and end and next both 4. As `next` is always past `at`, the loop
        // ends, and a line end at the close of the text adds no empty line.
        next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
      }
      ConfigurationLine line;
      line.number = file_.lines.size() + 1;
      line.begin = at;
      line.end = end;
      line.next = next;
      // The line must be in the list before it is read, since Line and Warn reach it through its
      // index.
      file_.lines.push_back(line);
      ReadLine(file_.lines.size() - 1);
      at = next;
    }
    CheckCels();
  }

 private:
  // Looked up by index each time, because a reference would not outlive the growth of `lines`.
  ConfigurationLine& Line() { return file_.lines[index_]; }

  // Marks the current line as malformed as well as adding the warning, so `index_` must stand at
  // the line meant. CheckCels sets it anew for each cel.
  void Warn(const std::string& what) {
    Line().malformed = true;
    file_.warnings.push_back({Line().number, what});
  }

  void ReadLine(size_t index) {
    index_ = index;
    Cursor c{file_.Text(Line())};
    c.SkipBlanks();
    if (c.Done()) {
      Line().kind = LineKind::kBlank;  // a blank line does not end a run of place lines
      return;
    }
    const char lead = c.Peek();
    // Places run on over lines that start with a digit, "*" or "-", but only after a "$" line. Any
    // other line that is not blank ends the run.
    if (in_places_ && (IsDigit(lead) || lead == '*' || lead == '-')) {
      Line().kind = LineKind::kPlaces;
      // Past the last set allowed there is nowhere to put the places. The line still counts as a
      // place line, so it does not draw the warning for an unknown line.
      if (set_ != nullptr) {
        set_->lines.push_back(index);
        ReadPlaces(c);
      }
      return;
    }
    in_places_ = false;
    switch (lead) {
      case ';':
        ReadComment(c);
        break;
      case '%':
        ReadPalette(c);
        break;
      case '(':
        ReadPlayArea(c);
        break;
      case '[':
        ReadBorder(c);
        break;
      case '=':
        Line().kind = LineKind::kMemory;
        break;
      case '#':
        ReadCel(c);
        break;
      case '$':
        ReadSet(c);
        break;
      default:
        Line().kind = LineKind::kOther;
        Warn("is no configuration line; it is kept as it is");
    }
  }

  // ";@EventHandler" opens the FKiSS lines; a ";@" line before it is a comment.
  void ReadComment(Cursor c) {
    Line().kind = LineKind::kComment;
    ++c.at;
    if (c.Peek() != '@') return;
    // Once the flag is set it stays set for the rest of the file, and every later line that starts
    // with ";@" is an FKiSS line.
    if (fkiss_) {
      Line().kind = LineKind::kFkiss;
      return;
    }
    ++c.at;
    c.SkipBlanks();
    if (EqualIgnoringCase(c.s.substr(c.at, 12), "EventHandler")) {
      fkiss_ = true;
      Line().kind = LineKind::kFkiss;
    }
  }

  // A file name: everything up to a blank or one of the marks that may follow it.
  static std::string_view Name(Cursor& c, const char* ends) {
    const size_t start = c.at;
    while (!c.Done() && !IsBlank(c.Peek()) &&
           std::string_view(ends).find(c.Peek()) == std::string_view::npos) {
      ++c.at;
    }
    return c.s.substr(start, c.at - start);
  }

  void ReadPalette(Cursor c) {
    Line().kind = LineKind::kPalette;
    ++c.at;
    c.SkipBlanks();
    const std::string_view name = Name(c, ";");
    if (name.empty()) {
      Warn("names no palette file");
      return;
    }
    if (!c.OnlyCommentLeft()) Warn("holds more than a palette file name; the first is read");
    // A palette's number is its position in this list, so a line without a name takes no number.
    file_.palettes.push_back({index_, std::string(name), {}});
  }

  void ReadPlayArea(Cursor c) {
    Line().kind = LineKind::kPlayArea;
    ++c.at;
    uint32_t width = 0;
    uint32_t height = 0;
    bool width_over = false;
    bool height_over = false;
    c.SkipBlanks();
    // `read` stays false after the first part that does not fit, and the later parts are then not
    // parsed. The cursor moves on regardless, which does no harm because the line is given up
    // below.
    bool read = c.Number(kMaxPlayArea, width, width_over);
    c.SkipBlanks();
    read = read && c.Peek() == ',';
    ++c.at;
    c.SkipBlanks();
    read = read && c.Number(kMaxPlayArea, height, height_over);
    c.SkipBlanks();
    read = read && c.Peek() == ')';
    ++c.at;
    if (!read || !c.OnlyCommentLeft()) {
      Warn("is no play area (WIDTH,HEIGHT)");
      return;
    }
    if (width == 0 || height == 0 || width_over || height_over) {
      Warn("gives a play area outside 1 to 65535 a side");
      return;
    }
    // Only a line that passed the checks above sets the flag, so a malformed first play area does
    // not shut out a good one after it.
    if (file_.play_area_given) {
      Warn("gives a second play area; the first is kept");
      return;
    }
    file_.width = width;
    file_.height = height;
    file_.play_area_given = true;
  }

  void ReadBorder(Cursor c) {
    Line().kind = LineKind::kBorder;
    ++c.at;
    c.SkipBlanks();
    uint32_t border = 0;
    bool over = false;
    // The closing bracket may be left out: "[5" and "[5]" both give 5. A later border line that
    // can be read replaces an earlier one, unlike the play area.
    bool read = c.Number(kMaxColorIndex, border, over);
    c.SkipBlanks();
    if (c.Peek() == ']') ++c.at;
    read = read && c.OnlyCommentLeft();
    if (!read || over) {
      Warn("is no border colour [0 to 255]");
      return;
    }
    file_.border = static_cast<uint8_t>(border);
    file_.border_given = true;
  }

  // Reads "#12.5 body.cel *1 :0 1 ;%t128" as object 12 with fix 5, file body.cel, palette 1, sets
  // 0 and 1, and transparency 128. Without a usable object number or a file name no cel is added;
  // trouble after the name costs only what could not be read, and the cel is kept.
  void ReadCel(Cursor c) {
    Line().kind = LineKind::kCel;
    ++c.at;
    c.SkipBlanks();
    CelLine cel;
    cel.line = index_;
    bool over = false;
    if (!c.Number(kMaxObject, cel.object, over)) {
      Warn("is a cel line without an object number");
      return;
    }
    if (over) {
      Warn("gives an object number past " + std::to_string(kMaxObject));
      return;
    }
    if (c.Peek() == '.') {
      ++c.at;
      // A fix value past the limit counts as none, yet its digits have been taken, so the file
      // name after it is still found.
      cel.has_fix = c.Number(kMaxNumber, cel.fix, over) && !over;
      if (!cel.has_fix) {
        cel.fix = 0;
        Warn("gives no fix value 0 to 65535 after the object's \".\"");
      }
    }
    c.SkipBlanks();
    const std::string_view name = Name(c, "*:;");
    if (name.empty()) {
      Warn("is a cel line without a cel file");
      return;
    }
    cel.file = name;
    // The palette number and the set list may come in either order. A comment ends the loop, as
    // does text that is neither; what follows such text, tags included, is not read.
    while (true) {
      c.SkipBlanks();
      if (c.Done()) break;
      const char mark = c.Peek();
      if (mark == ';') {
        cel.comment = c.s.substr(c.at + 1);
        ReadTags(cel);
        break;
      }
      ++c.at;
      if (mark == '*') {
        c.SkipBlanks();
        if (cel.palette_given) Warn("gives a second palette number; the first is kept");
        uint32_t palette = 0;
        // The digits are read even when a palette number was given before, so that they are not
        // taken for stray text on the next turn.
        if (!c.Number(kMaxNumber, palette, over) || over) {
          Warn("gives no palette number after \"*\"");
        } else if (!cel.palette_given) {
          cel.palette = palette;
          cel.palette_given = true;
        }
      } else if (mark == ':') {
        if (!ReadSets(c, cel)) break;
      } else {
        Warn("holds " + Quoted(c.s.substr(c.at - 1)) + " after its cel file, which is not read");
        break;
      }
    }
    file_.cels.push_back(std::move(cel));
  }

  // ":0 1 2": every digit is a set. False when something else stops the list.
  bool ReadSets(Cursor& c, CelLine& cel) {
    // Remembered at the start, so that a second list is still read through to its end and only its
    // result is dropped.
    const bool again = cel.sets_given;
    uint16_t sets = 0;
    bool stopped = false;
    while (!c.Done() && c.Peek() != ';' && c.Peek() != '*' && c.Peek() != ':') {
      const char ch = c.Peek();
      if (IsDigit(ch)) {
        // Bit n stands for set n and the digits need no blanks between them: ":013" gives 1 + 2 +
        // 8 = 11, and ":12" means sets 1 and 2, not set 12.
        sets = static_cast<uint16_t>(sets | 1U << (ch - '0'));
      } else if (!IsBlank(ch)) {
        Warn("holds " + Quoted(c.s.substr(c.at)) + " in its set list, which is not read");
        stopped = true;
        break;
      }
      ++c.at;
    }
    if (again) {
      Warn("gives a second set list; the first is kept");
    } else if (sets == 0 && !stopped) {
      Warn("gives an empty set list; the cel is on every set");
    } else if (sets != 0) {
      // A list cut short by stray text keeps the sets before it: ":0 1x" gives sets 0 and 1.
      cel.sets = sets;
      cel.sets_given = true;
    }
    return !stopped;
  }

  // "%tN" and "%u" anywhere in the comment, in either case.
  void ReadTags(CelLine& cel) {
    const std::string& comment = cel.comment;
    // The search goes on from the character after the "%", so in "%%t5" the second "%" still opens
    // a tag. When several %t values are in range, the last one holds.
    for (size_t at = comment.find('%'); at != std::string::npos; at = comment.find('%', at)) {
      ++at;
      if (at >= comment.size()) break;
      const char tag = comment[at];
      if ((tag == 't' || tag == 'T') && at + 1 < comment.size() && IsDigit(comment[at + 1])) {
        Cursor c{comment, at + 1};
        uint32_t value = 0;
        bool over = false;
        c.Number(kMaxColorIndex, value, over);
        if (over) {
          Warn("gives a transparency %t past 255");
        } else {
          cel.transparency = static_cast<int16_t>(value);
        }
        at = c.at;
      } else if ((tag == 'u' || tag == 'U') &&
                 (at + 1 >= comment.size() || !IsLetterOrDigit(comment[at + 1]))) {
        // A letter or digit straight after the "u" makes it part of a word, so "%up" does not
        // count.
        cel.unmapped = true;
      }
    }
  }

  void ReadSet(Cursor c) {
    Line().kind = LineKind::kPlaces;
    in_places_ = true;
    // Cleared before the limit is checked, or the places of a set past the limit would be added to
    // the set before it.
    set_ = nullptr;
    ++c.at;
    c.SkipBlanks();
    uint32_t group = 0;
    bool over = false;
    const bool numbered = c.Number(kMaxNumber, group, over);
    if (file_.sets.size() >= kMaxSets) {
      Warn("opens an eleventh set, past sets 0 to 9; its places are not read");
      return;
    }
    if (!numbered || over) Warn("gives no palette group 0 to 65535 after \"$\"; 0 is taken");
    SetPlaces set;
    set.palette_group = numbered && !over ? group : 0;
    set.lines.push_back(index_);
    file_.sets.push_back(std::move(set));
    // Adding a set may move the others in memory, so the pointer is taken after the push. It stays
    // good until the next "$" line, which replaces it.
    set_ = &file_.sets.back();
    ReadPlaces(c);
  }

  // A signed coordinate.
  static bool Coordinate(Cursor& c, int32_t& value) {
    // The sign must touch its digits, and a leading "+" is not read. The limit is the same on both
    // sides of 0.
    const bool negative = c.Peek() == '-';
    if (negative) ++c.at;
    uint32_t number = 0;
    bool over = false;
    if (!c.Number(static_cast<uint32_t>(kMaxPlaceCoordinate), number, over) || over) return false;
    value = negative ? -static_cast<int32_t>(number) : static_cast<int32_t>(number);
    return true;
  }

  // "x,y" (blanks allowed about the comma) or "*" per object, up to a comment.
  void ReadPlaces(Cursor& c) {
    // An object's number is its position in this list, which goes on growing over the continuation
    // lines.
    std::vector<Place>& places = set_->places;
    while (true) {
      c.SkipBlanks();
      if (c.Done() || c.Peek() == ';') return;
      // Objects run from 0 to kMaxObject, so the list may hold one place more than that number.
      if (places.size() > kMaxObject) {
        Warn("gives places past object " + std::to_string(kMaxObject) + ", which are not read");
        return;
      }
      Place place;
      if (c.Peek() == '*') {
        ++c.at;
      } else {
        const size_t start = c.at;
        bool read = Coordinate(c, place.x);
        c.SkipBlanks();
        read = read && c.Peek() == ',';
        ++c.at;
        c.SkipBlanks();
        read = read && Coordinate(c, place.y);
        // Reading stops here rather than skipping the bad place, as a skipped one would give every
        // later place on the line to the wrong object.
        if (!read) {
          Warn("holds " + Quoted(c.s.substr(start)) + " for the place of object " +
               std::to_string(places.size()) + ", which is not read");
          return;
        }
        place.given = true;
      }
      // A "*" is stored too, with `given` left unset, so that the objects after it keep their
      // numbers.
      places.push_back(place);
    }
  }

  // What only the whole file tells: palette numbers past the palette lines and objects
  // without a place in a set they are on.
  void CheckCels() {
    if (file_.cels.empty()) return;
    if (file_.palettes.empty()) {
      file_.warnings.push_back({0, "names no palette file (%FILE)"});
    }
    if (file_.sets.empty()) {
      file_.warnings.push_back({0, "gives no places ($ line)"});
    }
    // ReadCel turns away object numbers past kMaxObject, so every cel's object has an entry here.
    std::vector<bool> warned(size_t{kMaxObject} + 1);
    for (const CelLine& cel : file_.cels) {
      index_ = cel.line;
      if (!file_.palettes.empty() && cel.palette >= file_.palettes.size()) {
        Warn("names palette file *" + std::to_string(cel.palette) + "; the configuration gives " +
             Plural(file_.palettes.size(), "palette file", "palette files"));
      }
      // An object made of several cels is warned about once, at the first cel that lacks a place.
      if (warned[cel.object]) continue;
      std::string missing;
      for (size_t set = 0; set < file_.sets.size(); ++set) {
        if (cel.OnSet(set) && file_.PlaceOf(set, cel.object) == nullptr) {
          missing.append(" ").append(std::to_string(set));
        }
      }
      if (!missing.empty()) {
        warned[cel.object] = true;
        // Each missing set adds a blank and one digit, as there are at most ten sets, so more than
        // two characters means more than one set.
        Warn("object #" + std::to_string(cel.object) + " has no place on set" +
             (missing.size() > 2 ? "s" : "") + missing);
      }
    }
  }

  ConfigurationFile& file_;
  size_t index_ = 0;
  bool in_places_ = false;
  SetPlaces* set_ = nullptr;  // the set whose places are being read; null past the tenth
  bool fkiss_ = false;
};

struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entry of `directory` equal to `part` ignoring case, the first in byte order.
std::string MatchIgnoringCase(const std::string& directory, std::string_view part) {
  std::unique_ptr<DIR, DirectoryCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  std::string match;
  if (!dir) return match;
  // readdir gives entries in no fixed order; taking the smallest name makes the choice the same on
  // each run when several differ only in case.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (EqualIgnoringCase(name, part) && (match.empty() || name < match)) match = name;
  }
  return match;
}

}  // namespace

// Null covers a set that does not exist, an object past the end of the set's list and one given as
// "*".
const Place* ConfigurationFile::PlaceOf(size_t set, uint32_t object) const {
  if (set >= sets.size() || object >= sets[set].places.size()) return nullptr;
  const Place& place = sets[set].places[object];
  return place.given ? &place : nullptr;
}

ConfigurationFile ReadConfiguration(std::string text) {
  ConfigurationFile file;
  file.text = std::move(text);
  // The text has to be in `file` first, since the lines are stored as offsets into it.
  Reader(file).Read();
  return file;
}

// Walks the name part by part, taking both "/" and "\" as separators. Below "set/", the name
// "Sub\BODY.CEL" becomes "set/sub/body.cel" when the disk holds it in that case. Parts are
// appended as they are, so `directory` must be empty or end in "/". An empty result means not
// found.
std::string FindFileIgnoringCase(const std::string& directory, const std::string& name) {
  if (name.empty()) return "";
  std::string path = name[0] == '/' ? "/" : directory;
  size_t at = name[0] == '/' ? 1 : 0;
  while (true) {
    const size_t stop = std::min(name.find_first_of("/\\", at), name.size());
    const std::string_view part = std::string_view(name).substr(at, stop - at);
    const bool last = stop == name.size();
    // A name that ends in a separator names no file.
    if (last && part.empty()) return "";
    if (!part.empty()) {
      // The exact spelling wins, and the directory is searched only when that is absent.
      if (part == "." || part == ".." || Exists(path + std::string(part))) {
        path += part;
      } else {
        const std::string match = MatchIgnoringCase(path, part);
        if (match.empty()) return "";
        path += match;
      }
      if (!last) path += '/';
    }
    if (last) break;
    at = stop + 1;
  }
  return Exists(path) ? path : "";
}

void FindListedFiles(ConfigurationFile& configuration, const std::string& directory) {
  const auto find = [&](size_t line, const std::string& file, std::string& found) {
    // A missing file leaves `found` empty and adds a warning, but its palette or cel entry stays,
    // so palette numbers do not shift.
    found = FindFileIgnoringCase(directory, file);
    if (found.empty()) {
      configuration.lines[line].malformed = true;
      configuration.warnings.push_back(
          {configuration.lines[line].number, "names " + file + ", which is missing"});
    }
  };
  for (PaletteLine& palette : configuration.palettes)
    find(palette.line, palette.file, palette.found);
  for (CelLine& cel : configuration.cels) find(cel.line, cel.file, cel.found);
}

bool ReadConfigurationFile(const std::string& name, ConfigurationFile& configuration,
                           std::string& why) {
  const File in(OpenRegularFile(name, why));
  if (!in) return false;
  std::string text;
  size_t size = 0;
  do {
    text.resize(size + kReadChunk);
    const size_t got = std::fread(text.data() + size, 1, kReadChunk, in.get());
    size += got;
    // A short read means the end or an error, and ferror tells them apart below. A file of exactly
    // 65536 bytes takes a second read that gets 0.
    if (got < kReadChunk) break;
  } while (true);
  if (std::ferror(in.get()) != 0) {
    why = "cannot be read";
    return false;
  }
  // Cuts off the unused tail of the last chunk, which would otherwise be read as zero bytes of the
  // text.
  text.resize(size);
  // `configuration` is replaced only once the whole file has been read, so a failed read leaves it
  // as it was.
  configuration = ReadConfiguration(std::move(text));
  FindListedFiles(configuration, DirectoryOf(name));
  return true;
}

std::string WarningText(const std::string& name, const ConfigurationWarning& warning) {
  if (warning.line == 0) return name + ": " + warning.what;
  return name + " line " + std::to_string(warning.line) + ": " + warning.what;
}

}  // namespace zoraven
