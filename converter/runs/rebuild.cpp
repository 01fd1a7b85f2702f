// The update of a rebuilt set's configuration: the artist's bytes copied as they are, with
// the new lines put in between them.
#include "rebuild.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "console.h"
#include "holders.h"
#include "input_file.h"
#include "kiss_reader.h"
#include "names.h"

namespace zoraven {
namespace {

constexpr size_t kPlaceLineLength = 200;  // keeps a place line well under 256 characters

// Text put into the configuration at byte `at`, after `erase` bytes there are dropped.
struct Edit {
  size_t at = 0;
  size_t erase = 0;
  std::string text;
};

// The line break the file uses: its first one, else LF.
std::string LineBreak(const ConfigurationFile& file) {
  for (const ConfigurationLine& line : file.lines) {
    if (line.next == line.end) continue;
    return file.text.substr(line.end, line.next - line.end);
  }
  return "\n";
}

// Puts `lines` (each ending with `eol`) after the line `line`; a last line without a break
// gets one first.
Edit After(const ConfigurationLine& line, const std::string& lines, const std::string& eol) {
  if (line.next > line.end) return {line.next, 0, lines};
  return {line.end, 0, eol + lines.substr(0, lines.size() - eol.size())};
}

// The number of the palette line that names `palette`, in any case; the count of palette
// lines when none does.
size_t PaletteNumber(const ConfigurationFile& file, const std::string& palette) {
  const std::string folded = Lower(palette);
  for (size_t n = 0; n < file.palettes.size(); ++n) {
    if (Lower(file.palettes[n].file) == folded) return n;
  }
  return file.palettes.size();
}

// `text` with each LF made `eol`.
std::string WithLineBreak(const std::string& text, const std::string& eol) {
  if (eol == "\n") return text;
  std::string converted;
  converted.reserve(text.size() * 2);
  for (const char c : text) {
    if (c == '\n') {
      converted += eol;
    } else {
      converted += c;
    }
  }
  return converted;
}

// The first alarm number after every one that the FKiSS lines name in an alarm or a timer,
// so that new animations start no alarm of the artist's.
size_t NextAlarm(const ConfigurationFile& file) {
  constexpr size_t kLargestAlarm = 65535;  // a longer number is taken as this
  size_t next = 0;
  for (const ConfigurationLine& line : file.lines) {
    if (line.kind != LineKind::kFkiss) continue;
    const std::string text = Lower(std::string(file.Text(line)));
    for (const std::string_view word : {"alarm(", "timer("}) {
      for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        size_t i = at + word.size();
        while (i < text.size() && text[i] == ' ') ++i;
        size_t number = 0;
        bool any = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
          number = std::min(kLargestAlarm, number * 10 + static_cast<size_t>(text[i] - '0'));
          any = true;
        }
        if (any) next = std::max(next, number + 1);
      }
    }
  }
  return next;
}

// Whether an FKiSS line begins with the initialize() event.
bool IsInitialize(std::string_view line) {
  line.remove_prefix(std::min<size_t>(2, line.size()));  // ";@"
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return Lower(std::string(line.substr(0, 12))) == "initialize()";
}

std::string PlaceWord(const ObjectPlace& place) {
  std::string word(1, ' ');
  word.append(std::to_string(place.x)).append(",").append(std::to_string(place.y));
  return word;
}

}  // namespace

bool ConfigurationUpdate::Read(const std::string& name) {
  name_ = name;
  std::string why;
  if (stat(name.c_str(), &identity_) != 0 || !ReadConfigurationFile(name, file_, why)) {
    unreadable_ = why.empty() ? "it cannot be read" : "it " + why;
    return false;
  }
  for (const ConfigurationLine& line : file_.lines) {
    if (line.kind != LineKind::kOther) continue;
    unreadable_ = "line " + std::to_string(line.number) + " is no configuration line";
    return false;
  }
  if (file_.cels.empty()) {
    unreadable_ = "it lists no cel";
    return false;
  }
  return true;
}

void ConfigurationUpdate::WarnUnreadable() const {
  Warn("warning: " + name_ + " cannot be read back (" + unreadable_ +
       "); it is kept as it is, without the cels of this run");
}

