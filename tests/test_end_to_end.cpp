// The built zoraven run on GIF files in a fresh directory: the console line, the exit status,
// and every file left behind, compared byte for byte with files composed independently
// (tests/data/make_fixtures.py, from Pillow's decoding of the same GIFs).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "usage.h"

using testing_support::Bytes;
using testing_support::ChildResult;
using testing_support::kUsage;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const fs::path kData = ZORAVEN_TEST_DATA;
const fs::path kSample = fs::path(ZORAVEN_SOURCE_DIR) / "examples" / "sample.gif";

fs::path Fixture(const std::string& name) {
  return kData / "e2e" / (name + ".gif");
}
fs::path Expected(const std::string& name) {
  return kData / "expected" / name;
}

// Every entry below `root`, as relative paths, sorted; directories end in "/".
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_directory()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  std::string what;
  std::vector<std::pair<fs::path, std::string>> copies;  // files copied in before the run
  std::vector<std::string> args;
  std::string line;
  int status;
  std::vector<std::string> tree;                           // what the directory holds afterwards
  std::map<std::string, std::string> files;                // output name -> expected file
  std::vector<std::string> directories = {};               // made before the run
  std::vector<std::pair<std::string, Bytes>> before = {};  // files written before the run
};

// `text` with every "@" replaced by the scratch directory's absolute path.
std::string AtDir(std::string text, const fs::path& dir) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, dir.string());
    at += dir.string().size();
  }
  return text;
}

void RunCase(const Case& c) {
  TempDir dir;
  for (const std::string& d : c.directories) fs::create_directories(dir / d);
  for (const auto& [from, to] : c.copies) {
    fs::create_directories((dir / to).parent_path());
    fs::copy_file(from, dir / to);
  }
  for (const auto& [name, bytes] : c.before) WriteFile(dir / name, bytes);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(AtDir(arg, dir.path()));
  const auto result = RunZoraven(args, dir.path());
  EXPECT_EQ(result.out, AtDir(c.line, dir.path())) << c.what;
  EXPECT_EQ(result.status, c.status) << c.what;
  EXPECT_EQ(Tree(dir.path()), c.tree) << c.what;
  for (const auto& [name, expected] : c.files) {
    ASSERT_TRUE(fs::is_regular_file(dir / name)) << c.what << ": " << name;
    EXPECT_EQ(ReadFile(dir / name), ReadFile(Expected(expected))) << c.what << ": " << name;
  }
  // Files that were there before and are no output stay as they were.
  for (const auto& [name, bytes] : c.before) {
    if (!c.files.contains(name)) {
      EXPECT_EQ(ReadFile(dir / name), bytes) << c.what << ": " << name;
    }
  }
}

// A complete run of fixture `name` with `args`, its cel compared with `cel`.
Case Complete(const char* what, const std::string& name, std::vector<std::string> args,
              const std::string& cel) {
  return Case{what,
              {{Fixture(name), name + ".gif"}},
              std::move(args),
              name + ".gif... " + name + ".cel... " + name + ".kcf... done.\n",
              0,
              {name + ".cel", name + ".gif", name + ".kcf"},
              {{name + ".cel", cel}, {name + ".kcf", name + ".kcf"}}};
}

// A run that fails in the GIF or cel stage and writes nothing.
Case Refused(const std::string& name, const std::string& message) {
  return Case{name,   {{Fixture(name), name + ".gif"}},
              {name}, name + ".gif... " + message + "\n",
              1,      {name + ".gif"},
              {}};
}

}  // namespace

TEST(EndToEnd, SampleGivesItsCommittedCelAndPalette) {
  RunCase(Case{"sample",
               {{kSample, "sample.gif"}},
               {"sample"},
               "sample.gif... sample.cel... sample.kcf... done.\n",
               0,
               {"sample.cel", "sample.gif", "sample.kcf"},
               {{"sample.cel", "sample.cel"}, {"sample.kcf", "sample.kcf"}}});
}

