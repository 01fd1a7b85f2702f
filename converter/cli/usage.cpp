// The usage text of a mistake and of --help, with the option list in aligned columns.
#include "usage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "reduce.h"

namespace zoraven {
namespace {

// The usage text's fourth line runs over three console lines.
constexpr const char* kDontTrim =
    "\t/t - Don't Trim. By default, ZORAVEN removes empty space around\n"
    "\t     the image and sets the offset to zero. This option removes\n"
    "\t     the excess space but sets the offset to match the removed space";

// The usage text, as the command has always printed it; a mistake on the command line
// prints it too.
constexpr const char* kUsageLines[] = {
    "ZORAVEN <GIF filename> [KCF filename] [/t]",
    "\tCEL will have same base name as GIF",
    "\tKCF will default to same base name as GIF",
    kDontTrim,
};

// The command's other forms, which --help shows after the usage text.
constexpr const char* kOtherForms[] = {
    "ZORAVEN --to-gif <CEL filename> [KCF filename] [-o NAME.gif|NAME.png] [--force]",
    "ZORAVEN --set NAME [-p SET.kcf | --truecolor[=auto]] [--force] <picture>...",
    "ZORAVEN --unpack SET.cnf [-o DIRECTORY] [--trim] [--force]",
};

// The option list of --help, one line each, in the order the manual page gives them. An
// option added to the command adds its line here; the tests hold the parser's table, the
// manual page and the README to this list.
constexpr OptionHelp kOptionHelp[] = {
    {"-t, /t", "keep the cel's place on the GIF's screen"},
    {"-p, --palette=FILE.kcf", "map the image onto a set's palette file"},
    {"-z, --transparent", "make the GIF's transparent colour colour 0"},
    {"    --to-gif CEL [KCF]", "turn a cel and its palette file into a GIF"},
    {"-o, --output=NAME", "with --to-gif: NAME.gif or .png; --unpack: DIR"},
    {"    --force", "replace what exists (--to-gif, --set, --unpack)"},
    {"    --set NAME PICTURE...", "build the KiSS set NAME from pictures"},
    {"    --stack", "with --set: every picture at 0,0, none laid out"},
    {"    --unpack SET.cnf", "turn a KiSS set into PNG pictures"},
    {"    --trim", "with --unpack: cel-sized PNGs, placed by oFFs"},
    {"    --max-pixels=N", "refuse pictures of more pixels (0: no limit)"},
    {"    --frames=animate|layers", "with --set: a GIF's frames animated or layered"},
    {"    --truecolor, --truecolor=auto", "32-bit cels; =auto, in a set: where needed"},
    {"    --alpha-threshold=N", "least alpha a palette cel shows (128)"},
    {"    --matte=COLOUR", "blend soft pixels over #RRGGBB first"},
    {"    --one-palette", "with --set: one palette file, reduced if need be"},
    {"    --dither", "with --set: diffuse the error of reducing or -p"},
    {"    --background=#RRGGBB", "with --set: colour 0 of new palette files (white)"},
    {"    --verbose", "with --set: every colour that took its nearest"},
    {"-h, --help", "print this help and exit"},
    {"    --version", "print the version and exit"},
    {"    --", "take every later argument as a name"},
};

// After a mistake, the line below the usage text.
constexpr const char* kHelpPointer = "Try 'zoraven --help' for every option.";
}  // namespace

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
void PrintVersion() {
  std::printf("zoraven %s\n", ZORAVEN_VERSION);
  // A build that carries the GPL library says what that makes of the whole.
  if (ReductionBuiltIn()) std::printf("%s\n", ReductionLicence());
}
}  // namespace zoraven
