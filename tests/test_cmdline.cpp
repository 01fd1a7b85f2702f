// The converter's command line: names, switches and options, the usage text, the GIF stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "names.h"
#include "options.h"
#include "support.h"
#include "usage.h"

using testing_support::kUsage;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The name comes in by value so that trimname can edit a private buffer in place. Writing a zero
// into that buffer does not shorten the std::string, so the size has to be cut afterwards:
// "PIC.GIF" still has size 7 after the call and becomes "PIC" only through the resize. Without it
// the comparison with "PIC" would fail on the leftover characters.
std::string Trimmed(std::string name, const char* extension) {
  zoraven::trimname(name.data(), extension);
  name.resize(std::strlen(name.c_str()));  // up to the zero that trimname wrote
  return name;
}

}  // namespace

TEST(Trimname, DropsOnlyAFinalExtensionInAnyCase) {
  struct Case {
    const char* in;
    const char* extension;
    const char* out;
  };
  // The rows hold three rules. One extension at most is taken off, so "pic.gif.gif" keeps its
  // first ".gif". Only the extension asked for counts, so "PAL.gif" is left alone when ".kcf" is
  // given. A dot in a directory name does not count, and a last component that is nothing but the
  // extension, as in "dir/.gif", stays whole rather than leaving an empty name.
  for (const Case& c : {
           Case{"PIC", ".gif", "PIC"},
           Case{"PIC.GIF", ".gif", "PIC"},
           Case{"pic.Gif", ".gif", "pic"},
           Case{"PAL.KCF", ".kcf", "PAL"},
           Case{"PAL.gif", ".kcf", "PAL.gif"},
           Case{"A.B.C", ".gif", "A.B.C"},
           Case{"my.doll.v2.gif", ".gif", "my.doll.v2"},
           Case{"pic.gif.gif", ".gif", "pic.gif"},
           Case{"ABCDEFGHIJKL", ".gif", "ABCDEFGHIJKL"},
           Case{"background.gif", ".gif", "background"},
           Case{".hidden", ".gif", ".hidden"},
           Case{".gif", ".gif", ".gif"},
           Case{"gif", ".gif", "gif"},
           Case{"", ".gif", ""},
           Case{"art.v2/princess1", ".gif", "art.v2/princess1"},
           Case{"art.gif/princess", ".gif", "art.gif/princess"},
           Case{"/abs/dir/verylongname.GIF", ".gif", "/abs/dir/verylongname"},
           Case{"dir/.gif", ".gif", "dir/.gif"},
           Case{"dir/", ".gif", "dir/"},
       }) {
    EXPECT_EQ(Trimmed(c.in, c.extension), c.out) << c.in;
  }
}

namespace {

using zoraven::Parsed;

// One command line and what it must parse to. The name fields and notrim are compared only when
// parsed is kRun, so rows that expect usage, help or version leave them at their defaults.
struct ParseCase {
  std::vector<std::string> args;
  Parsed parsed;
  const char* gifname = "";
  const char* basename = "";
  const char* kcfname = "";
  int notrim = 0;
};

// Builds an argv as main would get it and parses it. The arguments are taken by value because argv
// needs writable char pointers, and these point into the strings of args, which must not be
// resized or reallocated while argv is in use. No null pointer closes argv, so the count passed
// along is its only bound. A test can pass a table of its own in place of the program's options.
zoraven::RunOptions Parse(std::vector<std::string> args, Parsed& parsed,
                          std::span<const zoraven::Option> table = zoraven::CommandOptions()) {
  std::vector<char*> argv{const_cast<char*>("zoraven")};
  for (auto& a : args) argv.push_back(a.data());
  zoraven::RunOptions options;
  parsed = zoraven::ParseArguments(static_cast<int>(argv.size()), argv.data(), options, table);
  return options;
}

class CommandLine : public ::testing::TestWithParam<ParseCase> {};

}  // namespace

TEST_P(CommandLine, ParsesNamesSwitchesAndOptions) {
  const ParseCase& c = GetParam();
  Parsed parsed;
  const zoraven::RunOptions options = Parse(c.args, parsed);
  // Stops here on a mismatch, since the names mean nothing if the outcome is already wrong.
  ASSERT_EQ(parsed, c.parsed);
  if (parsed != Parsed::kRun) return;
  EXPECT_EQ(options.gifname, c.gifname);
  EXPECT_EQ(options.basename, c.basename);
  EXPECT_EQ(options.KCFname, c.kcfname);
  EXPECT_EQ(options.notrim, c.notrim);
}

