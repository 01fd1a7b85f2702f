// The command at the edges of its process: a console that cannot be written, the console
// line's order against standard error, and pipes where a palette file or a cel should be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using testing_support::Bytes;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const fs::path kSample = fs::path(ZORAVEN_SOURCE_DIR) / "examples" / "sample.gif";

// A 1 x 1 GIF of colour 1 in a 4-colour table, without a transparent colour.
const Bytes kOnePixel = {'G', 'I', 'F', '8', '9', 'a', 1, 0,    1,    0,    0x81, 0,    0,   0,
                         0,   0,   255, 255, 255, 255, 0, 0,    0,    255,  0,    0x2C, 0,   0,
                         0,   0,   1,   0,   1,   0,   0, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B};

// Standard output replaced by /dev/full, or closed.
void StdoutFull() {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(126);
  close(full);
}
void StdoutClosed() {
  close(STDOUT_FILENO);
}

}  // namespace

// Console output that cannot be written fails the run: a message on standard error and
// status 1, the files written staying complete. This holds for --help and --version too.
TEST(Console, LostOutputEndsWithStatusOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* written;  // a file the run writes, or null
  };
  const Case cases[] = {
      {"a conversion", {"PIC"}, "PIC.cel"},
      {"--to-gif", {"--to-gif", "PIC", "-o", "BACK.gif"}, "BACK.gif"},
      {"--help", {"--help"}, nullptr},
      {"--version", {"--version"}, nullptr},
  };
  struct Sink {
    const char* what;
    void (*redirect)();
    const char* message;
  };
  for (const Sink& sink : {Sink{"/dev/full", StdoutFull, "No space left on device"},
                           Sink{"closed", StdoutClosed, "Bad file descriptor"}}) {
    for (const Case& c : cases) {
      TempDir dir;
      WriteFile(dir / "PIC.gif", ReadFile(kSample));
      if (c.args[0] == "--to-gif") {
        ASSERT_EQ(RunZoraven({"PIC"}, dir.path()).status, 0);
      }
      const auto result = RunZoraven(c.args, dir.path(), sink.redirect);
      const std::string what = std::string(c.what) + " to " + sink.what;
      EXPECT_EQ(result.err, std::string("zoraven: standard output: ") + sink.message + "\n")
          << what;
      EXPECT_EQ(result.status, 1) << what;
      if (c.written != nullptr) {
        EXPECT_TRUE(fs::exists(dir / c.written)) << what << ": files written stay";
      }
    }
  }
}

// Each name of the console line is out before anything that follows it on standard error.
TEST(Console, NamesComeBeforeTheWarningsAboutThem) {
  TempDir dir;
  WriteFile(dir / "pic.gif", kOnePixel);
  const auto result = RunInChild([&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(ZORAVEN_EXE, ZORAVEN_EXE, "-z", "pic", static_cast<char*>(nullptr));
    _exit(127);
  });
  EXPECT_EQ(result.out,
            "pic.gif... zoraven: pic.gif has no transparent colour; --transparent changes "
            "nothing\npic.cel... pic.kcf... done.\n");
  EXPECT_EQ(result.status, 0);
}

// A named pipe, or a device, where a palette file or a cel should be is refused at once,
// with its name, before anything is read from it; nothing is written.
TEST(InputFiles, OnlyRegularFilesAreRead) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* made;  // a named pipe, or a link to a device when it names one
    std::string line;
  };
  const Case cases[] = {
      {"the set's palette file",
       {"PIC", "-p", "SET.kcf"},
       "SET.kcf",
       "PIC.gif... SET.kcf... SET.kcf is not a regular file\n"},
      {"the cel of --to-gif",
       {"--to-gif", "CUT", "PIC"},
       "CUT.cel",
       "CUT.cel... CUT.cel is not a regular file\n"},
      {"the palette file of --to-gif",
       {"--to-gif", "PIC", "PIPE", "-o", "NEW.gif"},
       "PIPE.kcf",
       "PIC.cel... PIPE.kcf... PIPE.kcf is not a regular file\n"},
      {"a device as the set's palette file",
       {"PIC", "-p", "DEV.kcf"},
       "DEV.kcf>/dev/zero",
       "PIC.gif... DEV.kcf... DEV.kcf is not a regular file\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "PIC.gif", ReadFile(kSample));
    ASSERT_EQ(RunZoraven({"PIC"}, dir.path()).status, 0);
    const std::string made = c.made;
    const size_t arrow = made.find('>');
    if (arrow == std::string::npos) {
      ASSERT_EQ(mkfifo((dir / made).c_str(), 0600), 0);
    } else {
      fs::create_symlink(made.substr(arrow + 1), dir / made.substr(0, arrow));
    }
    const std::vector<std::string> before = ListDir(dir.path());
    // A run that blocks is ended by the alarm, and the test fails on its status.
    const auto result = RunZoraven(c.args, dir.path(), [] { alarm(5); });
    EXPECT_EQ(result.out, c.line) << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.signal, 0) << c.what;
    EXPECT_EQ(ListDir(dir.path()), before) << c.what;
  }
}
