// --set's outputs published together: a working set whose rebuild fails (a full filesystem,
// limits on file size and memory, names in the way, a stream or a rename that fails) stays
// as it was, byte for byte; a handled signal at any step of the publishing burst waits for
// the burst, and SIGKILL inside it leaves only what the README says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output_file.h"
#include "set.h"
#include "set_support.h"
#include "support.h"

using set_support::Color;
using set_support::Layer;
using testing_support::Bytes;
using testing_support::kAddressSanitizer;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

// The set's outputs in the order they are published: three cels, the palette file and the
// configuration.
const std::vector<std::string> kOutputs = {"a.cel", "b.cel", "c.cel", "s.kcf", "s.cnf"};

// Version 1 or 2 of a picture of the set: every output of version 2 differs from version 1.
// A large one gives a cel of about 20 KB.
Layer Picture(int version, int which, bool large = false) {
  const auto tone = static_cast<uint8_t>(40 * version + 10 * which);
  const uint16_t side = large ? 200 : static_cast<uint16_t>(6 + version + which);
  return {static_cast<uint16_t>(which),
          static_cast<uint16_t>(version),
          side,
          side,
          {Color{0, 0, 0}, Color{tone, 20, 30}, Color{30, tone, 20}},
          0,
          [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(1 + (x * 7 + y * 3) % 2); }};
}

void WritePictures(const fs::path& pics, int version, bool large = false) {
  for (int which = 0; which < 3; ++which) {
    const std::string name = std::string(1, static_cast<char>('a' + which)) + ".gif";
    const auto screen = static_cast<uint16_t>(200 + 10 * version);
    ASSERT_TRUE(set_support::WriteGif(pics / name, screen, screen,
                                      {Picture(version, which, large && which == 2)}));
  }
}

// Every entry under `root`, links not followed: a file's bytes, a link's text, or its kind.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root);
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      const Bytes bytes = ReadFile(entry.path());
      entries[name] = std::string(bytes.begin(), bytes.end());
    } else {
      entries[name] = "kind " + std::to_string(static_cast<int>(status.type()));
    }
  }
  return entries;
}

zoraven::RunOptions SetOptions(const std::vector<std::string>& extra) {
  zoraven::RunOptions options;
  options.set_name = "set/s";
  options.pictures = {"pics/a", "pics/b", "pics/c"};
  for (const std::string& arg : extra) {
    if (arg == "--force") {
      options.force = true;
    } else {
      options.pictures.push_back(arg);
    }
  }
  return options;
}

std::vector<std::string> SetArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--set", "set/s", "pics/a", "pics/b", "pics/c"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// What the process of a test run in-process does at a stream or a step of the burst.
int failing_stream = -1;  // the stream (0 first) that writes into a full device
int streams_opened = 0;
int signal_at_stream = -1;
int stop_step = -1;  // the step at which stop_signal is raised
int stop_signal = 0;
std::string immutable_target;  // made immutable at stop_step instead, when not empty

FILE* OpenSeam(int fd) {
  const int stream = streams_opened++;
  if (stream == signal_at_stream) raise(stop_signal);
  if (stream != failing_stream) return fdopen(fd, "wb");
  close(fd);
  return std::fopen("/dev/full", "wb");
}

bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

void AtStep(size_t step) {
  if (static_cast<int>(step) != stop_step) return;
  if (!immutable_target.empty()) {
    SetImmutable(immutable_target, true);
  } else {
    raise(stop_signal);
  }
}

// Runs --set in a child of this process, through the seams above.
testing_support::ChildResult RunSetInChild(const fs::path& dir, const zoraven::RunOptions& options,
                                           bool named) {
  return RunInChild([&] {
    if (chdir(dir.c_str()) != 0) _exit(127);
    zoraven::InstallCleanupHandlers();
    zoraven::AllowUnnamedTemporaries(!named);
    const int status = zoraven::RunSet(options, {OpenSeam, AtStep});
    std::fflush(stdout);
    _exit(status);
  });
}

void ResetSeams() {
  failing_stream = signal_at_stream = stop_step = -1;
  streams_opened = stop_signal = 0;
  immutable_target.clear();
}

