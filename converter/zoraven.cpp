// The converter's command line and its run: the GIF, cel and palette stages.
#include "zoraven.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gifcode.h"
#include "holders.h"
#include "picture.h"
#include "set.h"

namespace zoraven {
namespace {

// The usage text's fourth line runs over three console lines.
constexpr const char* kDontTrim =
    "\t/t - Don't Trim. By default, ZORAVEN removes empty space around\n"
    "\t     the image and sets the offset to zero. This option removes\n"
    "\t     the excess space but sets the offset to match the removed space";

// The designed usage text, which a mistake on the command line prints too.
constexpr const char* kUsageLines[] = {
    "ZORAVEN <GIF filename> [KCF filename] [/t]",
    "\tCEL will have same base name as GIF",
    "\tKCF will default to same base name as GIF",
    kDontTrim,
};

// The command's other forms, which --help shows after the usage text.
constexpr const char* kOtherForms[] = {
    "ZORAVEN --to-gif <CEL filename> [KCF filename] [-o GIF filename] [--force]",
    "ZORAVEN --set NAME [-p SET.kcf] [--force] <picture>...",
};

// The option list of --help, one line each, in the order the manual page gives them. An
// option added to the command adds its line here; the tests hold the parser's table, the
// manual page and the README to this list.
constexpr OptionHelp kOptionHelp[] = {
    {"-t, /t", "keep the cel's place on the GIF's screen"},
    {"-p, --palette=FILE.kcf", "map the image onto a set's palette file"},
    {"-z, --transparent", "make the GIF's transparent colour colour 0"},
    {"    --to-gif CEL [KCF]", "turn a cel and its palette file into a GIF"},
    {"-o, --output=NAME.gif", "with --to-gif: the GIF to write"},
    {"    --force", "with --to-gif or --set: replace what exists"},
    {"    --set NAME PICTURE...", "build the KiSS set NAME from pictures"},
    {"-h, --help", "print this help and exit"},
    {"    --version", "print the version and exit"},
    {"    --", "take every later argument as a name"},
};

// After a mistake, the line below the usage text.
constexpr const char* kHelpPointer = "Try 'zoraven --help' for every option.";

Parsed SetNotrim(RunOptions& options, const char* /*value*/) {
  options.notrim = 1;
  return Parsed::kRun;
}

Parsed SetPalette(RunOptions& options, const char* value) {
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
  if (value[0] == '\0') return Parsed::kUsage;
  std::string name = value;
  trimname(name.data(), ".cnf");
  name.resize(std::char_traits<char>::length(name.c_str()));
  options.set_name = name;
  return Parsed::kRun;
}

Parsed SetForce(RunOptions& options, const char* /*value*/) {
  options.force = true;
  return Parsed::kRun;
}

// Why the options given cannot go together, or null.
const char* Conflict(const RunOptions& options) {
  if (!options.set_name.empty()) {
    if (options.to_gif) return "--set builds a set from pictures; --to-gif goes alone";
    if (options.notrim) return "--set keeps every cel at its place; /t has no use with it";
    if (options.transparent) return "--set always makes each picture's transparent colour 0";
    if (!options.output.empty()) return "--set names its files after NAME and the pictures";
    return nullptr;
  }
  if (options.to_gif) {
    if (options.notrim) return "--to-gif keeps the cel's own offsets; /t has no use with it";
    if (!options.palette.empty())
      return "--to-gif reads the cel's own palette file; give it "
             "as the second name, not with --palette";
    if (options.transparent) return "--to-gif always makes colour 0 transparent";
    return nullptr;
  }
  if (!options.output.empty() || options.force) return "-o and --force go with --to-gif";
  if (!options.palette.empty() && !options.kcf_typed.empty()) {
    return "--palette writes no palette file; a second name has no use with it";
  }
  return nullptr;
}

constexpr Option kOptions[] = {
    {'t', false, nullptr, SetNotrim},
    {'p', true, "palette", SetPalette},
    {'z', false, "transparent", SetTransparent},
    {'\0', false, "to-gif", SetToGIF},
    {'o', true, "output", SetOutput},
    {'\0', false, "force", SetForce},
    {'\0', true, "set", SetSetName},
    {'h', false, "help",
     [](RunOptions& /*options*/, const char* /*value*/) { return Parsed::kHelp; }},
    {'\0', false, "version",
     [](RunOptions& /*options*/, const char* /*value*/) { return Parsed::kVersion; }},
};

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An argument that begins with "/" and holds no other "/": an absolute path holds two.
bool IsSwitch(const char* arg) {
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
    const std::string_view name = text.substr(0, equals);
    for (const Option& option : table) {
      if (option.long_name != nullptr && name == option.long_name) found = &option;
    }
    if (found == nullptr) return Parsed::kUsage;
    if (equals != std::string_view::npos) {
      if (!found->takes_value) return Parsed::kUsage;
      value = arg + 2 + equals + 1;
    }
  } else {
    for (const Option& option : table) {
      if (arg[1] != '\0' && option.short_name == arg[1]) found = &option;
    }
    if (found == nullptr) return Parsed::kUsage;
    if (arg[2] != '\0') {
      if (!found->takes_value) return Parsed::kUsage;
      value = arg + 2;
    }
  }
  if (found->takes_value && value == nullptr) {
    if (i + 1 >= argc) return Parsed::kUsage;
    value = argv[++i];
  }
  return found->apply(options, value);
}

bool IsFile(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The GIF to read: the first of B.gif, the name as typed and B.GIF that is a file, B being
// the name without a final ".gif"; B.gif, as before, when none is. B.gif comes first so that
// a name that found its GIF before still finds the same one.
// The status of a run whose files are written: data that end before the last pixel still
// give the files, with the rest colour 0, but the run is not complete.
int CompleteStatus(const gifrowstype& rows, const std::string& gifname) {
  const uint32_t pixels = uint32_t{rows.width} * rows.height;
  const uint32_t stored = rows.stored;
  if (stored >= pixels) return kStatusDone;
  FlushConsole();
  std::fprintf(stderr,
               "zoraven: warning: %s: the image data end after %" PRIu32 " of %" PRIu32 " pixels\n",
               gifname.c_str(), stored, pixels);
  return kStatusFailed;
}

// A PNG is read where no GIF of the name is, or when the name typed is the PNG's.
std::string ChooseGifName(const RunOptions& options) {
  const std::string& typed = options.gifname;
  if (typed.size() > 4 &&
      EqualIgnoringCase(std::string_view(typed).substr(typed.size() - 4), ".png") &&
      IsFile(typed)) {
    return typed;
  }
  std::string name = ChooseInputName(typed, options.basename, ".gif");
  if (IsFile(name)) return name;
  for (const char* extension : {".png", ".PNG"}) {
    if (IsFile(options.basename + extension)) return options.basename + extension;
  }
  return name;
}

void Note(const std::string& text) {
  FlushConsole();
  std::fprintf(stderr, "zoraven: %s\n", text.c_str());
}

// After "Unable to read file": what the file is, when its first bytes tell.
void SayWhatItIs(const std::string& name) {
  const PictureKind kind = SniffPicture(name);
  if (kind == PictureKind::kPNG) {
    Note(name + " is a PNG image; this build reads GIF only");
  } else if (const char* what = DescribeKind(kind)) {
    Note(name + " is " + what + ", not a GIF");
  }
}

// The stages after the picture is read, for a GIF's first image and for a PNG alike: `image`
// is the picture's record, and its pixels are in `rows`.
int ConvertImage(gifimgtype* image, gifrowstype& rows, const RunOptions& options,
                 const std::string& gifname) {
  if (options.transparent) TransparentStage(image, rows, gifname);
  if (!options.palette.empty()) {
    // The cel takes the set's indices and depth; the set's palette file stays as it is.
    PaletteHolder set(AllocatePalette());
    if (!set) FatalError("Can't Allocate Palette");
    if (!SetPaletteStage(image, rows, options, gifname, set.get())) return kStatusFailed;
    image->palette = set.get();
    if (!CelStage(image, rows, options)) return kStatusFailed;
    std::printf("done.\n");
    return CompleteStatus(rows, gifname);
  }
  if (!CelStage(image, rows, options)) return kStatusFailed;

  // Palette stage.
  if (!PaletteStage(image->palette, options)) return kStatusFailed;
  return CompleteStatus(rows, gifname);
}

// The single-file run on a PNG: the picture's record and its rows, then the same stages.
int RunPNG(const RunOptions& options, const std::string& pngname) {
  std::vector<Picture> pictures;
  if (!ReadPictureFile(pngname, true, pictures)) return kStatusFailed;
  Picture& picture = pictures.front();
  if (picture.partly_transparent > 0) {
    Note(pngname + ": " + std::to_string(picture.partly_transparent) +
         (picture.partly_transparent == 1 ? " partly transparent pixel is"
                                          : " partly transparent pixels are") +
         " shown opaque");
  }
  PaletteHolder colors;
  ImageHolder image = RecordOfPicture(picture, colors);
  std::vector<uint8_t*> table(picture.height);
  gifrowstype rows = RowsOfPicture(picture, table);
  return ConvertImage(image.get(), rows, options, pngname);
}

}  // namespace

void trimname(char* name, const char* extension) {
  char* base = std::strrchr(name, '/');
  base = base == nullptr ? name : base + 1;
  const size_t length = std::strlen(base);
  const size_t cut = std::strlen(extension);
  if (length > cut && EqualIgnoringCase(base + length - cut, extension)) base[length - cut] = '\0';
}

std::string ChooseInputName(const std::string& typed, const std::string& base,
                            const char* extension) {
  std::string lower = base + extension;
  std::string upper = lower;
  for (size_t i = base.size(); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  for (const std::string& name : {lower, typed, upper}) {
    if (!name.empty() && IsFile(name)) return name;
  }
  return lower;
}

std::span<const Option> CommandOptions() {
  return kOptions;
}

Parsed ParseArguments(int argc, char** argv, RunOptions& options, std::span<const Option> table) {
  if (argc < 2) return Parsed::kUsage;
  std::vector<char*> names;
  bool names_only = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (!names_only && IsSwitch(arg)) {
      if (std::tolower(static_cast<unsigned char>(arg[1])) != 't') return Parsed::kUsage;
      options.notrim = 1;
    } else if (!names_only && std::strcmp(arg, "--") == 0) {
      names_only = true;
    } else if (!names_only && arg[0] == '-') {
      const Parsed parsed = ApplyOption(argc, argv, i, options, table);
      if (parsed != Parsed::kRun) return parsed;
    } else {
      if (arg[0] == '\0') return Parsed::kUsage;
      names.push_back(arg);
    }
  }
  if (names.empty()) return Parsed::kUsage;
  if (!options.set_name.empty()) {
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
  options.gifname = names[0];
  trimname(names[0], options.to_gif ? ".cel" : ".gif");
  if (!options.to_gif) trimname(names[0], ".png");
  options.basename = names[0];
  if (name_count == 2) {
    options.kcf_typed = names[1];
    trimname(names[1], ".kcf");
    options.KCFname = names[1];
  } else {
    options.KCFname = options.basename;
  }
  if (const char* conflict = Conflict(options)) {
    std::fprintf(stderr, "zoraven: %s\n", conflict);
    return Parsed::kUsage;
  }
  return Parsed::kRun;
}

Parsed ParseCommandLine(int argc, char** argv, RunOptions& options) {
  return ParseArguments(argc, argv, options, CommandOptions());
}

std::span<const OptionHelp> HelpOptions() {
  return kOptionHelp;
}

std::string UsageText(bool help) {
  std::string text;
  const auto add = [&text](const char* line) { text.append(line).push_back('\n'); };
  for (const char* line : kUsageLines) add(line);
  if (!help) {
    add(kHelpPointer);
    return text;
  }
  for (const char* line : kOtherForms) add(line);
  add("");
  add("Options:");
  for (const OptionHelp& option : kOptionHelp) {
    // The descriptions start in column 31, or two blanks after forms too long for that.
    std::string line = "  ";
    line.append(option.forms);
    line.resize(std::max<size_t>(line.size(), kHelpColumn - 2), ' ');
    line.append("  ").append(option.text);
    add(line.c_str());
  }
  return text;
}

void Usage(int status) {
  std::fputs(UsageText(status == kStatusDone).c_str(), stdout);
  std::exit(ConsoleStatus(status));
}

namespace {
int console_error = 0;  // errno of the first console write that failed
}  // namespace

void FlushConsole() {
  if (std::fflush(stdout) != 0 && console_error == 0) console_error = errno;
}

void Progress(const std::string& name) {
  std::printf("%s... ", name.c_str());
  FlushConsole();
}

int ConsoleStatus(int status) {
  FlushConsole();
  if (console_error == 0 && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "zoraven: standard output: %s\n",
               std::strerror(console_error != 0 ? console_error : EIO));
  return kStatusFailed;
}

void KeepStandardStreamsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // A closed standard output gets a descriptor that refuses writes, so that its loss is
    // reported; a closed input or error stream one that reads nothing and takes everything.
    const int taken = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (taken >= 0 && taken != fd) close(taken);
  }
}