// Each case is named by its index, so a row put in the middle renumbers those after it. Without a
// second name the KCF name follows the trimmed GIF name, while gifname keeps what was typed:
// "PIC.GIF" gives basename "PIC". "/tmp" alone is a switch and leaves no GIF name, hence usage. In
// "-t -- --" the first "--" ends the options and the second is the name. "/tiny" is accepted as a
// switch, but "-tt" and "--tiny" are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        ParseCase{{}, Parsed::kUsage}, ParseCase{{"/t"}, Parsed::kUsage},
        ParseCase{{"/t", "/T"}, Parsed::kUsage},
        ParseCase{{"PIC"}, Parsed::kRun, "PIC", "PIC", "PIC", 0},
        ParseCase{{"PIC", "/t", "PAL"}, Parsed::kRun, "PIC", "PIC", "PAL", 1},
        ParseCase{{"/T", "PIC"}, Parsed::kRun, "PIC", "PIC", "PIC", 1},
        ParseCase{{"PIC", "/tiny", "/t"}, Parsed::kRun, "PIC", "PIC", "PIC", 1},
        ParseCase{{"PIC", "/x"}, Parsed::kUsage}, ParseCase{{"PIC", "/"}, Parsed::kUsage},
        ParseCase{{"A", "B", "C"}, Parsed::kUsage},
        ParseCase{{"A", "/t", "B", "/t", "C"}, Parsed::kUsage},
        ParseCase{{"PIC.GIF", "PAL.KCF"}, Parsed::kRun, "PIC.GIF", "PIC", "PAL", 0},
        ParseCase{
            {"ABCDEFGHIJKL"}, Parsed::kRun, "ABCDEFGHIJKL", "ABCDEFGHIJKL", "ABCDEFGHIJKL", 0},
        // A slash after the first makes an absolute path, never a switch.
        ParseCase{{"PIC", "/tmp/x/pal"}, Parsed::kRun, "PIC", "PIC", "/tmp/x/pal", 0},
        ParseCase{{"/t/pic.gif"}, Parsed::kRun, "/t/pic.gif", "/t/pic", "/t/pic", 0},
        ParseCase{{"/tmp"}, Parsed::kUsage},
        // Unix options.
        ParseCase{{"PIC", "-t"}, Parsed::kRun, "PIC", "PIC", "PIC", 1},
        ParseCase{{"-t", "PIC", "PAL.kcf"}, Parsed::kRun, "PIC", "PIC", "PAL", 1},
        ParseCase{{"-h"}, Parsed::kHelp}, ParseCase{{"PIC", "--help"}, Parsed::kHelp},
        ParseCase{{"--version"}, Parsed::kVersion},
        ParseCase{{"--", "-t", "/t"}, Parsed::kRun, "-t", "-t", "/t", 0},
        ParseCase{{"-t", "--", "--"}, Parsed::kRun, "--", "--", "--", 1},
        ParseCase{{"PIC", "-x"}, Parsed::kUsage}, ParseCase{{"PIC", "-"}, Parsed::kUsage},
        ParseCase{{"PIC", "-tt"}, Parsed::kUsage}, ParseCase{{"PIC", "--tiny"}, Parsed::kUsage},
        ParseCase{{"PIC", "--help=1"}, Parsed::kUsage},
        ParseCase{{"PIC", "-x", "--help"}, Parsed::kUsage}, ParseCase{{""}, Parsed::kUsage},
        ParseCase{{"PIC", ""}, Parsed::kUsage}, ParseCase{{"--", ""}, Parsed::kUsage}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

namespace {

// The handler below captures nothing, so it hands its value to the test through this variable.
// Each case has to clear it before parsing.
std::string given;  // the value that the option below was given

// A table with a single option, used in place of the program's own, so that the ways of passing a
// value are tested apart from what any real option does with it.
constexpr zoraven::Option kValueOptions[] = {
    {'p', true, "palette",
     [](zoraven::RunOptions&, const char* value) {
       // The value is recorded before it is judged, so a refused value would still show up in the
       // comparison. The handler's kUsage for an empty value is what the "--palette=" row expects
       // as the result of the whole parse.
       given = value;
       return value[0] == '\0' ? Parsed::kUsage : Parsed::kRun;
     }},
};

}  // namespace