// A tiny filesystem of its own at `dir`, unmounted at the end of the scope; only root may.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const fs::path& dir) : dir_(dir) {
    mounted_ = mount("zoraven-test", dir.c_str(), "tmpfs", 0, "size=32k") == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// A GIF whose one image claims 16000 x 16000 pixels (244 MiB of rows) and holds one.
Bytes ClaimingGif() {
  return {'G',  'I',  'F',  '8',  '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x80, 0,
          0,    0,    0,    0,    255, 255, 255,  0x2C, 0,    0,    0,    0,
          0x80, 0x3E, 0x80, 0x3E, 0,   2,   2,    0x4C, 0x01, 0,    0x3B};
}

struct Fault {
  const char* name;
  // Sabotages the directory after the working set is made; false skips the row.
  std::function<bool(const fs::path&)> prepare;
  std::vector<std::string> extra;     // more arguments to the rebuild
  std::function<void()> before_exec;  // in the rebuilding command, before it starts
  int fail_stream = -1;               // the rebuild runs in process, this stream failing
  int refuse_step = -1;               // or with this step's target made immutable
  bool large = false;                 // the rebuild's third picture is large
  std::string out;                    // the console line holds this
};

bool Always(const fs::path& /*dir*/) {
  return true;
}

// Replaces an output of the working set by something else.
std::function<bool(const fs::path&)> Replace(const std::string& output,
                                             const std::function<void(const fs::path&)>& make) {
  return [=](const fs::path& dir) {
    fs::remove(dir / "set" / output);
    make(dir / "set" / output);
    return true;
  };
}

void MakeDirectory(const fs::path& path) {
  fs::create_directory(path);
}
void MakePipe(const fs::path& path) {
  mkfifo(path.c_str(), 0600);
}

const Fault kFaults[] = {
    {"FullFilesystem",
     [](const fs::path& dir) { return fs::exists(dir / "set" / "s.cnf"); },
     {},
     {},
     -1,
     -1,
     true,
     "Unable to write to file set/c.cel"},
    {"FileSizeLimit",
     Always,
     {},
     [] {
       signal(SIGXFSZ, SIG_IGN);
       const rlimit limit{8192, 8192};
       setrlimit(RLIMIT_FSIZE, &limit);
     },
     -1,
     -1,
     true,
     "Unable to write to file set/c.cel"},
    {"MemoryLimit",
     [](const fs::path& dir) {
       WriteFile(dir / "pics" / "huge.gif", ClaimingGif());
       return !kAddressSanitizer;
     },
     {"pics/huge"},
     [] {
       const rlimit limit{160u << 20, 160u << 20};
       setrlimit(RLIMIT_AS, &limit);
     },
     -1,
     -1,
     false,
     "huge.gif... Can't Set"},
    {"DirectoryAtANewCel",
     [](const fs::path& dir) {
       fs::create_directory(dir / "set" / "d.cel");
       fs::copy_file(dir / "pics" / "a.gif", dir / "pics" / "d.gif");
       return true;
     },
     {"pics/d"},
     {},
     -1,
     -1,
     false,
     "set/d.cel is a directory, not a regular file\n"},
    {"DirectoryAtThePaletteFile",
     Replace("s.kcf", MakeDirectory),
     {},
     {},
     -1,
     -1,
     false,
     "set/s.kcf is a directory, not a regular file\n"},
    {"DirectoryAtTheConfigurationWithForce",
     Replace("s.cnf", MakeDirectory),
     {"--force"},
     {},
     -1,
     -1,
     false,
     "set/s.cnf is a directory, not a regular file\n"},
    {"DirectoryAtTheConfiguration",
     Replace("s.cnf", MakeDirectory),
     {},
     {},
     -1,
     -1,
     false,
     "set/s.cnf is a directory, not a regular file\n"},
    {"PipeAtACel",
     Replace("b.cel", MakePipe),
     {},
     [] { alarm(5); },
     -1,
     -1,
     false,
     "set/b.cel is a named pipe, not a regular file\n"},
    {"PipeAtTheConfiguration",
     Replace("s.cnf", MakePipe),
     {},
     [] { alarm(5); },
     -1,
     -1,
     false,
     "set/s.cnf is a named pipe, not a regular file\n"},
    {"LinkToADeviceAtThePaletteFile",
     Replace("s.kcf", [](const fs::path& path) { fs::create_symlink("/dev/null", path); }),
     {},
     {},
     -1,
     -1,
     false,
     "set/s.kcf links to a device, not a regular file\n"},
    {"DanglingLinkOutOfReachAtTheConfiguration",
     Replace("s.cnf", [](const fs::path& path) { fs::create_symlink("nowhere/s.cnf", path); }),
     {},
     {},
     -1,
     -1,
     false,
     "Unable to write to file set/s.cnf\n"},
    {"StreamFailsAtTheFirstCel", Always, {}, {}, 0, -1, false, "Unable to write to file set/a.cel"},
    {"StreamFailsAtTheLastCel", Always, {}, {}, 2, -1, false, "Unable to write to file set/c.cel"},
    {"StreamFailsAtThePaletteFile",
     Always,
     {},
     {},
     3,
     -1,
     false,
     "Unable to write to file set/s.kcf"},
    {"StreamFailsAtTheConfiguration",
     Always,
     {"--force"},
     {},
     4,
     -1,
     false,
     "Unable to write to file set/s.cnf"},
    {"RenameRefusedAtTheFirstStep",
     Always,
     {"--force"},
     {},
     -1,
     0,
     false,
     "Unable to write to file set/a.cel"},
    {"RenameRefusedAtThePaletteFile",
     Always,
     {"--force"},
     {},
     -1,
     3,
     false,
     "Unable to write to file set/s.kcf"},
    {"RenameRefusedAtTheLastStep",
     Always,
     {"--force"},
     {},
     -1,
     4,
     false,
     "Unable to write to file set/s.cnf"},
};

