// The command line read into the run's options: switches, options in their short and long
// forms, names, and the options that cannot go together.
#include "options.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"

namespace zoraven {
namespace {

// Each setter in this group stores one option and answers kRun to go on or kUsage to stop the
// parse. ApplyOption passes a null value to a switch given none, but fetches one for every option
// whose table row asks for it, so those setters read value[0] without testing the pointer.
Parsed SetNotrim(RunOptions& options, const char* /*value*/) {
  options.notrim = 1;
  return Parsed::kRun;
}

Parsed SetPalette(RunOptions& options, const char* value) {
  // An empty string in options.palette stands for "not given" in Conflict, so an empty value is
  // refused here instead of vanishing silently.
  if (value[0] == '\0') return Parsed::kUsage;
  options.palette = value;
  return Parsed::kRun;
}

Parsed SetTransparent(RunOptions& options, const char* /*value*/) {
  options.transparent = 1;
  return Parsed::kRun;
}

Parsed SetToGIF(RunOptions& options, const char* /*value*/) {
  options.to_gif = true;
  return Parsed::kRun;
}

Parsed SetOutput(RunOptions& options, const char* value) {
  if (value[0] == '\0') return Parsed::kUsage;
  options.output = value;
  return Parsed::kRun;
}

Parsed SetSetName(RunOptions& options, const char* value) {
  // ParseArguments picks the set mode by set_name not being empty; an empty value would otherwise
  // fall through to a plain conversion.
  if (value[0] == '\0') return Parsed::kUsage;
  options.set_name = Trimmed(value, ".cnf");
  return Parsed::kRun;
}

// A decimal count of pixels, 0 for no limit.
Parsed SetMaxPixels(RunOptions& options, const char* value) {
  if (value[0] == '\0') return Parsed::kUsage;
  uint64_t limit = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return Parsed::kUsage;
    const auto next = static_cast<uint64_t>(*digit - '0');
    // Tests before multiplying that limit * 10 + next still fits in 64 bits. With limit at
    // 1844674407370955161, a next digit of 5 passes and gives exactly UINT64_MAX, while a 6 lowers
    // the quotient to 1844674407370955160 and is refused.
    if (limit > (UINT64_MAX - next) / 10) return Parsed::kUsage;
    limit = limit * 10 + next;
  }
  options.max_pixels = limit;
  // The flag is kept apart from the number so that Conflict can tell that the option was given,
  // whatever its value, 0 included.
  options.max_pixels_given = true;
  return Parsed::kRun;
}

// The match is exact, case included. No word selects kAuto, so Conflict can read any other value
// as a sign that --frames was given.
Parsed SetFrames(RunOptions& options, const char* value) {
  const std::string_view choice = value;
  if (choice == "animate") {
    options.frames = Frames::kAnimate;
  } else if (choice == "layers") {
    options.frames = Frames::kLayers;
  } else {
    return Parsed::kUsage;
  }
  return Parsed::kRun;
}

// --truecolor, or --truecolor=auto.
Parsed SetTrueColor(RunOptions& options, const char* value) {
  // Null means the bare switch. "--truecolor=" arrives as an empty string, not null, and ends as a
  // usage error below.
  if (value == nullptr) {
    options.truecolor = TrueColorCels::kAll;
  } else if (std::strcmp(value, "auto") == 0) {
    options.truecolor = TrueColorCels::kAuto;
  } else {
    return Parsed::kUsage;
  }
  return Parsed::kRun;
}

// The least alpha a palette cel shows: 1 (every pixel not wholly transparent) to 248 (only
// those that count as opaque).
Parsed SetAlphaThreshold(RunOptions& options, const char* value) {
  unsigned threshold = 0;
  // At most three characters keeps the sum at 999 or less, so it cannot overflow before the range
  // test. It also refuses longer spellings with leading zeros, such as 0128.
  if (value[0] == '\0' || std::strlen(value) > 3) return Parsed::kUsage;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return Parsed::kUsage;
    threshold = threshold * 10 + static_cast<unsigned>(*digit - '0');
  }
  if (threshold < 1 || threshold > kMaxAlphaThreshold) return Parsed::kUsage;
  options.alpha_threshold = static_cast<uint8_t>(threshold);
  options.alpha_threshold_given = true;
  return Parsed::kRun;
}