// An option that takes a value is given it in each of the four usual forms, and a name after it
// is still a name.
TEST(CommandLine, OptionsTakeValues) {
  struct Case {
    std::vector<std::string> args;
    Parsed parsed;
    const char* value;
  };
  // The argument after "-p" is its value even when it looks like an option: "-p -t PIC" gives "-t"
  // to the handler and leaves "PIC" as the name. When nothing follows the option, the parse must
  // end in usage with no value recorded.
  for (const Case& c : {
           Case{{"PIC", "--palette=shared.kcf"}, Parsed::kRun, "shared.kcf"},
           Case{{"--palette", "shared", "PIC"}, Parsed::kRun, "shared"},
           Case{{"-pshared", "PIC"}, Parsed::kRun, "shared"},
           Case{{"-p", "-t", "PIC"}, Parsed::kRun, "-t"},
           Case{{"PIC", "-p"}, Parsed::kUsage, ""},
           Case{{"PIC", "--palette"}, Parsed::kUsage, ""},
           Case{{"PIC", "--palette="}, Parsed::kUsage, ""},
       }) {
    // Without this, the row "PIC -p" would still find the "-t" recorded by the row before it and
    // fail.
    given.clear();
    Parsed parsed;
    const zoraven::RunOptions options = Parse(c.args, parsed, kValueOptions);
    EXPECT_EQ(parsed, c.parsed) << c.args[0];
    EXPECT_EQ(given, c.value) << c.args[0];
    if (parsed == Parsed::kRun) {
      EXPECT_EQ(options.basename, "PIC") << c.args[0];
    }
  }
}

// The soft-edge and true-colour options read their values, refuse values out of range, and
// keep to the runs they have a use in.
TEST(CommandLine, TrueColorAlphaThresholdAndMatte) {
  using zoraven::TrueColorCels;
  // The defaults are those of a run that does not use these options: no true colour, threshold
  // 128, matte -1 for none given. Rows name only what their arguments change, so each kRun row
  // also checks that the other settings were left alone.
  struct Case {
    std::vector<std::string> args;
    Parsed parsed;
    TrueColorCels truecolor = TrueColorCels::kNone;
    int threshold = 128;
    int32_t matte = -1;
  };
  // The threshold runs from 1 to 248, with 0 and 249 as the refused neighbours, and a leading zero
  // or trailing letter is refused too. A matte is exactly six hex digits in either case, with or
  // without "#": "000010" is 0x10, that is 16, and not ten. "--truecolor=auto" needs --set, and
  // "--truecolor" is refused beside a palette, whether given by -p or as a second name.
  for (const Case& c : {
           Case{{"--set", "s", "--truecolor", "a"}, Parsed::kRun, TrueColorCels::kAll},
           Case{{"--set", "s", "--truecolor=auto", "a"}, Parsed::kRun, TrueColorCels::kAuto},
           Case{{"--set", "s", "--truecolor=all", "a"}, Parsed::kUsage},
           // No value but through "=": the next argument stays a name.
           Case{{"--set", "s", "--truecolor", "auto"}, Parsed::kRun, TrueColorCels::kAll},
           Case{{"--set", "s", "--truecolor", "-p", "x.kcf", "a"}, Parsed::kUsage},
           Case{{"--truecolor", "PIC"}, Parsed::kRun, TrueColorCels::kAll},
           Case{{"--truecolor=auto", "PIC"}, Parsed::kUsage},
           Case{{"--truecolor", "PIC", "PAL"}, Parsed::kUsage},
           Case{{"--truecolor", "-z", "PIC"}, Parsed::kUsage},
           Case{{"--truecolor", "-p", "x.kcf", "PIC"}, Parsed::kUsage},
           Case{{"--to-gif", "--matte=#000000", "c"}, Parsed::kUsage},
           Case{{"--alpha-threshold", "1", "PIC"}, Parsed::kRun, TrueColorCels::kNone, 1},
           Case{{"--alpha-threshold=248", "PIC"}, Parsed::kRun, TrueColorCels::kNone, 248},
           Case{{"--alpha-threshold=0", "PIC"}, Parsed::kUsage},
           Case{{"--alpha-threshold=249", "PIC"}, Parsed::kUsage},
           Case{{"--alpha-threshold=0128", "PIC"}, Parsed::kUsage},
           Case{{"--alpha-threshold=12x", "PIC"}, Parsed::kUsage},
           Case{{"--matte", "#FFa001", "PIC"}, Parsed::kRun, TrueColorCels::kNone, 128, 0xFFA001},
           Case{{"--matte=000010", "PIC"}, Parsed::kRun, TrueColorCels::kNone, 128, 0x10},
           Case{{"--matte=#FFF", "PIC"}, Parsed::kUsage},
           Case{{"--matte=#GG0000", "PIC"}, Parsed::kUsage},
       }) {
    // The whole command line labels a failure, since many rows begin with the same argument.
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    Parsed parsed;
    const zoraven::RunOptions options = Parse(c.args, parsed);
    EXPECT_EQ(parsed, c.parsed) << label;
    if (parsed != Parsed::kRun) continue;
    EXPECT_EQ(options.truecolor, c.truecolor) << label;
    EXPECT_EQ(options.alpha_threshold, c.threshold) << label;
    EXPECT_EQ(options.matte, c.matte) << label;
  }
}