class SetFault : public ::testing::TestWithParam<Fault> {};

// The working set, made by a first run; its pictures then changed to version 2.
void MakeWorkingSet(const fs::path& dir, bool large) {
  fs::create_directory(dir / "pics");
  fs::create_directory(dir / "set");
  WritePictures(dir / "pics", 1);
  ASSERT_EQ(RunZoraven(SetArgs({}), dir).status, 0);
  WritePictures(dir / "pics", 2, large);
}

TEST_P(SetFault, LeavesTheWorkingSetAsItWas) {
  const Fault& c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "set");
  std::unique_ptr<SmallFilesystem> small;
  if (std::string(c.name) == "FullFilesystem") {
    small = std::make_unique<SmallFilesystem>(dir / "set");
    if (!small->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  MakeWorkingSet(dir.path(), c.large);
  for (const bool named : {false, true}) {
    const bool in_process = c.fail_stream >= 0 || c.refuse_step >= 0;
    if (named && !in_process) continue;  // the command makes unnamed ones where it can
    if (!c.prepare(dir.path())) GTEST_SKIP() << "not in this build";
    if (c.refuse_step >= 0) {
      immutable_target = (dir / "set" / kOutputs[static_cast<size_t>(c.refuse_step)]).string();
      if (!SetImmutable(immutable_target, true) || !SetImmutable(immutable_target, false)) {
        GTEST_SKIP() << "making a file immutable needs root and a filesystem that can";
      }
    }
    const auto before = Snapshot(dir / "set");
    testing_support::ChildResult result;
    if (in_process) {
      failing_stream = c.fail_stream;
      stop_step = c.refuse_step;
      result = RunSetInChild(dir.path(), SetOptions(c.extra), named);
      if (!immutable_target.empty()) SetImmutable(immutable_target, false);
      ResetSeams();
    } else {
      result = RunZoraven(SetArgs(c.extra), dir.path(), c.before_exec);
    }
    const std::string what = std::string(named ? "named" : "unnamed") + ": " + result.out;
    EXPECT_EQ(result.signal, 0) << what;
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << what;
    EXPECT_EQ(Snapshot(dir / "set"), before) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Rebuilds, SetFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });

// Done to a picture when the first cel's temporary is opened: after every picture has been
// read once and before the last is read again.
std::function<void()> change_picture;

FILE* OpenAfterChanging(int fd) {
  if (change_picture) std::exchange(change_picture, nullptr)();
  return fdopen(fd, "wb");
}

// A picture that is another file, of another size or written again by the time its cels are
// written fails the run before anything takes its name; a picture untouched, or read through
// a link of another name, is the same file both times.
TEST(SetInputs, APictureChangedBetweenItsReadingsFailsTheRun) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool fails;
  };
  const Change changes[] = {
      {"untouched", [](const fs::path&) {}, false},
      {"grown by a byte",
       [](const fs::path& path) {
         Bytes bytes = ReadFile(path);
         bytes.push_back(0);
         WriteFile(path, bytes);
       },
       true},
      {"replaced by a copy",
       [](const fs::path& path) {
         fs::copy_file(path, path.string() + ".new");
         fs::rename(path.string() + ".new", path);
       },
       true},
      {"written again, same bytes",
       [](const fs::path& path) {
         const auto when = fs::last_write_time(path);
         WriteFile(path, ReadFile(path));
         fs::last_write_time(path, when + std::chrono::seconds(1));
       },
       true},
  };
  for (const Change& c : changes) {
    TempDir dir;
    MakeWorkingSet(dir.path(), false);
    fs::create_symlink("c.gif", dir / "pics" / "d.gif");
    const auto before = Snapshot(dir / "set");
    change_picture = [&] { c.change(dir / "pics" / "c.gif"); };
    const auto result = RunInChild([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      zoraven::RunOptions options = SetOptions({"--force", "pics/d"});
      const int status = zoraven::RunSet(options, {OpenAfterChanging, nullptr});
      std::fflush(stdout);
      _exit(status);
    });
    change_picture = nullptr;
    EXPECT_EQ(result.status, c.fails ? 1 : 0) << c.what << ": " << result.out;
    if (c.fails) {
      EXPECT_NE(result.out.find("pics/c.gif changed while the set was made\n"), std::string::npos)
          << c.what << ": " << result.out;
      EXPECT_EQ(Snapshot(dir / "set"), before) << c.what;
    } else {
      EXPECT_TRUE(fs::exists(dir / "set" / "d.cel")) << c.what;
    }
  }
}