bool ConfigurationUpdate::Lists(const std::string& cel) const {
  const std::string folded = Lower(cel);
  return std::any_of(file_.cels.begin(), file_.cels.end(),
                     [&](const CelLine& line) { return Lower(line.file) == folded; });
}

size_t ConfigurationUpdate::PaletteOf(const std::string& cel) const {
  const std::string folded = Lower(cel);
  for (const CelLine& line : file_.cels) {
    if (Lower(line.file) == folded) return line.palette;
  }
  return SIZE_MAX;
}

void ConfigurationUpdate::WarnMissing(const std::vector<RunCel>& cels) const {
  std::vector<std::string> named;
  for (const CelLine& line : file_.cels) {
    const std::string folded = Lower(line.file);
    const bool given = std::any_of(cels.begin(), cels.end(),
                                   [&](const RunCel& cel) { return Lower(cel.listed) == folded; });
    if (given || std::find(named.begin(), named.end(), folded) != named.end()) continue;
    named.push_back(folded);
    Warn("warning: " + name_ + " lists " + line.file + ", which no picture of this run gives; " +
         (line.found.empty() ? "it has no file" : "its file is kept as it is"));
  }
}

bool ConfigurationUpdate::KeptIndices(const std::vector<RunCel>& cels, size_t number,
                                      std::vector<bool>& used) const {
  for (const CelLine& line : file_.cels) {
    if (line.palette != number || line.found.empty()) continue;
    const std::string folded = Lower(line.file);
    if (std::any_of(cels.begin(), cels.end(),
                    [&](const RunCel& cel) { return Lower(cel.listed) == folded; })) {
      continue;
    }
    std::string why;
    const File in(OpenRegularFile(line.found, why));
    CelFile cel;
    if (!in || !ReadCEL(in.get(), cel, why)) return false;
    if (cel.header.bits_per_pixel == kTrueColorBitsPerPixel) continue;
    const gifrowstype& rows = cel.pixels.rows;
    for (uint32_t y = 0; y < rows.height; ++y) {
      for (uint32_t x = 0; x < rows.width; ++x) {
        const uint8_t index = rows.row[y][x];
        if (used.size() <= index) used.resize(size_t{index} + 1, false);
        used[index] = true;
      }
    }
  }
  return true;
}

