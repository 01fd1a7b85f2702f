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
#include <thread>
#include <vector>

#include "output_file.h"
#include "support.h"
#include "to_gif.h"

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

// A GIF read from a named pipe, which cannot seek back, is checked against the picture
// limit through the bytes read ahead and then read from them and the rest of the pipe: it
// converts as from a file, and a bomb is refused.
TEST(InputFiles, APipedGifIsCheckedThenReadWhole) {
  TempDir files;
  WriteFile(files / "PIC.gif", ReadFile(kSample));
  ASSERT_EQ(RunZoraven({"PIC"}, files.path()).status, 0);
  Bytes bomb(kOnePixel.begin(), kOnePixel.begin() + 25);
  bomb.insert(bomb.end(), {0x2C, 0, 0, 0, 0, 0x20, 0x4E, 0x20, 0x4E, 0, 0x02, 0x02, 0x4C, 0x01,
                           0x00, 0x3B});  // 20000 x 20000
  struct Case {
    const char* what;
    Bytes gif;
    std::string line;
    int status;
  };
  const Case cases[] = {
      {"the sample", ReadFile(kSample), "PIC.gif... PIC.cel... PIC.kcf... done.\n", 0},
      {"a bomb", bomb,
       "PIC.gif... PIC.gif: 20000 x 20000 pixels are more than the 268435456 that a picture may "
       "hold; --max-pixels N sets the limit (0: none)\n",
       1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "PIC.gif").c_str(), 0600), 0);
    // The writer waits for the run to open the pipe, for at most five seconds.
    std::thread writer([&] {
      for (int tries = 0; tries < 500; ++tries) {
        const int fd = open((dir / "PIC.gif").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
          usleep(10000);
          continue;
        }
        fcntl(fd, F_SETFL, 0);
        for (size_t at = 0; at < c.gif.size();) {
          const ssize_t wrote = write(fd, c.gif.data() + at, c.gif.size() - at);
          if (wrote <= 0) break;
          at += static_cast<size_t>(wrote);
        }
        close(fd);
        return;
      }
    });
    const auto result = RunZoraven({"PIC"}, dir.path(), [] { alarm(10); });
    writer.join();
    EXPECT_EQ(result.out, c.line) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(dir / "PIC.cel"), ReadFile(files / "PIC.cel"));
      EXPECT_EQ(ReadFile(dir / "PIC.kcf"), ReadFile(files / "PIC.kcf"));
    } else {
      EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"PIC.gif"}) << c.what;
    }
  }
}

namespace {

bool Fill(FILE* fp, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i & 0xFF), fp);
  return std::ferror(fp) == 0;
}

// Whether the filesystem of `dir` makes unnamed temporaries.
bool OffersUnnamedFiles(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// In the child: leaves with status 3 unless the directory holds `count` entries.
void ExpectEntries(const fs::path& dir, size_t count) {
  if (ListDir(dir).size() != count) _exit(3);
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP while an output is being written end the process by that
// signal (its status 128 + the signal) and leave no temporary: the earlier file stays, a new
// name stays free. An unnamed temporary leaves nothing even after SIGKILL.
TEST(OutputSignals, InterruptedWritesLeaveNoTemporary) {
  TempDir probe;
  const bool unnamed = OffersUnnamedFiles(probe.path());
  const Bytes earlier{'o', 'l', 'd'};
  for (const bool named : {true, false}) {
    if (!named && !unnamed) continue;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      if (sig == SIGKILL && named) continue;  // nothing can remove a named one then
      for (const bool replacing : {true, false}) {
        TempDir dir;
        if (replacing) WriteFile(dir / "OUT.cel", earlier);
        const size_t before = replacing ? 1 : 0;
        const auto result = RunInChild([&] {
          zoraven::InstallCleanupHandlers();
          zoraven::AllowUnnamedTemporaries(!named);
          zoraven::WriteOutputFile((dir / "OUT.cel").string(), [&](FILE* fp) {
            Fill(fp, 5000);
            std::fflush(fp);
            // The temporary is there, under a name of its own or under none.
            ExpectEntries(dir.path(), before + (named ? 1 : 0));
            raise(sig);
            return Fill(fp, 10);
          });
          _exit(4);  // not reached: the signal ends the process
        });
        const std::string what = std::string(named ? "named" : "unnamed") + " temporary, " +
                                 strsignal(sig) + (replacing ? ", replacing" : ", new");
        EXPECT_EQ(result.signal, sig) << what << " (status " << result.status << ")";
        if (replacing) {
          EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"OUT.cel"}) << what;
          EXPECT_EQ(ReadFile(dir / "OUT.cel"), earlier) << what;
        } else {
          EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{}) << what;
        }
      }
    }
  }
}