// Runs the built program rather than the parser alone, so it also covers what a mistake prints to
// standard output and the exit status. All the runs share one directory, which must still be empty
// at the end: a usage error creates no file.
TEST(UsageText, IsPrintedWithStatusTwo) {
  TempDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"/t"}, {"PIC", "/x"}, {"PIC", "/"}, {"A", "B", "C"}, {"/t", "A", "/t", "B", "C"}}) {
    const auto result = RunZoraven(args, dir.path());
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.status, 2);
  }
  EXPECT_TRUE(testing_support::ListDir(dir.path()).empty());
}

namespace {

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  // A newline at the very end adds no empty last line: "a\nb\n" gives two lines. The help tests
  // count back from the end and depend on this.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Uses EXPECT because the ASSERT macros need a function that returns void. A file that cannot be
// opened therefore records a failure and yields an empty string, and the caller carries on.
std::string SourceFile(const char* name) {
  std::ifstream in(std::string(ZORAVEN_SOURCE_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The options that a list of forms names: "-p, --palette=FILE.kcf" names -p and --palette,
// "--to-gif CEL [KCF]" names --to-gif; words that begin with neither "-" nor "/" are values.
std::set<std::string> NamedOptions(const std::string& forms) {
  std::set<std::string> names;
  std::string word;
  std::istringstream in(forms);
  while (in >> word) {
    // A comma standing alone becomes empty here, which is why emptiness is tested again before
    // word[0] is read.
    if (word.back() == ',') word.pop_back();
    if (word.empty() || (word[0] != '-' && word[0] != '/')) continue;
    // Without an "=" find returns npos and substr keeps the whole word, so "--help" stays as it is
    // while "--palette=FILE.kcf" is cut to "--palette".
    names.insert(word.substr(0, word.find('=')));
  }
  return names;
}

// Gathers the names from every help entry into one set. An entry that names no option fails, and
// so does a name seen before, which a plain comparison of sets would hide.
std::set<std::string> HelpNames() {
  std::set<std::string> names;
  for (const zoraven::OptionHelp& option : zoraven::HelpOptions()) {
    const std::set<std::string> named = NamedOptions(option.forms);
    EXPECT_FALSE(named.empty()) << option.forms;
    for (const std::string& name : named) {
      EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
    }
  }
  return names;
}

// The options that the manual page's OPTIONS section gives as item tags.
std::set<std::string> ManualPageNames() {
  // Walks from the OPTIONS heading to the next section and reads the line after each ".TP" as a
  // tag. If the heading is missing, the search ends at lines.end(), the loop does not run and the
  // result is an empty set beside the recorded failure.
  std::set<std::string> names;
  const std::vector<std::string> lines = Lines(SourceFile("doc/zoraven.1"));
  auto line = std::find(lines.begin(), lines.end(), ".SH OPTIONS");
  EXPECT_NE(line, lines.end()) << "the manual page has no OPTIONS section";
  // The second condition guarantees that a following line exists, since line[1] is read below.
  for (; line != lines.end() && line + 1 != lines.end(); ++line) {
    // The walk starts on the OPTIONS heading itself, so that one heading must not end it.
    if (line->starts_with(".SH") && *line != ".SH OPTIONS") break;
    if (*line != ".TP") continue;
    // The tag without its roff: "\-" is a minus, "\fR" and the like change the font.
    std::string tag;
    const std::string& text = line[1];
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
        tag += '-';
        ++i;
      } else if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == 'f') {
        // A font change turns into a space so that the names on either side of it stay separate
        // words. Skipping two more characters passes over the "f" and the font letter: "\fB\-p\fR"
        // becomes " -p ".
        tag += ' ';
        i += 2;
      } else if (text[i] != '"') {
        tag += text[i];
      }
    }
    // Drops everything up to the first space, which takes off a leading macro such as ".B". A tag
    // without a space is kept whole, because npos + 1 wraps round to 0. A name tagged twice is
    // merged silently here, unlike in HelpNames.
    names.merge(NamedOptions(tag.substr(tag.find(' ') + 1)));
  }
  return names;
}

}  // namespace