void PrintVersion() {
  std::printf("zoraven %s\n", ZORAVEN_VERSION);
}

bool CelStage(const gifimgtype* image, const gifrowstype& rows, const RunOptions& options,
              StreamOpener open) {
  if (image->palette == nullptr) {
    std::puts("GIF file contains no colour table");
    return false;
  }
  BoundingBox box;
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

int Run(const RunOptions& options) {
  // GIF stage.
  const std::string gifname = ChooseGifName(options);
  Progress(gifname);
  // A PNG is told by its first bytes once the GIF reader has refused them, so that a GIF is
  // opened once.
  gifglbltype* global_record = nullptr;
  File in(ReadGIF(&global_record, gifname.c_str()));
  if (!in) {
    if (PNGSupported() && SniffPicture(gifname) == PictureKind::kPNG) {
      return RunPNG(options, gifname);
    }
    std::printf("Unable to read file %s\n", gifname.c_str());
    SayWhatItIs(gifname);
    return kStatusFailed;
  }
  GlobalHolder global(global_record);

  // Cel stage. The pixels are read as rows, in which the cel's rows already stand.
  RowsHolder read;
  ImageHolder image(ReadImageRows(global.get(), in.get(), &read.rows));
  if (!image) {
    std::puts("GIF file contains no image data");
    return kStatusFailed;
  }
  const uint32_t more = CountNextImages(in.get());
  in.reset();
  // A local colour table read with the image is the caller's to release.
  PaletteHolder local(image->palette != global->palette ? image->palette : nullptr);
  if (more > 0) {
    Note(gifname + " holds " + std::to_string(more + 1) +
         " images; only the first was converted (--set converts each)");
  }
  if (!options.palette.empty() && !options.transparent && image->transparent > 0 &&
      image->palette != nullptr && image->transparent < image->palette->totalcolors) {
    const RGBtype& color = image->palette->color[image->transparent];
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", color.red, color.green, color.blue);
    Note("hint: " + gifname + " marks colour " + std::to_string(image->transparent) + " (" + hex +
         ") transparent; -z makes it colour 0, the one a cel leaves out");
  }
  return ConvertImage(image.get(), read.rows, options, gifname);
}

}  // namespace zoraven