TEST(EndToEnd, CompleteRuns) {
  for (const Case& c : {
           Complete("4 bits, odd box width, zeros inside", "odd4", {"odd4"}, "odd4.cel"),
           Complete("4 bits, even box width", "even4", {"even4"}, "even4.cel"),
           Complete("8 bits (256 colours), odd box width", "odd8", {"odd8"}, "odd8.cel"),
           Complete("8 bits (32 colours), even box width", "even8", {"even8"}, "even8.cel"),
           Complete("one pixel at 3,4 of an image at 10,20", "dot", {"dot"}, "dot.cel"),
           Complete("the same with /t: offsets 13,24", "dot", {"dot", "/t"}, "dot-t.cel"),
           Complete("untrimmed", "full", {"full"}, "full.cel"),
           Complete("untrimmed with /T: the image's own offsets", "full", {"/T", "full"},
                    "full-t.cel"),
           Complete("a local table of 256 colours under a global one of 4", "local", {"local"},
                    "local.cel"),
       }) {
    RunCase(c);
  }
}

TEST(EndToEnd, NamesAndDirectories) {
  for (const Case& c : {
           Case{"a second name with an extension",
                {{Fixture("odd4"), "odd4.gif"}},
                {"odd4.GIF", "PAL.KCF"},
                "odd4.gif... odd4.cel... PAL.kcf... done.\n",
                0,
                {"PAL.kcf", "odd4.cel", "odd4.gif"},
                {{"odd4.cel", "odd4.cel"}, {"PAL.kcf", "odd4.kcf"}}},
           Case{"a GIF in a directory",
                {{Fixture("even8"), "art.v2/even8.gif"}},
                {"art.v2/even8.gif"},
                "art.v2/even8.gif... art.v2/even8.cel... art.v2/even8.kcf... done.\n",
                0,
                {"art.v2/", "art.v2/even8.cel", "art.v2/even8.gif", "art.v2/even8.kcf"},
                {{"art.v2/even8.cel", "even8.cel"}, {"art.v2/even8.kcf", "even8.kcf"}}},
           Case{"earlier outputs are replaced",
                {{Fixture("even4"), "even4.gif"}},
                {"even4"},
                "even4.gif... even4.cel... even4.kcf... done.\n",
                0,
                {"even4.cel", "even4.gif", "even4.kcf"},
                {{"even4.cel", "even4.cel"}, {"even4.kcf", "even4.kcf"}},
                {},
                {{"even4.cel", Bytes(5000, 0xEE)}, {"even4.kcf", Bytes(3, 1)}}},
       }) {
    RunCase(c);
  }
}

namespace {

// "zoraven VERSION" with the version the build's project declares, and the licence note of
// a build with colour reduction.
std::string VersionLine() {
  const Bytes lists = ReadFile(fs::path(ZORAVEN_SOURCE_DIR) / "CMakeLists.txt");
  const std::string text(lists.begin(), lists.end());
  const std::string key = "project(zoraven VERSION ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "no version in CMakeLists.txt";
  const size_t from = at + key.size();
  std::string line = "zoraven " + text.substr(from, text.find(' ', from) - from) + "\n";
#if defined(ZORAVEN_HAVE_LIQ)
  // A build that carries the GPL library says what that makes of the whole.
  line +=
      "Colours are reduced through libimagequant (GPL-3.0-or-later): this program as\n"
      "built is distributed under GPL-3 as a whole; its own sources are MIT.\n";
#endif
  return line;
}

// The fixture `dot` copied in as `gif`, run with `args`: the console line names `read`, the
// cel `cel` and the palette file `kcf`; the cel is the one kept in place with /t when `kept`.
Case Dot(const char* what, const std::string& gif, std::vector<std::string> args,
         const std::string& read, const std::string& cel, const std::string& kcf,
         bool kept = false) {
  std::vector<std::string> tree{cel, gif, kcf};
  std::sort(tree.begin(), tree.end());
  return Case{what,
              {{Fixture("dot"), gif}},
              std::move(args),
              read + "... " + cel + "... " + kcf + "... done.\n",
              0,
              tree,
              {{cel, kept ? "dot-t.cel" : "dot.cel"}, {kcf, "dot.kcf"}}};
}

// A command line that prints `text` and reads and writes nothing.
Case Prints(const char* what, std::vector<std::string> args, const std::string& text, int status) {
  return Case{what, {{Fixture("dot"), "PIC.gif"}}, std::move(args), text, status, {"PIC.gif"}, {}};
}

}  // namespace