// A signal ignored when the run began stays ignored: the write completes.
TEST(OutputSignals, IgnoredSignalsStayIgnored) {
  TempDir dir;
  const auto result = RunInChild([&] {
    signal(SIGHUP, SIG_IGN);
    zoraven::InstallCleanupHandlers();
    zoraven::AllowUnnamedTemporaries(false);
    const bool written = zoraven::WriteOutputFile((dir / "OUT.cel").string(), [](FILE* fp) {
      raise(SIGHUP);
      return Fill(fp, 10);
    });
    _exit(written ? 0 : 5);
  });
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"OUT.cel"});
}

// A file that must not be replaced is kept when it appears while the new one is written;
// the temporary goes, named or not.
TEST(NoReplace, AFileThatAppearsMeanwhileIsKept) {
  const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
  for (const bool named : {true, false}) {
    zoraven::AllowUnnamedTemporaries(!named);
    TempDir dir;
    const fs::path target = dir / "NEW.gif";
    EXPECT_EQ(zoraven::WriteNewFile(target.string(),
                                    [&](FILE* fp) {
                                      WriteFile(target, theirs);
                                      return Fill(fp, 100);
                                    }),
              zoraven::Written::kExists)
        << named;
    EXPECT_EQ(ReadFile(target), theirs) << named;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"NEW.gif"}) << named;
    // A link of that name, even one to nothing, is refused before anything is written.
    fs::remove(target);
    fs::create_symlink("nowhere", target);
    bool wrote = false;
    EXPECT_EQ(zoraven::WriteNewFile(target.string(),
                                    [&](FILE* fp) {
                                      wrote = true;
                                      return Fill(fp, 1);
                                    }),
              zoraven::Written::kExists);
    EXPECT_FALSE(wrote);
    fs::remove(target);
    EXPECT_EQ(zoraven::WriteNewFile(target.string(), [](FILE* fp) { return Fill(fp, 3); }),
              zoraven::Written::kDone)
        << named;
    EXPECT_EQ(ReadFile(target), (Bytes{0, 1, 2})) << named;
  }
  zoraven::AllowUnnamedTemporaries(true);
}

namespace {

fs::path race_target;  // the GIF that another program writes while --to-gif works

// Opens the stream of --to-gif's temporary, but first lets the other file appear.
FILE* OpenAfterAnotherFileAppears(int fd) {
  WriteFile(race_target, Bytes{'G', 'I', 'F'});
  return fdopen(fd, "wb");
}

}  // namespace

// --to-gif without --force: a GIF that appears while it runs is kept, with the message of an
// existing file and status 1.
TEST(NoReplace, ToGifKeepsAGifThatAppearsWhileItRuns) {
  TempDir dir;
  WriteFile(dir / "PIC.gif", ReadFile(kSample));
  ASSERT_EQ(RunZoraven({"PIC"}, dir.path()).status, 0);
  race_target = dir / "BACK.gif";
  const auto result = RunInChild([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    zoraven::RunOptions options;
    options.to_gif = true;
    options.gifname = options.basename = options.KCFname = "PIC";
    options.output = "BACK.gif";
    const int status = zoraven::RunToGIF(options, OpenAfterAnotherFileAppears);
    std::fflush(stdout);
    _exit(status);
  });
  EXPECT_EQ(result.out, "PIC.cel... PIC.kcf... BACK.gif exists; give --force to replace it\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir / "BACK.gif"), (Bytes{'G', 'I', 'F'}));
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"BACK.gif", "PIC.cel", "PIC.gif", "PIC.kcf"}));
}
