// The converter's command line: name cutting, switches, the usage text, the GIF stage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "zoraven.h"

using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kUsage =
    "ZORAVEN <GIF filename> [KCF filename] [/t]\n"
    "\tCEL will have same base name as GIF\n"
    "\tKCF will default to same base name as GIF\n"
    "\t/t - Don't Trim. By default, ZORAVEN removes empty space around\n"
    "\t     the image and sets the offset to zero. This option removes\n"
    "\t     the excess space but sets the offset to match the removed space\n";

std::string Trimmed(std::string name) {
  zoraven::trimname(name.data());
  return name.c_str();
}

}  // namespace

TEST(Trimname, CutsTheLastComponent) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"PIC", "PIC"},
           Case{"PIC.GIF", "PIC"},
           Case{"A.B.C", "A"},
           Case{"ABCDEFGHIJKL", "ABCDEFGH"},
           Case{"ABCDEFGH", "ABCDEFGH"},
           Case{"ABCDEFGHIJ.gif", "ABCDEFGH"},
           Case{".hidden", ""},
           Case{"", ""},
           Case{"art.v2/princess1", "art.v2/princess"},
           Case{"art.v2/princess.gif", "art.v2/princess"},
           Case{"/abs/dir/verylongname.gif", "/abs/dir/verylong"},
           Case{"dir/.gif", "dir/"},
           Case{"dir/", "dir/"},
       }) {
    EXPECT_EQ(Trimmed(c.in), c.out) << c.in;
  }
}

struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  const char* basename;
  const char* kcfname;
  int notrim;
};

class CommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLine, ParsesNamesAndSwitches) {
  const ParseCase& c = GetParam();
  std::vector<std::string> copies = c.args;
  std::vector<char*> argv{const_cast<char*>("zoraven")};
  for (auto& a : copies) argv.push_back(a.data());
  zoraven::RunOptions options;
  ASSERT_EQ(zoraven::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(options.basename, c.basename);
  EXPECT_EQ(options.KCFname, c.kcfname);
  EXPECT_EQ(options.notrim, c.notrim);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(ParseCase{{}, false, "", "", 0}, ParseCase{{"/t"}, false, "", "", 0},
                      ParseCase{{"/t", "/T"}, false, "", "", 0},
                      ParseCase{{"PIC"}, true, "PIC", "PIC", 0},
                      ParseCase{{"PIC", "/t", "PAL"}, true, "PIC", "PAL", 1},
                      ParseCase{{"/T", "PIC"}, true, "PIC", "PIC", 1},
                      ParseCase{{"PIC", "/tiny", "/t"}, true, "PIC", "PIC", 1},
                      ParseCase{{"PIC", "/x"}, false, "", "", 0},
                      ParseCase{{"PIC", "/"}, false, "", "", 0},
                      ParseCase{{"PIC", "-t"}, true, "PIC", "-t", 0},
                      ParseCase{{"A", "B", "C"}, false, "", "", 0},
                      ParseCase{{"A", "/t", "B", "/t", "C"}, false, "", "", 0},
                      ParseCase{{"PIC.GIF", "PAL.KCF"}, true, "PIC", "PAL", 0},
                      ParseCase{{"ABCDEFGHIJKL"}, true, "ABCDEFGH", "ABCDEFGH", 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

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
           Case{{".hidden"}, ".gif... Unable to read file .gif\n"},
           Case{{"sub.d/LONGERNAME.gif"},
                "sub.d/LONGERNA.gif... Unable to read file sub.d/LONGERNA.gif\n"},
       }) {
    const auto result = RunZoraven(c.args, dir.path());
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(testing_support::ListDir(dir.path()),
            (std::vector<std::string>{"FOREIGN.gif", "LOWER.gif"}));
}