// The working set and what a rebuild with --force makes of it, every output different.
struct Sets {
  std::map<std::string, std::string> old_set, new_set;
};

Sets OldAndNew() {
  TempDir dir;
  MakeWorkingSet(dir.path(), false);
  Sets sets{Snapshot(dir / "set"), {}};
  EXPECT_EQ(RunZoraven(SetArgs({"--force"}), dir.path()).status, 0);
  sets.new_set = Snapshot(dir / "set");
  for (const std::string& output : kOutputs) {
    EXPECT_NE(sets.old_set.at(output), sets.new_set.at(output)) << output;
  }
  return sets;
}

// SIGINT, SIGTERM and SIGHUP at each step of the burst wait for its end: the run then ends
// by the signal, with the new set whole and no temporary left. Before the burst, while the
// files are written, the signal acts at once and the old set stays whole.
TEST(PublishSignals, TheBurstEndsBeforeTheSignalActs) {
  const Sets sets = OldAndNew();
  for (const bool named : {false, true}) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      for (int at = 0; at <= 2 * static_cast<int>(kOutputs.size()); ++at) {
        const bool in_burst = at <= static_cast<int>(kOutputs.size());
        TempDir dir;
        MakeWorkingSet(dir.path(), false);
        stop_signal = sig;
        if (in_burst) {
          stop_step = at;
        } else {
          signal_at_stream = at - static_cast<int>(kOutputs.size()) - 1;
        }
        const auto result = RunSetInChild(dir.path(), SetOptions({"--force"}), named);
        ResetSeams();
        const std::string what = std::string(named ? "named, " : "unnamed, ") + strsignal(sig) +
                                 (in_burst ? " at step " : " at stream ") + std::to_string(at);
        EXPECT_EQ(result.signal, sig) << what << " (status " << result.status << ")";
        EXPECT_EQ(Snapshot(dir / "set"), in_burst ? sets.new_set : sets.old_set) << what;
      }
    }
  }
}