// The names, switches and options of the command line, each run in a fresh directory.
TEST(EndToEnd, CommandLines) {
  const Bytes old{'o', 'l', 'd'};
  for (const Case& c : {
           // Lines that worked before keep their console line, files and status.
           Dot("PIC", "PIC.gif", {"PIC"}, "PIC.gif", "PIC.cel", "PIC.kcf"),
           Dot("PIC /t PAL", "PIC.gif", {"PIC", "/t", "PAL"}, "PIC.gif", "PIC.cel", "PAL.kcf",
               true),
           Dot("/T PIC", "PIC.gif", {"/T", "PIC"}, "PIC.gif", "PIC.cel", "PIC.kcf", true),
           Dot("PIC /tiny", "PIC.gif", {"PIC", "/tiny"}, "PIC.gif", "PIC.cel", "PIC.kcf", true),
           Dot("PIC.GIF PAL.KCF, PIC.gif on disk", "PIC.gif", {"PIC.GIF", "PAL.KCF"}, "PIC.gif",
               "PIC.cel", "PAL.kcf"),
           Case{"PIC with a file PIC beside PIC.gif reads PIC.gif as before",
                {{Fixture("dot"), "PIC.gif"}, {Fixture("odd4"), "PIC"}},
                {"PIC"},
                "PIC.gif... PIC.cel... PIC.kcf... done.\n",
                0,
                {"PIC", "PIC.cel", "PIC.gif", "PIC.kcf"},
                {{"PIC.cel", "dot.cel"}, {"PIC.kcf", "dot.kcf"}}},
           Prints("/x", {"PIC", "/x"}, kUsage, 2),
           Prints("a lone /", {"/", "PIC"}, kUsage, 2),
           Prints("three names", {"PIC", "/t", "A", "B"}, kUsage, 2),
           // Upper-case names on disk.
           Dot("PIC.GIF, only PIC.GIF on disk", "PIC.GIF", {"PIC.GIF"}, "PIC.GIF", "PIC.cel",
               "PIC.kcf"),
           Dot("PIC, only PIC.GIF on disk", "PIC.GIF", {"PIC"}, "PIC.GIF", "PIC.cel", "PIC.kcf"),
           // Long names and names with several dots are read whole.
           Case{"a long name, with the file its cut would have named beside it",
                {{Fixture("dot"), "background.gif"}, {Fixture("odd4"), "backgrou.gif"}},
                {"background"},
                "background.gif... background.cel... background.kcf... done.\n",
                0,
                {"backgrou.gif", "background.cel", "background.gif", "background.kcf"},
                {{"background.cel", "dot.cel"}, {"background.kcf", "dot.kcf"}}},
           Case{"several dots, with the file and the cel its cut would have named beside it",
                {{Fixture("dot"), "my.doll.v2.gif"}, {Fixture("odd4"), "my.gif"}},
                {"my.doll.v2"},
                "my.doll.v2.gif... my.doll.v2.cel... my.doll.v2.kcf... done.\n",
                0,
                {"my.cel", "my.doll.v2.cel", "my.doll.v2.gif", "my.doll.v2.kcf", "my.gif"},
                {{"my.doll.v2.cel", "dot.cel"}, {"my.doll.v2.kcf", "dot.kcf"}},
                {},
                {{"my.cel", old}}},
           Dot("a name as long as a file name allows", std::string(250, 'n') + ".gif",
               {std::string(250, 'n')}, std::string(250, 'n') + ".gif",
               std::string(250, 'n') + ".cel", std::string(250, 'n') + ".kcf"),
           Dot("a GIF named without .gif", "my.doll.v2", {"my.doll.v2", "pal.v1.KCF"}, "my.doll.v2",
               "my.doll.v2.cel", "pal.v1.kcf"),
           Case{"a long name that is missing",
                {},
                {"muybridge_horse"},
                "muybridge_horse.gif... Unable to read file muybridge_horse.gif\n",
                1,
                {},
                {}},
           // Absolute paths are names, not switches.
           Case{"an absolute GIF path",
                {{Fixture("dot"), "art/dot.gif"}},
                {"@/art/dot"},
                "@/art/dot.gif... @/art/dot.cel... @/art/dot.kcf... done.\n",
                0,
                {"art/", "art/dot.cel", "art/dot.gif", "art/dot.kcf"},
                {{"art/dot.cel", "dot.cel"}, {"art/dot.kcf", "dot.kcf"}}},
           Case{"an absolute palette path leaves the GIF's own palette file alone",
                {{Fixture("dot"), "pic.gif"}},
                {"pic", "@/x/pal"},
                "pic.gif... pic.cel... @/x/pal.kcf... done.\n",
                0,
                {"pic.cel", "pic.gif", "pic.kcf", "x/", "x/pal.kcf"},
                {{"pic.cel", "dot.cel"}, {"x/pal.kcf", "dot.kcf"}},
                {"x"},
                {{"pic.kcf", old}}},
           // Unix options.
           Dot("-t", "pic.gif", {"pic", "-t"}, "pic.gif", "pic.cel", "pic.kcf", true),
           Dot("-- before names that begin with -", "-pic.gif", {"-t", "--", "-pic", "-pal"},
               "-pic.gif", "-pic.cel", "-pal.kcf", true),
           Prints("--help", {"PIC", "--help"}, zoraven::UsageText(true), 0),
           Prints("-h", {"-h"}, zoraven::UsageText(true), 0),
           Prints("--version", {"--version"}, VersionLine(), 0),
           Prints("-x", {"PIC", "-x"}, kUsage, 2),
           Prints("--tiny", {"--tiny", "PIC"}, kUsage, 2),
           Prints("a lone -", {"PIC", "-"}, kUsage, 2),
           Prints("an empty palette name", {"PIC", ""}, kUsage, 2),
           Prints("an empty GIF name", {"", "PIC"}, kUsage, 2),
       }) {
    RunCase(c);
  }
}