std::string ConfigurationUpdate::Updated(const std::vector<RunCel>& cels,
                                         const std::vector<std::string>& palettes,
                                         const std::vector<Animation>& animations,
                                         std::vector<std::string>& notes) const {
  const std::string eol = LineBreak(file_);
  std::vector<Edit> edits;

  // Each of the run's palette files by the number of its line; the files that the
  // configuration does not list take the numbers after its own, in the run's order, once a
  // new cel takes them (the first one whatever the cels, when it lists none).
  std::vector<size_t> numbers;
  numbers.reserve(palettes.size());
  for (const std::string& palette : palettes) numbers.push_back(PaletteNumber(file_, palette));
  std::vector<bool> added(palettes.size(), false);
  for (const RunCel& cel : cels) {
    if (cel.palette >= palettes.size() || Lists(cel.listed)) continue;
    added[cel.palette] = numbers[cel.palette] >= file_.palettes.size();
  }
  if (file_.palettes.empty() && !palettes.empty()) added[0] = true;
  size_t next_number = file_.palettes.size();
  for (size_t run = 0; run < palettes.size(); ++run) {
    if (added[run]) numbers[run] = next_number++;
  }
  // New objects take the numbers after every object the cel lines and the sets give.
  uint32_t next = 0;
  for (const CelLine& line : file_.cels) next = std::max(next, line.object + 1);
  for (const SetPlaces& set : file_.sets) {
    next = std::max(next, static_cast<uint32_t>(set.places.size()));
  }
  const uint32_t first = next;
  std::string set_list = ":0";
  for (size_t set = 1; set < file_.sets.size(); ++set) {
    set_list.append(" ").append(std::to_string(set));
  }

  // Each new cel's line goes right above the line of the nearest cel below it that is
  // listed (cels are listed top first), or below every cel line when none is.
  std::vector<std::pair<size_t, std::string>> above;  // the line below, the text
  std::string bottom;
  std::vector<ObjectPlace> places;
  bool any_new = false;
  uint32_t width = file_.width;
  uint32_t height = file_.height;
  int64_t previous = -1;  // the object of the cel before, listed or new
  for (size_t i = 0; i < cels.size(); ++i) {
    const RunCel& cel = cels[i];
    const std::string folded = Lower(cel.listed);
    const auto listed =
        std::find_if(file_.cels.begin(), file_.cels.end(),
                     [&](const CelLine& line) { return Lower(line.file) == folded; });
    if (listed != file_.cels.end()) {
      previous = listed->object;
      continue;
    }
    // A later frame of an animation moves with the frames before it.
    uint32_t object = 0;
    const bool joins = cel.joined && previous >= 0;
    if (joins) {
      object = static_cast<uint32_t>(previous);
    } else {
      object = next++;
      places.push_back(cel.place);
    }
    previous = object;
    any_new = true;
    // A cel joined to a listed object shows at that object's place in the first set.
    uint32_t reach_x = cel.right;
    uint32_t reach_y = cel.bottom;
    const Place* at = joins && object < first ? file_.PlaceOf(0, object) : nullptr;
    if (at != nullptr) {
      reach_x =
          static_cast<uint32_t>(std::max<int64_t>(0, at->x + int64_t{cel.right} - cel.place.x));
      reach_y =
          static_cast<uint32_t>(std::max<int64_t>(0, at->y + int64_t{cel.bottom} - cel.place.y));
    }
    std::string line = "#" + std::to_string(object);
    line.append(" ").append(cel.listed);
    if (cel.palette < palettes.size())
      line.append(" *").append(std::to_string(numbers[cel.palette]));
    line.append(" ").append(set_list).append(eol);
    if (joins) {
      notes.push_back(name_ + " gains " + cel.listed + " in object #" + std::to_string(object));
    } else {
      notes.push_back(name_ + " gains " + cel.listed + " as object #" + std::to_string(object) +
                      " at " + std::to_string(cel.place.x) + "," + std::to_string(cel.place.y));
    }
    width = std::max(width, reach_x);
    height = std::max(height, reach_y);
    size_t below = SIZE_MAX;
    for (size_t j = i; j-- > 0 && below == SIZE_MAX;) {
      const std::string folded = Lower(cels[j].listed);
      for (const CelLine& listed : file_.cels) {
        if (Lower(listed.file) != folded) continue;
        below = listed.line;
        break;
      }
    }
    // A higher cel goes first: before the lines of the lower new cels at the same place.
    if (below == SIZE_MAX) {
      bottom.insert(0, line);
    } else {
      auto at = std::find_if(above.begin(), above.end(),
                             [&](const auto& entry) { return entry.first == below; });
      if (at == above.end()) {
        above.emplace_back(below, line);
      } else {
        at->second.insert(0, line);
      }
    }
  }
  if (!any_new) return file_.text;
  std::string palette_lines;
  std::vector<std::string> palette_notes;
  for (size_t run = 0; run < palettes.size(); ++run) {
    if (!added[run]) continue;
    palette_lines += "%" + palettes[run] + eol;
    palette_notes.push_back(name_ + " gains the palette file " + palettes[run] + " as *" +
                            std::to_string(numbers[run]));
  }
  if (!palette_lines.empty()) {
    if (file_.palettes.empty()) {
      edits.push_back({file_.lines[file_.cels.front().line].begin, 0, palette_lines});
    } else {
      edits.push_back(After(file_.lines[file_.palettes.back().line], palette_lines, eol));
    }
    notes.insert(notes.begin(), palette_notes.begin(), palette_notes.end());
  }
  for (const auto& [below, text] : above) edits.push_back({file_.lines[below].begin, 0, text});
  if (!bottom.empty()) {
    edits.push_back(After(file_.lines[file_.cels.back().line], bottom, eol));
  }

  // A new animation's FKiSS lines: its actions under the artist's initialize(), if any, and
  // its alarms after the last FKiSS line; the whole event handler after the cel lines when
  // there is none.
  if (!animations.empty()) {
    size_t alarm = NextAlarm(file_);
    const FKiSSEvents events = FKiSSEventsOf(animations, alarm);
    const ConfigurationLine* initialize = nullptr;
    const ConfigurationLine* last = nullptr;
    for (const ConfigurationLine& line : file_.lines) {
      if (line.kind != LineKind::kFkiss) continue;
      last = &line;
      if (initialize == nullptr && IsInitialize(file_.Text(line))) initialize = &line;
    }
    if (last == nullptr) {
      edits.push_back(
          After(file_.lines[file_.cels.back().line],
                WithLineBreak(
                    ";@EventHandler\n;@initialize()\n" + events.initialize + events.alarms, eol),
                eol));
    } else if (initialize == nullptr) {
      edits.push_back(After(
          *last, WithLineBreak(";@initialize()\n" + events.initialize + events.alarms, eol), eol));
    } else {
      edits.push_back(After(*initialize, WithLineBreak(events.initialize, eol), eol));
      if (!events.alarms.empty()) {
        edits.push_back(After(*last, WithLineBreak(events.alarms, eol), eol));
      }
    }
    for (const Animation& animation : animations) {
      const size_t count = AlarmsOf(animation);
      notes.push_back(name_ + " gains the FKiSS lines that animate " + animation.picture +
                      ", alarms " + std::to_string(alarm) + " to " +
                      std::to_string(alarm + count - 1));
      alarm += count;
    }
  }

  // Every set gets the new objects' places, on lines of their own that carry its places on.
  const auto place_lines = [&](size_t have) {
    std::vector<std::string> words;
    for (size_t object = have; object < first; ++object) words.emplace_back(" *");
    for (const ObjectPlace& place : places) words.push_back(PlaceWord(place));
    std::string text;
    std::string line;
    for (const std::string& word : words) {
      if (!line.empty() && line.size() + word.size() > kPlaceLineLength) {
        text += line + eol;
        line.clear();
      }
      line += word;
    }
    if (!line.empty()) text += line + eol;
    return text;
  };
  if (!places.empty() && file_.sets.empty()) {
    edits.push_back(After(file_.lines.back(), "$0" + place_lines(0), eol));
  }
  for (const SetPlaces& set : file_.sets) {
    if (places.empty()) break;
    edits.push_back(After(file_.lines[set.lines.back()], place_lines(set.places.size()), eol));
  }

  if (width > file_.width || height > file_.height) {
    const std::string area = "(" + std::to_string(width) + "," + std::to_string(height) + ")";
    const auto given = std::find_if(file_.lines.begin(), file_.lines.end(), [](const auto& line) {
      return line.kind == LineKind::kPlayArea;
    });
    // Before any other line put at the same place.
    if (file_.play_area_given && given != file_.lines.end()) {
      edits.insert(edits.begin(), {given->begin, given->end - given->begin, area});
    } else {
      edits.insert(edits.begin(), {file_.lines[file_.cels.front().line].begin, 0, area + eol});
    }
    notes.push_back(name_ + "'s play area grows to " + std::to_string(width) + "," +
                    std::to_string(height) + " to hold the new cels");
  }

  // The edits in the order of the text; those at one place in the order they were made.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::string text;
  text.reserve(file_.text.size() + 256);
  size_t copied = 0;
  for (const Edit& edit : edits) {
    text.append(file_.text, copied, edit.at - copied);
    text += edit.text;
    copied = edit.at + edit.erase;
  }
  text.append(std::string_view(file_.text).substr(copied));
  return text;
}

bool ConfigurationUpdate::Unchanged() const {
  struct stat now {};
  return stat(name_.c_str(), &now) == 0 && now.st_dev == identity_.st_dev &&
         now.st_ino == identity_.st_ino && now.st_size == identity_.st_size &&
         now.st_mtim.tv_sec == identity_.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == identity_.st_mtim.tv_nsec;
}

}  // namespace zoraven
