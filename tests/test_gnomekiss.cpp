// GnomeKiss, a KiSS viewer, as a real client of --set and --unpack: under Xvfb it opens a
// configuration through its File > Open dialog (driven with xdotool), and every pixel of the
// play area in a screenshot (ImageMagick's import) is held to what it must show: the doll's
// four pictures composed at their places, an unpacked set's SET.png, and that same picture
// for the set built again from the unpacked pictures. Skipped without gnomekiss, Xvfb,
// xdotool and import, or without PNG support.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "set_support.h"
#include "support.h"
#include "unpack_support.h"

using set_support::Color;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process started with `env` added to the test's environment, ended at the end of
// the scope.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    for (const std::string& pair : env) putenv(const_cast<char*>(pair.c_str()));
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  [[nodiscard]] bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// What a shell command prints on standard output.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// How long to wait for the server, the viewer and its windows: the tests run side by side, and
// on a small machine under that load the viewer can take many seconds to open a set. Waits
// end as soon as what they wait for is there.
constexpr double kPatience = 30;

// Polls `ready` every 100 ms for up to `seconds`.
bool WaitFor(double seconds, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// The first visible window whose name matches `pattern`, or "".
std::string FindWindow(const std::string& display, const std::string& pattern) {
  std::string id = Output("DISPLAY=" + display + " xdotool search --onlyvisible --name '" +
                          pattern + "' 2>/dev/null | head -n 1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

void Xdotool(const std::string& display, const std::string& args) {
  std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The programs a viewer test needs, or the first that is missing.
std::string MissingProgram() {
  for (const char* program : {"gnomekiss", "Xvfb", "xdotool", "import"}) {
    if (!OnPath(program)) return program;
  }
  return "";
}

// GnomeKiss on an Xvfb display of its own, with a HOME of its own under `scratch`, showing
// the set of `cnf` once Open has found it. `failure` says what went wrong when Open fails.
class Viewer {
 public:
  explicit Viewer(const fs::path& scratch) : home_(scratch / "home") {
    fs::create_directories(home_);
    // A display of our own: the first number without a server's lock file.
    int number = 90;
    while (fs::exists(std::string("/tmp/.X").append(std::to_string(number)).append("-lock"))) {
      ++number;
    }
    display_ = std::string(":").append(std::to_string(number));
    xvfb_ =
        std::make_unique<Child>(std::vector<std::string>{"Xvfb", display_, "-screen", "0",
                                                         std::to_string(kScreenWidth) + "x" +
                                                             std::to_string(kScreenHeight) + "x24",
                                                         "-nolisten", "tcp"},
                                std::vector<std::string>{});
  }

  bool Open(const fs::path& cnf, std::string& failure) {
    if (!WaitFor(kPatience, [&] {
          return std::system(("DISPLAY=" + display_ + " xdotool getmouselocation >/dev/null 2>&1")
                                 .c_str()) == 0;
        })) {
      failure = "Xvfb did not start";
      return false;
    }
    // Under load the viewer now and then ends or never shows its window: it is started
    // again, at most three times, and the set is held to the pictures as before.
    std::string window;
    for (int attempt = 0; attempt < 3 && window.empty(); ++attempt) {
      viewer_ = std::make_unique<Child>(
          std::vector<std::string>{"gnomekiss"},
          std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + home_.string()});
      WaitFor(kPatience, [&] {
        return !(window = FindWindow(display_, "^GnomeKiss$")).empty() || !viewer_->Running();
      });
    }
    if (window.empty()) {
      failure = "no GnomeKiss window";
      return false;
    }
    // GTK passes over synthetic events sent to a window: real key events to the focus.
    Xdotool(display_, "windowfocus --sync " + window);
    Xdotool(display_, "key ctrl+o");
    std::string dialog;
    if (!WaitFor(kPatience,
                 [&] { return !(dialog = FindWindow(display_, "Open KiSS Set")).empty(); })) {
      failure = "no Open dialog";
      return false;
    }
    Xdotool(display_, "windowfocus --sync " + dialog);
    Xdotool(display_, "key ctrl+l");
    Xdotool(display_, "type --delay 20 '" + cnf.string() + "'");
    // The location field may take the first Return for its completion: press it until the
    // set's window is named after the configuration.
    std::string title = cnf.filename().string();
    for (size_t dot = title.find('.'); dot != std::string::npos; dot = title.find('.', dot + 2)) {
      title.insert(dot, "\\");
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::string focus = FindWindow(display_, "Open KiSS Set");
      if (!focus.empty()) Xdotool(display_, "windowfocus --sync " + focus);
      Xdotool(display_, "key Return");
      if (WaitFor(kPatience / 3, [&] { return !FindWindow(display_, title).empty(); })) {
        return true;
      }
    }
    failure = "the set did not open";
    return false;
  }

  // Waits for a place on the screen that shows `expected`, `width` x `height` colours row
  // after row, every pixel of it; `equal` counts them then.
  bool Shows(int width, int height, const std::vector<Color>& expected, size_t& equal,
             const fs::path& shot) {
    return WaitFor(kPatience, [&] {
      std::system(("import -display " + display_ + " -window root -depth 8 rgb:" + shot.string() +
                   " >/dev/null 2>&1")
                      .c_str());
      const Bytes rgb = ReadFile(shot);
      if (rgb.size() != size_t{kScreenWidth} * kScreenHeight * 3) return false;
      const auto at = [&](int x, int y) {
        const size_t i = (size_t{static_cast<size_t>(y)} * kScreenWidth + x) * 3;
        return Color{rgb[i], rgb[i + 1], rgb[i + 2]};
      };
      const auto want = [&](int x, int y) { return expected[size_t(y) * width + x]; };
      // The play area's top-left corner: where the corners and the centre match, then all.
      for (int y = 0; y + height <= kScreenHeight; ++y) {
        for (int x = 0; x + width <= kScreenWidth; ++x) {
          if (!(at(x, y) == want(0, 0)) ||
              !(at(x + width - 1, y + height - 1) == want(width - 1, height - 1)) ||
              !(at(x + width / 2, y + height / 2) == want(width / 2, height / 2))) {
            continue;
          }
          size_t same = 0;
          for (int py = 0; py < height; ++py) {
            for (int px = 0; px < width; ++px) same += at(x + px, y + py) == want(px, py);
          }
          if (same == expected.size()) {
            equal = same;
            return true;
          }
        }
      }
      return false;
    });
  }

  [[nodiscard]] bool Running() const { return viewer_ && viewer_->Running(); }

 private:
  fs::path home_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> viewer_;
};

TEST(GnomeKiss, ShowsTheDollSetAsThePicturesComposed) {
#if !defined(ZORAVEN_HAVE_SPNG)
  GTEST_SKIP() << "built without PNG input; the doll holds two PNGs";
#endif
  if (const std::string missing = MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir dir;
  const set_support::Doll doll;
  ASSERT_TRUE(doll.Write(dir.path()));
  const auto run = RunZoraven({"--set", "doll", "body", "shirt", "skirt.png", "hat"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  Viewer viewer(dir.path());
  std::string failure;
  ASSERT_TRUE(viewer.Open(dir / "doll.cnf", failure)) << failure;

  // The play area shows colour 0 of the palette file where no cel is; the four pictures
  // composed at their places everywhere else.
  const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / "doll.kcf"));
  ASSERT_FALSE(palette.empty());
  const set_support::Shown composed = doll.Composed();
  std::vector<Color> expected(size_t{40} * 30, palette[0]);
  for (const auto& [place, color] : composed)
    expected[size_t{place.second} * 40 + place.first] = color;

  size_t equal = 0;
  const bool found = viewer.Shows(40, 30, expected, equal, dir / "shot.rgb");
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the composed doll";
  // The closing note's figure: every pixel of the play area compared.
  std::printf(
      "GnomeKiss shows the doll: %zu of %zu play-area pixels sampled are equal (%zu drawn)\n",
      equal, expected.size(), composed.size());
}

#if defined(ZORAVEN_HAVE_SPNG)
// SET.png's colours, row after row.
std::vector<Color> WholePicture(const fs::path& png) {
  unpack_support::Image image;
  std::vector<Color> colors;
  if (!unpack_support::ReadPng(png, image)) return colors;
  for (const unpack_support::Rgba& pixel : image.pixels)
    colors.push_back({pixel.r, pixel.g, pixel.b});
  return colors;
}

// A set written by hand, of 4-, 8- and 32-bit cels, two palette files, a cel GnomeKiss must
// leave out of set 0, objects it moves onto the play area, a pixel of alpha 128 and a cel
// drawn "%t100" transparent, is unpacked; GnomeKiss shows the set as SET.png paints it. GnomeKiss
// does not read the "%u" tag, so the set is written without it.
TEST(GnomeKiss, ShowsAnUnpackedSetAsItsWholePicture) {
  if (const std::string missing = MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir dir;
  unpack_support::HandSet hand;
  hand.unmapped = false;
  hand.blended = true;
  hand.Write(dir.path());
  fs::create_directory(dir / "out");
  const auto run = RunZoraven({"--unpack", "hand.cnf", "-o", "out"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<Color> whole = WholePicture(dir / "out/hand.png");
  ASSERT_EQ(whole.size(), size_t{40} * 30);
  Viewer viewer(dir.path());
  std::string failure;
  ASSERT_TRUE(viewer.Open(dir / "hand.cnf", failure)) << failure;
  size_t equal = 0;
  ASSERT_TRUE(viewer.Shows(40, 30, whole, equal, dir / "shot.rgb"))
      << "no place on the screen shows hand.png";
  std::printf("GnomeKiss shows the hand-made set as hand.png: %zu of %zu pixels equal\n", equal,
              whole.size());
}

// The round trip: the set unpacked, set 0 built again with --set from its pictures (the
// list's last line), and GnomeKiss shows the new set as the old one, every pixel.
TEST(GnomeKiss, ShowsASetBuiltAgainFromItsPicturesAsTheFirst) {
  if (const std::string missing = MissingProgram(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir dir;
  unpack_support::HandSet hand;
  hand.unmapped = false;
  hand.Write(dir.path());
  fs::create_directory(dir / "out");
  ASSERT_EQ(RunZoraven({"--unpack", "hand.cnf", "-o", "out"}, dir.path()).status, 0);
  const Bytes list = ReadFile(dir / "out/hand-unpacked.txt");
  const std::string text(list.begin(), list.end());
  std::istringstream command(text.substr(text.rfind("zoraven --set ") + 8));
  std::vector<std::string> args;
  for (std::string arg; command >> arg;) args.push_back(arg);
  ASSERT_GT(args.size(), 2u);
  args[1] = "again";
  const auto rebuilt = RunZoraven(args, dir / "out");
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  const std::vector<Color> whole = WholePicture(dir / "out/hand.png");
  ASSERT_EQ(whole.size(), size_t{40} * 30);
  Viewer viewer(dir.path());
  std::string failure;
  ASSERT_TRUE(viewer.Open(dir / "out/again.cnf", failure)) << failure;
  size_t equal = 0;
  ASSERT_TRUE(viewer.Shows(40, 30, whole, equal, dir / "shot.rgb"))
      << "no place on the screen shows the set built again as the first";
  std::printf("GnomeKiss shows the set built again as the first: %zu of %zu pixels equal\n", equal,
              whole.size());
}
#endif

}  // namespace