TEST(EndToEnd, FailuresLeaveNoPartialFile) {
  for (const Case& c : {
           Case{"GIF missing", {}, {"PIC"}, "PIC.gif... Unable to read file PIC.gif\n", 1, {}, {}},
           Case{"GIF foreign",
                {},
                {"PIC"},
                "PIC.gif... Unable to read file PIC.gif\n",
                1,
                {"PIC.gif"},
                {},
                {},
                {{"PIC.gif", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0}}}},
           Refused("noimage", "GIF file contains no image data"),
           Refused("notable", "GIF file contains no colour table"),
           Refused("blank", "GIF image has no pixels other than colour 0"),
           Refused("zerowide", "GIF image has no pixels other than colour 0"),
           Case{"the cel's name is taken by a directory",
                {{Fixture("odd4"), "odd4.gif"}},
                {"odd4"},
                "odd4.gif... Unable to write to file odd4.cel\n",
                1,
                {"odd4.cel/", "odd4.gif"},
                {},
                {"odd4.cel"}},
           Case{"the palette file's directory does not exist",
                {{Fixture("odd4"), "odd4.gif"}},
                {"odd4", "nodir/PAL"},
                "odd4.gif... odd4.cel... Unable to write to file nodir/PAL.kcf\n",
                1,
                {"odd4.cel", "odd4.gif"},
                {{"odd4.cel", "odd4.cel"}}},
           Case{"the palette file's name is taken by a directory",
                {{Fixture("odd8"), "odd8.gif"}},
                {"odd8", "PAL"},
                "odd8.gif... odd8.cel... Unable to write to file PAL.kcf\n",
                1,
                {"PAL.kcf/", "odd8.cel", "odd8.gif"},
                {{"odd8.cel", "odd8.cel"}},
                {"PAL.kcf"}},
       }) {
    RunCase(c);
  }
}

