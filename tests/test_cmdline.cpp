// The converter's command line: names, switches and options, the usage text, the GIF stage.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support.h"
#include "zoraven.h"

using testing_support::kUsage;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

std::string Trimmed(std::string name, const char* extension) {
  zoraven::trimname(name.data(), extension);
  return name.c_str();
}

}  // namespace

TEST(Trimname, DropsOnlyAFinalExtensionInAnyCase) {
  struct Case {
    const char* in;
    const char* extension;
    const char* out;
  };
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

struct ParseCase {
  std::vector<std::string> args;
  Parsed parsed;
  const char* gifname = "";
  const char* basename = "";
  const char* kcfname = "";
  int notrim = 0;
};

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
  ASSERT_EQ(parsed, c.parsed);
  if (parsed != Parsed::kRun) return;
  EXPECT_EQ(options.gifname, c.gifname);
  EXPECT_EQ(options.basename, c.basename);
  EXPECT_EQ(options.KCFname, c.kcfname);
  EXPECT_EQ(options.notrim, c.notrim);
}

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

std::string given;  // the value that the option below was given

constexpr zoraven::Option kValueOptions[] = {
    {'p', true, "palette",
     [](zoraven::RunOptions&, const char* value) {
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
  for (const Case& c : {
           Case{{"PIC", "--palette=shared.kcf"}, Parsed::kRun, "shared.kcf"},
           Case{{"--palette", "shared", "PIC"}, Parsed::kRun, "shared"},
           Case{{"-pshared", "PIC"}, Parsed::kRun, "shared"},
           Case{{"-p", "-t", "PIC"}, Parsed::kRun, "-t"},
           Case{{"PIC", "-p"}, Parsed::kUsage, ""},
           Case{{"PIC", "--palette"}, Parsed::kUsage, ""},
           Case{{"PIC", "--palette="}, Parsed::kUsage, ""},
       }) {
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

TEST(GifStage, MissingOrForeignFileIsReportedWithStatusOne) {
  TempDir dir;
  WriteFile(dir / "FOREIGN.gif", {'G', 'I', 'T', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
  WriteFile(dir / "LOWER.gif", {'g', 'i', 'f', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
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
  EXPECT_EQ(testing_support::ListDir(dir.path()),
            (std::vector<std::string>{"FOREIGN.gif", "LOWER.gif"}));
}