TEST(HelpText, BeginsWithTheUsageTextAndEndsWithOneLinePerOption) {
  const std::string help = zoraven::UsageText(true);
  ASSERT_TRUE(help.starts_with(testing_support::kUsageText)) << help;
  const std::vector<std::string> lines = Lines(help);
  const std::span<const zoraven::OptionHelp> options = zoraven::HelpOptions();
  // Guards the index below, which is unsigned and would wrap round if the help had no more lines
  // than there are options.
  ASSERT_GT(lines.size(), options.size());
  EXPECT_EQ(lines[lines.size() - options.size() - 1], "Options:");
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& line = lines[lines.size() - options.size() + i];
    EXPECT_TRUE(line.starts_with(std::string("  ") + options[i].forms)) << line;
    EXPECT_TRUE(line.ends_with(std::string("  ") + options[i].text)) << line;
    EXPECT_LE(line.size(), 79u) << line;
    // The 4 stands for the two spaces before the forms and at least two after them. Forms that fit
    // start their text exactly at kHelpColumn; longer ones push it to the right, and only the
    // checks above apply to them.
    if (std::strlen(options[i].forms) + 4 <= zoraven::kHelpColumn) {
      EXPECT_EQ(line.substr(zoraven::kHelpColumn), options[i].text) << line;
    }
  }
  // A mistake shows the usage text and where the rest is, not the whole help.
  EXPECT_EQ(zoraven::UsageText(false), kUsage);
}

// The sets are compared for equality, so an option missing from the help fails just as one that
// the parser does not know. An option may lack its short or its long name, marked by '\0' and
// nullptr, and then adds only the other.
TEST(HelpText, ListsEveryOptionTheParserTakesAndNoOther) {
  std::set<std::string> parsed = {"/t", "--"};  // read by the parser before its table
  for (const zoraven::Option& option : zoraven::CommandOptions()) {
    if (option.short_name != '\0') parsed.insert(std::string("-") + option.short_name);
    if (option.long_name != nullptr) parsed.insert(std::string("--") + option.long_name);
  }
  EXPECT_EQ(HelpNames(), parsed);
}

TEST(HelpText, ManualPageAndReadmeListTheSameOptions) {
  EXPECT_EQ(ManualPageNames(), HelpNames());
  // The README shows the option list as --help prints it.
  const std::vector<std::string> readme = Lines(SourceFile("README.md"));
  const std::vector<std::string> help = Lines(zoraven::UsageText(true));
  // Only the option lines at the end of the help are looked up. Each must appear in the README
  // character for character, spacing included, but their order there is not checked.
  for (size_t i = help.size() - zoraven::HelpOptions().size(); i < help.size(); ++i) {
    EXPECT_NE(std::find(readme.begin(), readme.end(), help[i]), readme.end())
        << "the README lacks the line\n"
        << help[i];
  }
}

// A missing file and one with the wrong signature give the same message. Both files made here are
// 13 bytes, the length of a GIF header with its screen descriptor, so they are not cut short
// within it. LOWER.gif shows that the signature, unlike the file extension, must be in capitals.
TEST(GifStage, MissingOrForeignFileIsReportedWithStatusOne) {
  TempDir dir;
  WriteFile(dir / "FOREIGN.gif", {'G', 'I', 'T', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
  WriteFile(dir / "LOWER.gif", {'g', 'i', 'f', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // The name printed is the one opened: the typed extension is taken off in any case and ".gif"
  // added, so "FOREIGN.GIF" finds FOREIGN.gif. A directory part is kept as typed.
  for (const Case& c : {
           Case{{"PIC"}, "PIC.gif... Unable to read file PIC.gif\n"},
           Case{{"FOREIGN.GIF"}, "FOREIGN.gif... Unable to read file FOREIGN.gif\n"},
           Case{{"LOWER"}, "LOWER.gif... Unable to read file LOWER.gif\n"},
           Case{{".hidden"}, ".hidden.gif... Unable to read file .hidden.gif\n"},
           Case{{"sub.d/LONGERNAME.GIF"},
                "sub.d/LONGERNAME.gif... Unable to read file sub.d/LONGERNAME.gif\n"},
       }) {
    const auto result = RunZoraven(c.args, dir.path());
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.status, 1);
  }
  // Only the two inputs remain, so a failed GIF stage leaves no output behind.
  EXPECT_EQ(testing_support::ListDir(dir.path()),
            (std::vector<std::string>{"FOREIGN.gif", "LOWER.gif"}));
}