TEST(EndToEnd, NewFilesFollowTheUmask) {
  TempDir dir;
  fs::copy_file(Fixture("odd4"), dir / "odd4.gif");
  const mode_t saved = umask(077);
  const auto result = RunZoraven({"odd4"}, dir.path());
  umask(saved);
  ASSERT_EQ(result.status, 0);
  for (const char* name : {"odd4.cel", "odd4.kcf"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

namespace {

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

}  // namespace

// An output name that is a symbolic link: the file it points to is replaced, through a chain
// of relative links or an absolute one that points to no file yet, and the links stay.
TEST(EndToEnd, OutputsThroughSymbolicLinks) {
  TempDir dir;
  fs::copy_file(Fixture("dot"), dir / "PIC.gif");
  for (const char* d : {"store", "links", "abs"}) fs::create_directory(dir / d);
  WriteFile(dir / "store/real.cel", Bytes(5000, 0xEE));
  ASSERT_EQ(chmod((dir / "store/real.cel").c_str(), 0600), 0);
  fs::create_symlink("../store/real.cel", dir / "links/hop.cel");
  fs::create_symlink("links/hop.cel", dir / "PIC.cel");
  fs::create_symlink(dir / "abs/new.kcf", dir / "PIC.kcf");
  const auto result = RunZoraven({"PIC"}, dir.path());
  EXPECT_EQ(result.out, "PIC.gif... PIC.cel... PIC.kcf... done.\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fs::read_symlink(dir / "PIC.cel"), "links/hop.cel");
  EXPECT_EQ(fs::read_symlink(dir / "links/hop.cel"), "../store/real.cel");
  EXPECT_EQ(fs::read_symlink(dir / "PIC.kcf"), dir / "abs/new.kcf");
  EXPECT_EQ(ReadFile(dir / "store/real.cel"), ReadFile(Expected("dot.cel")));
  EXPECT_EQ(ModeOf(dir / "store/real.cel"), 0600u);
  EXPECT_EQ(ReadFile(dir / "abs/new.kcf"), ReadFile(Expected("dot.kcf")));
  EXPECT_EQ(Tree(dir.path()),
            (std::vector<std::string>{"PIC.cel", "PIC.gif", "PIC.kcf", "abs/", "abs/new.kcf",
                                      "links/", "links/hop.cel", "store/", "store/real.cel"}));
}

// A link that leads round in a circle is reported like any name that cannot be written; a
// link to a pipe is written into, the pipe staying a pipe.
TEST(EndToEnd, LinksInACircleOrToAPipe) {
  TempDir dir;
  fs::copy_file(Fixture("dot"), dir / "PIC.gif");
  fs::create_symlink("PIC.cel", dir / "PIC.cel");
  auto result = RunZoraven({"PIC"}, dir.path());
  EXPECT_EQ(result.out, "PIC.gif... Unable to write to file PIC.cel\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(fs::is_symlink(dir / "PIC.cel"));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"PIC.cel", "PIC.gif"}));

  fs::remove(dir / "PIC.cel");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", dir / "PIC.kcf");
  const int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  result = RunZoraven({"PIC"}, dir.path());
  Bytes through(1000);
  const ssize_t got = read(reader, through.data(), through.size());
  close(reader);
  EXPECT_EQ(result.out, "PIC.gif... PIC.cel... PIC.kcf... done.\n");
  EXPECT_EQ(result.status, 0);
  through.resize(got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_EQ(through, ReadFile(Expected("dot.kcf")));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"PIC.cel", "PIC.gif", "PIC.kcf", "pipe"}));
}

// A link that someone else planted in a sticky directory open to all is not followed, as the
// kernel would not follow it either.
TEST(EndToEnd, LinksPlantedInSharedDirectoriesAreNotFollowed) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) {
    GTEST_SKIP() << "needs root to give a link to the user nobody";
  }
  TempDir dir;
  fs::create_directory(dir / "shared");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  fs::copy_file(Fixture("dot"), dir / "shared/PIC.gif");
  const Bytes old{'o', 'l', 'd'};
  WriteFile(dir / "victim.cel", old);
  fs::create_symlink("../victim.cel", dir / "shared/PIC.cel");
  ASSERT_EQ(lchown((dir / "shared/PIC.cel").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const auto result = RunZoraven({"shared/PIC"}, dir.path());
  EXPECT_EQ(result.out, "shared/PIC.gif... Unable to write to file shared/PIC.cel\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir / "victim.cel"), old);
  EXPECT_TRUE(fs::is_symlink(dir / "shared/PIC.cel"));
}

namespace {

// Exit statuses of the child below when it cannot make the run wanted.
constexpr int kCannotDrop = 121;
constexpr int kCannotReach = 122;
constexpr int kStillPrivileged = 123;

// Runs zoraven in the read-only directory `cwd` as an unprivileged user: nobody when the tests
// run as root, the tests' own user otherwise. A `file_limit` above 0 caps the size of the files
// it writes, so that a write fails.
ChildResult RunUnprivileged(const std::vector<std::string>& args, const fs::path& cwd,
                            const passwd* nobody, rlim_t file_limit = 0) {
  return RunZoraven(args, cwd, [&] {
    if (geteuid() == 0 && (nobody == nullptr || setgroups(0, nullptr) != 0 ||
                           setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
      _exit(kCannotDrop);
    }
    if (access(".", X_OK) != 0 || access(ZORAVEN_EXE, X_OK) != 0) _exit(kCannotReach);
    if (access(".", W_OK) == 0) _exit(kStillPrivileged);
    if (file_limit > 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_limit, file_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kCannotReach);
    }
  });
}

}  // namespace

// In a directory that does not let a temporary be made, outputs that exist and may be written
// are rewritten in place; outputs that cannot be are reported as before.
TEST(EndToEnd, ReadOnlyDirectoryRewritesWritableOutputsInPlace) {
  const passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* what;
    mode_t cel_mode;  // 0: no cel before the run
    mode_t kcf_mode;  // 0: no palette file before the run
    rlim_t file_limit;
    const char* line;
    int status;
    const char* cel;  // the expected cel afterwards, or nullptr: as before
    const char* kcf;  // the same for the palette file
    size_t cut = 0;   // above 0: the cel holds only this many bytes of `cel`
  };
  const Bytes old(5000, 0xEE);
  for (const Case& c : {
           Case{"both writable", 0666, 0666, 0, "PIC.gif... PIC.cel... PIC.kcf... done.\n", 0,
                "dot.cel", "dot.kcf"},
           Case{"no palette file", 0666, 0, 0,
                "PIC.gif... PIC.cel... Unable to write to file PIC.kcf\n", 1, "dot.cel", nullptr},
           Case{"a cel that may not be written", 0444, 0666, 0,
                "PIC.gif... Unable to write to file PIC.cel\n", 1, nullptr, nullptr},
           // The failure is reported; what was written stays, as with a plain overwrite.
           Case{"a write that fails", 0666, 0666, 16,
                "PIC.gif... Unable to write to file PIC.cel\n", 1, "dot.cel", nullptr, 16},
       }) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    fs::copy_file(Fixture("dot"), ro / "PIC.gif");
    ASSERT_EQ(chmod((ro / "PIC.gif").c_str(), 0644), 0);
    std::vector<std::string> listing{"PIC.gif"};
    for (const auto& [name, mode] : {std::pair{"PIC.cel", c.cel_mode}, {"PIC.kcf", c.kcf_mode}}) {
      if (mode == 0) continue;
      WriteFile(ro / name, old);
      ASSERT_EQ(chmod((ro / name).c_str(), mode), 0);
      listing.emplace_back(name);
    }
    std::sort(listing.begin(), listing.end());
    const ino_t cel_inode = c.cel_mode != 0 ? InodeOf(ro / "PIC.cel") : 0;
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    const auto result = RunUnprivileged({"PIC"}, ro, nobody, c.file_limit);
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);
    switch (result.status) {
      case kCannotDrop:
        GTEST_SKIP() << "running as root, and cannot become the user nobody";
      case kCannotReach:
        GTEST_SKIP() << "the unprivileged user cannot reach the scratch directory or zoraven";
      case kStillPrivileged:
        GTEST_SKIP() << "a read-only directory stays writable for this user";
      default:
        break;
    }
    EXPECT_EQ(result.out, c.line) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(ListDir(ro), listing) << c.what;
    Bytes cel = c.cel ? ReadFile(Expected(c.cel)) : old;
    if (c.cut > 0) cel.resize(c.cut);
    EXPECT_EQ(ReadFile(ro / "PIC.cel"), cel) << c.what;
    EXPECT_EQ(InodeOf(ro / "PIC.cel"), cel_inode) << c.what;
    EXPECT_EQ(ModeOf(ro / "PIC.cel"), c.cel_mode) << c.what;
    if (c.kcf_mode != 0) {
      EXPECT_EQ(ReadFile(ro / "PIC.kcf"), c.kcf ? ReadFile(Expected(c.kcf)) : old) << c.what;
    }
  }
}

// The manual page's loop over a directory converts GIFs of ordinary names and lists the one
// that fails.
TEST(EndToEnd, ManualPageBatchLoop) {
  const Bytes page = ReadFile(fs::path(ZORAVEN_SOURCE_DIR) / "doc" / "zoraven.1");
  std::istringstream lines(std::string(page.begin(), page.end()));
  std::string loop;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("$ for f in")) loop = line.substr(2);
  }
  ASSERT_FALSE(loop.empty()) << "no loop in the manual page";
  for (size_t at = loop.find("\\-"); at != std::string::npos; at = loop.find("\\-", at)) {
    loop.erase(at, 1);
  }
  TempDir dir;
  const std::vector<std::string> names{"muybridge", "background", "my doll", "-dash",
                                       "A.B.C",     "Walk_01",    "ünï"};
  for (const std::string& name : names) fs::copy_file(Fixture("dot"), dir / (name + ".gif"));
  fs::copy_file(Fixture("noimage"), dir / "broken.gif");
  const auto result = RunInChild([&] {
    const std::string path = fs::path(ZORAVEN_EXE).parent_path().string() + ":/usr/bin:/bin";
    if (chdir(dir.path().c_str()) != 0 || setenv("PATH", path.c_str(), 1) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
  EXPECT_EQ(result.status, 0) << loop;
  EXPECT_EQ(ReadFile(dir / "failed.txt"),
            (Bytes{'b', 'r', 'o', 'k', 'e', 'n', '.', 'g', 'i', 'f', '\n'}));
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(dir / (name + ".cel")), ReadFile(Expected("dot.cel"))) << name;
    EXPECT_EQ(ReadFile(dir / (name + ".kcf")), ReadFile(Expected("dot.kcf"))) << name;
  }
}