// SIGKILL inside the burst: the outputs before the step are new and the others old, each
// whole, and beside them only .NAME.zoraven-XXXXXX files, each holding NAME's old or new
// bytes. Killed while the files are written, the run leaves the old set and, with unnamed
// temporaries, nothing else.
TEST(PublishSignals, KillInsideTheBurstLeavesOnlyWhatTheReadmeSays) {
  const Sets sets = OldAndNew();
  for (const bool named : {false, true}) {
    for (int step = 0; step <= static_cast<int>(kOutputs.size()); ++step) {
      TempDir dir;
      MakeWorkingSet(dir.path(), false);
      stop_signal = SIGKILL;
      stop_step = step;
      const auto result = RunSetInChild(dir.path(), SetOptions({"--force"}), named);
      ResetSeams();
      const std::string what =
          std::string(named ? "named" : "unnamed") + " at step " + std::to_string(step);
      EXPECT_EQ(result.signal, SIGKILL) << what;
      auto left = Snapshot(dir / "set");
      for (size_t i = 0; i < kOutputs.size(); ++i) {
        const auto& expected = static_cast<int>(i) < step ? sets.new_set : sets.old_set;
        EXPECT_EQ(left[kOutputs[i]], expected.at(kOutputs[i])) << what << ": " << kOutputs[i];
        left.erase(kOutputs[i]);
      }
      for (const auto& [name, bytes] : left) {
        const size_t mark = name.rfind(".zoraven-");
        ASSERT_TRUE(name[0] == '.' && mark != std::string::npos && name.size() == mark + 15)
            << what << ": " << name;
        const std::string output = name.substr(1, mark - 1);
        EXPECT_TRUE(bytes == sets.old_set.at(output) || bytes == sets.new_set.at(output))
            << what << ": " << name;
      }
    }
    // Killed at the first stream: nothing beside the old set where temporaries are unnamed.
    TempDir dir;
    MakeWorkingSet(dir.path(), false);
    stop_signal = SIGKILL;
    signal_at_stream = 3;
    const auto result = RunSetInChild(dir.path(), SetOptions({"--force"}), named);
    ResetSeams();
    EXPECT_EQ(result.signal, SIGKILL);
    auto left = Snapshot(dir / "set");
    for (const std::string& output : kOutputs) {
      EXPECT_EQ(left[output], sets.old_set.at(output)) << output;
      left.erase(output);
    }
    EXPECT_EQ(left.size(), named ? 4u : 0u) << "named: " << named;
  }
}

// A set of more cels than the process may hold descriptors names its later temporaries and
// still publishes the same set, leaving nothing.
TEST(PublishLimits, MoreCelsThanDescriptors) {
  std::vector<Layer> layers;
  layers.reserve(60);
  for (int n = 0; n < 60; ++n) layers.push_back(Picture(1 + n % 2, n % 3));
  std::map<std::string, std::string> sets[2];
  for (const bool limited : {false, true}) {
    TempDir dir;
    ASSERT_TRUE(set_support::WriteGif(dir / "many.gif", 220, 220, layers));
    const auto result = RunZoraven({"--set", "s", "many"}, dir.path(), [limited] {
      const rlimit limit{40, 40};
      if (limited) setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(result.status, 0) << result.out;
    sets[limited ? 1 : 0] = Snapshot(dir.path());
  }
  EXPECT_EQ(sets[0].size(), 63u);  // the GIF, 60 cels, the palette file and the configuration
  EXPECT_EQ(sets[1], sets[0]);
}

// A dangling link at NAME.cnf is a configuration still to be made: the file is created where
// the link points, and the link stays.
TEST(PublishLinks, ADanglingLinkAtTheConfigurationGetsItsFile) {
  TempDir dir;
  fs::create_directory(dir / "pics");
  fs::create_directory(dir / "set");
  fs::create_directory(dir / "edits");
  WritePictures(dir / "pics", 1);
  fs::create_symlink("../edits/s.cnf", dir / "set" / "s.cnf");
  const auto result = RunZoraven(SetArgs({}), dir.path());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_symlink(dir / "set" / "s.cnf"));
  ASSERT_TRUE(fs::is_regular_file(dir / "edits" / "s.cnf"));
  const Bytes text = ReadFile(dir / "edits" / "s.cnf");
  EXPECT_EQ(std::string(text.begin(), text.end()).rfind("; KiSS set made by zoraven", 0), 0u);
}

}  // namespace