// A colour as "#RRGGBB" or "RRGGBB".
Parsed SetMatte(RunOptions& options, const char* value) {
  const char* hex = value[0] == '#' ? value + 1 : value;
  if (std::strlen(hex) != 6) return Parsed::kUsage;
  int32_t rgb = 0;
  for (const char* digit = hex; *digit != '\0'; ++digit) {
    // The cast matters: std::tolower is undefined for a negative char other than EOF.
    const int c = std::tolower(static_cast<unsigned char>(*digit));
    int nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else {
      return Parsed::kUsage;
    }
    // Six digits give at most 0xFFFFFF, which fits an int32_t and is never negative, so Conflict
    // can take matte >= 0 to mean that a matte was given. "#FF8000" becomes 16744448.
    rgb = rgb * 16 + nibble;
  }
  options.matte = rgb;
  return Parsed::kRun;
}

Parsed SetOnePalette(RunOptions& options, const char* /*value*/) {
  options.one_palette = true;
  return Parsed::kRun;
}

Parsed SetDither(RunOptions& options, const char* /*value*/) {
  options.dither = true;
  return Parsed::kRun;
}

Parsed SetVerbose(RunOptions& options, const char* /*value*/) {
  options.verbose = true;
  return Parsed::kRun;
}

// A colour as #rrggbb (the "#" may be left out), in hexadecimal digits of either case.
Parsed SetBackground(RunOptions& options, const char* value) {
  const char* digits = value[0] == '#' ? value + 1 : value;
  if (std::strlen(digits) != 6) return Parsed::kUsage;
  for (size_t n = 0; n < 3; ++n) {
    unsigned channel = 0;
    for (size_t d = 0; d < 2; ++d) {
      const auto c = static_cast<unsigned char>(digits[2 * n + d]);
      // A bad digit may come after earlier channels were already stored; the usage error ends the
      // parse, so the half-set colour must not be used.
      if (std::isxdigit(c) == 0) return Parsed::kUsage;
      // Two digits make one channel, high digit first: in "#1A2b3C", n = 1 reads '2' and 'b' and
      // gives 2 * 16 + 11 = 43.
      channel = channel * 16 +
                static_cast<unsigned>(std::isdigit(c) != 0 ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    options.background[n] = static_cast<uint8_t>(channel);
  }
  options.background_given = true;
  return Parsed::kRun;
}

Parsed SetUnpack(RunOptions& options, const char* value) {
  if (value[0] == '\0') return Parsed::kUsage;
  options.unpack = value;
  return Parsed::kRun;
}

Parsed SetTrim(RunOptions& options, const char* /*value*/) {
  options.trim = true;
  return Parsed::kRun;
}

Parsed SetForce(RunOptions& options, const char* /*value*/) {
  options.force = true;
  return Parsed::kRun;
}

Parsed SetStack(RunOptions& options, const char* /*value*/) {
  options.stack = true;
  return Parsed::kRun;
}

// Why the options given cannot go together, or null.
const char* Conflict(const RunOptions& options) {
  // The modes are tested in the order --unpack, --set, --to-gif, plain conversion, and each block
  // returns, so the tests after it can take that mode as absent. Only the first clash found is
  // reported, and moving a test can change which message appears.
  if (!options.unpack.empty()) {
    if (!options.set_name.empty() || options.to_gif)
      return "--unpack turns a set into pictures; --set and --to-gif go alone";
    if (options.notrim || options.transparent || !options.palette.empty())
      return "--unpack keeps the set's colours and places; /t, -z and -p have no use with it";
    return nullptr;
  }
  if (options.trim) return "--trim goes with --unpack";
  if (!options.set_name.empty()) {
    if (options.to_gif) return "--set builds a set from pictures; --to-gif goes alone";
    if (options.notrim) return "--set keeps every cel at its place; /t has no use with it";
    if (options.transparent) return "--set always makes each picture's transparent colour 0";
    if (!options.output.empty()) return "--set names its files after NAME and the pictures";
    if (options.truecolor != TrueColorCels::kNone && !options.palette.empty()) {
      return "--truecolor writes cels that need no palette file; -p maps onto one: give one "
             "of them";
    }
    if (!options.palette.empty() && options.background_given)
      return "--background colours new palette files; -p's palette file keeps its own colour 0";
    if (!options.palette.empty() && options.one_palette)
      return "-p maps every picture onto its one palette file; --one-palette has no use with it";
    return nullptr;
  }
  // Reached only without --set, so finding any of these options is enough to refuse.
  if (options.stack) return "--stack goes with --set, whose pictures it leaves at 0,0";
  if (options.one_palette || options.dither || options.verbose || options.background_given) {
    return "--one-palette, --dither, --verbose and --background go with --set";
  }
  if (options.to_gif) {
    // An empty output means that -o was not given, and the ending is then not checked.
    if (!options.output.empty() && !EndsWithIgnoringCase(options.output, ".gif") &&
        !EndsWithIgnoringCase(options.output, ".png"))
      return "-o writes a GIF or a PNG by its ending: give NAME.gif or NAME.png";
    if (options.notrim) return "--to-gif keeps the cel's own offsets; /t has no use with it";
    if (!options.palette.empty())
      return "--to-gif reads the cel's own palette file; give it "
             "as the second name, not with --palette";
    if (options.transparent) return "--to-gif always makes colour 0 transparent";
    if (options.max_pixels_given)
      return "--max-pixels limits the pictures read; --to-gif reads a cel";
    if (options.truecolor != TrueColorCels::kNone || options.alpha_threshold_given ||
        options.matte >= 0) {
      return "--truecolor, --alpha-threshold and --matte convert pictures; --to-gif reads a cel";
    }
    return nullptr;
  }
  if (options.frames != Frames::kAuto) return "--frames goes with --set";
  // Must come before the test against kNone below, which also holds for kAuto and would let it
  // through when nothing else clashes.
  if (options.truecolor == TrueColorCels::kAuto) {
    return "--truecolor=auto chooses among the pictures of a set; give --set NAME, or "
           "--truecolor";
  }
  if (options.truecolor != TrueColorCels::kNone) {
    if (!options.palette.empty()) {
      return "--truecolor writes cels that need no palette file; -p maps onto one: give one "
             "of them";
    }
    // Looks at kcf_typed, not KCFname: ParseArguments fills KCFname from the basename when no
    // second name was typed.
    if (!options.kcf_typed.empty()) {
      return "--truecolor writes no palette file; a second name has no use with it";
    }
    if (options.transparent) {
      return "--truecolor gives the GIF's transparent colour alpha 0; -z has no use with it";
    }
  }
  if (!options.output.empty() || options.force) {
    return "-o and --force go with --to-gif or --unpack";
  }
  if (!options.palette.empty() && !options.kcf_typed.empty()) {
    return "--palette writes no palette file; a second name has no use with it";
  }
  return nullptr;
}

// A row holds the short letter ('\0' for none), whether a value is required, the long name (null
// for none) and the function to apply. Help and version return something other than kRun, which
// ends the parse on the spot, before names are required or Conflict is asked.
constexpr Option kOptions[] = {
    {'t', false, nullptr, SetNotrim},
    {'p', true, "palette", SetPalette},
    {'z', false, "transparent", SetTransparent},
    {'\0', false, "to-gif", SetToGIF},
    {'o', true, "output", SetOutput},
    {'\0', false, "force", SetForce},
    {'\0', true, "set", SetSetName},
    {'\0', true, "max-pixels", SetMaxPixels},
    {'\0', true, "frames", SetFrames},
    {'\0', false, "stack", SetStack},
    {'\0', false, "truecolor", SetTrueColor},
    {'\0', true, "alpha-threshold", SetAlphaThreshold},
    {'\0', true, "matte", SetMatte},
    {'\0', false, "one-palette", SetOnePalette},
    {'\0', false, "dither", SetDither},
    {'\0', true, "background", SetBackground},
    {'\0', false, "verbose", SetVerbose},
    {'\0', true, "unpack", SetUnpack},
    {'\0', false, "trim", SetTrim},
    {'h', false, "help",
     [](RunOptions& /*options*/, const char* /*value*/) { return Parsed::kHelp; }},
    {'\0', false, "version",
     [](RunOptions& /*options*/, const char* /*value*/) { return Parsed::kVersion; }},
};
// Options of no value that may still be given one as "--name=VALUE": --truecolor=auto.
bool TakesOptionalValue(const Option& option) {
  // The table row still says that no value is required, so only the "=" form is read as one: in
  // "--truecolor auto" the word auto is taken as a name.
  return option.long_name != nullptr && std::strcmp(option.long_name, "truecolor") == 0;
}

// An argument that begins with "/" and holds no other "/": an absolute path holds two.
bool IsSwitch(const char* arg) {
  // "/t" is a switch and "/home/a.gif" a name. A file directly under the root, such as "/a.gif",
  // looks like a switch and has to follow "--".
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

// Applies the option at argv[i], which begins with "-" and is not "--"; i moves past a value
// given as the next argument.
Parsed ApplyOption(int argc, char** argv, int& i, RunOptions& options,
                   std::span<const Option> table) {
  const char* arg = argv[i];
  const Option* found = nullptr;
  const char* value = nullptr;
  if (arg[1] == '-') {
    const std::string_view text = arg + 2;
    const size_t equals = text.find('=');
    // Without "=", equals is npos and substr returns the whole text as the name.
    const std::string_view name = text.substr(0, equals);
    for (const Option& option : table) {
      if (option.long_name != nullptr && name == option.long_name) found = &option;
    }
    if (found == nullptr) return Parsed::kUsage;
    if (equals != std::string_view::npos) {
      if (!found->takes_value && !TakesOptionalValue(*found)) return Parsed::kUsage;
      // Steps over "--", the name and "=": for "--max-pixels=500" equals is 10 and the value
      // starts at arg + 13. It points into argv and may be empty, but is not null.
      value = arg + 2 + equals + 1;
    }
  } else {
    for (const Option& option : table) {
      // A lone "-" has '\0' as its letter, which would match every row without a short form; the
      // first test keeps it a usage error.
      if (arg[1] != '\0' && option.short_name == arg[1]) found = &option;
    }
    if (found == nullptr) return Parsed::kUsage;
    if (arg[2] != '\0') {
      // Text joined to a letter is its value, as in "-pNAME". After a switch it is refused, so
      // short switches cannot be run together.
      if (!found->takes_value) return Parsed::kUsage;
      value = arg + 2;
    }
  }
  // Only a null value takes the next argument, so "--set=" does not swallow what follows. The next
  // argument is taken even when it begins with "-". Advancing i keeps the caller's loop from
  // reading it again as a name.
  if (found->takes_value && value == nullptr) {
    if (i + 1 >= argc) return Parsed::kUsage;
    value = argv[++i];
  }
  return found->apply(options, value);
}
}  // namespace

std::span<const Option> CommandOptions() {
  return kOptions;
}

// Works in two stages: the loop applies options as they come and collects the names, then the mode
// decides how many names are allowed and where they go. Conflict runs only after the loop, so the
// order of options on the command line does not matter to it. On any result but kRun, options may
// be partly filled.
Parsed ParseArguments(int argc, char** argv, RunOptions& options, std::span<const Option> table) {
  if (argc < 2) return Parsed::kUsage;
  std::vector<char*> names;
  bool names_only = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    // Once "--" has been seen, all three tests are skipped and every later argument is a name,
    // even "-x" or "/t".
    if (!names_only && IsSwitch(arg)) {
      if (std::tolower(static_cast<unsigned char>(arg[1])) != 't') return Parsed::kUsage;
      options.notrim = 1;
    } else if (!names_only && std::strcmp(arg, "--") == 0) {
      names_only = true;
    } else if (!names_only && arg[0] == '-') {
      const Parsed parsed = ApplyOption(argc, argv, i, options, table);
      // Help and version leave here too, so an error earlier on the line wins over them and
      // anything later goes unread.
      if (parsed != Parsed::kRun) return parsed;
    } else {
      if (arg[0] == '\0') return Parsed::kUsage;
      names.push_back(arg);
    }
  }
  // Comes before the check for missing names, because --unpack carries its set in its own value
  // and accepts no names at all.
  if (!options.unpack.empty()) {
    const char* conflict = names.empty() ? Conflict(options)
                                         : "--unpack SET.cnf takes no other name; -o names "
                                           "the directory of the pictures";
    if (conflict != nullptr) {
      std::fprintf(stderr, "zoraven: %s\n", conflict);
      return Parsed::kUsage;
    }
    return Parsed::kRun;
  }
  if (names.empty()) return Parsed::kUsage;
  if (!options.set_name.empty()) {
    // A set takes any number of names, in command line order and without the trimname calls made
    // below.
    options.pictures.assign(names.begin(), names.end());
    if (const char* conflict = Conflict(options)) {
      std::fprintf(stderr, "zoraven: %s\n", conflict);
      return Parsed::kUsage;
    }
    return Parsed::kRun;
  }
  if (names.size() > 2) {
    std::fprintf(stderr, "zoraven: %s\n",
                 options.to_gif ? "--to-gif takes one cel and its palette file"
                                : "one GIF per run; --set NAME builds a set of several pictures");
    return Parsed::kUsage;
  }
  const size_t name_count = names.size();
  // Set before the trimname calls, while basename is set after them, so that basename gets what
  // they leave of the argument; keep this order.
  options.gifname = names[0];
  trimname(names[0], options.to_gif ? ".cel" : ".gif");
  if (!options.to_gif) trimname(names[0], ".png");
  options.basename = names[0];
  if (name_count == 2) {
    // Records that a second name was typed, which KCFname alone cannot show since it falls back to
    // the basename.
    options.kcf_typed = names[1];
    trimname(names[1], ".kcf");
    options.KCFname = names[1];
  } else {
    options.KCFname = options.basename;
  }
  // Has to wait until the names are stored, because Conflict reads kcf_typed.
  if (const char* conflict = Conflict(options)) {
    std::fprintf(stderr, "zoraven: %s\n", conflict);
    return Parsed::kUsage;
  }
  return Parsed::kRun;
}

Parsed ParseCommandLine(int argc, char** argv, RunOptions& options) {
  return ParseArguments(argc, argv, options, CommandOptions());
}
}  // namespace zoraven
