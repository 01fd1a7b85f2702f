// GnomeKiss, a KiSS viewer, as a real client of --set: under Xvfb it opens the doll's
// configuration through its File > Open dialog (driven with xdotool), and every pixel of the
// play area in a screenshot (ImageMagick's import) is held to the four pictures composed at
// their places. Skipped without gnomekiss, Xvfb, xdotool and import, or without PNG input.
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
#include <string>
#include <thread>
#include <vector>

#include "set_support.h"
#include "support.h"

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

TEST(GnomeKiss, ShowsTheDollSetAsThePicturesComposed) {
#if !defined(ZORAVEN_HAVE_SPNG)
  GTEST_SKIP() << "built without PNG input; the doll holds two PNGs";
#endif
  for (const char* program : {"gnomekiss", "Xvfb", "xdotool", "import"}) {
    if (!OnPath(program)) GTEST_SKIP() << program << " is not installed";
  }
  TempDir dir;
  const set_support::Doll doll;
  ASSERT_TRUE(doll.Write(dir.path()));
  const auto run = RunZoraven({"--set", "doll", "body", "shirt", "skirt.png", "hat"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  fs::create_directory(dir / "home");

  // A display of our own: the first number without a server's lock file.
  int number = 90;
  while (fs::exists(std::string("/tmp/.X").append(std::to_string(number)).append("-lock"))) {
    ++number;
  }
  const std::string display = std::string(":").append(std::to_string(number));
  Child xvfb({"Xvfb", display, "-screen", "0",
              std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
              "-nolisten", "tcp"},
             {});
  ASSERT_TRUE(WaitFor(kPatience, [&] {
    return std::system(
               ("DISPLAY=" + display + " xdotool getmouselocation >/dev/null 2>&1").c_str()) == 0;
  })) << "Xvfb did not start";
  // Under load the viewer now and then ends or never shows its window: it is started again,
  // at most three times, and the set is held to the pictures as before.
  std::unique_ptr<Child> viewer;
  std::string window;
  for (int attempt = 0; attempt < 3 && window.empty(); ++attempt) {
    viewer = std::make_unique<Child>(
        std::vector<std::string>{"gnomekiss"},
        std::vector<std::string>{"DISPLAY=" + display, "HOME=" + (dir / "home").string()});
    WaitFor(kPatience, [&] {
      return !(window = FindWindow(display, "^GnomeKiss$")).empty() || !viewer->Running();
    });
  }
  ASSERT_FALSE(window.empty()) << "no GnomeKiss window";
  // GTK passes over synthetic events sent to a window: real key events to the focus.
  Xdotool(display, "windowfocus --sync " + window);
  Xdotool(display, "key ctrl+o");
  std::string dialog;
  ASSERT_TRUE(WaitFor(kPatience, [&] {
    return !(dialog = FindWindow(display, "Open KiSS Set")).empty();
  })) << "no Open dialog";
  Xdotool(display, "windowfocus --sync " + dialog);
  Xdotool(display, "key ctrl+l");
  Xdotool(display, "type --delay 20 '" + (dir / "doll.cnf").string() + "'");
  // The location field may take the first Return for its completion: press it until the
  // set's window is named after the configuration.
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    const std::string focus = FindWindow(display, "Open KiSS Set");
    if (!focus.empty()) Xdotool(display, "windowfocus --sync " + focus);
    Xdotool(display, "key Return");
    opened = WaitFor(kPatience / 3, [&] { return !FindWindow(display, "doll\\.cnf").empty(); });
  }
  ASSERT_TRUE(opened) << "the set did not open";

  // The play area shows colour 0 of the palette file where no cel is; the four pictures
  // composed at their places everywhere else.
  const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / "doll.kcf"));
  ASSERT_FALSE(palette.empty());
  const set_support::Shown composed = doll.Composed();
  std::vector<Color> expected(size_t{40} * 30, palette[0]);
  for (const auto& [place, color] : composed)
    expected[size_t{place.second} * 40 + place.first] = color;

  const fs::path shot = dir / "shot.rgb";
  size_t equal = 0;
  const bool found = WaitFor(kPatience, [&] {
    std::system(("import -display " + display + " -window root -depth 8 rgb:" + shot.string() +
                 " >/dev/null 2>&1")
                    .c_str());
    const Bytes rgb = ReadFile(shot);
    if (rgb.size() != size_t{kScreenWidth} * kScreenHeight * 3) return false;
    const auto at = [&](int x, int y) {
      const size_t i = (size_t{static_cast<size_t>(y)} * kScreenWidth + x) * 3;
      return Color{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    // The play area's top-left corner: where the corners and the centre match, then all.
    for (int y = 0; y + 30 <= kScreenHeight; ++y) {
      for (int x = 0; x + 40 <= kScreenWidth; ++x) {
        if (!(at(x, y) == expected[0]) || !(at(x + 39, y + 29) == expected[40 * 30 - 1]) ||
            !(at(x + 20, y + 15) == expected[15 * 40 + 20])) {
          continue;
        }
        size_t same = 0;
        for (int py = 0; py < 30; ++py) {
          for (int px = 0; px < 40; ++px) same += at(x + px, y + py) == expected[py * 40 + px];
        }
        if (same == expected.size()) {
          equal = same;
          return true;
        }
      }
    }
    return false;
  });
  EXPECT_TRUE(viewer->Running());
  ASSERT_TRUE(found) << "no place on the screen shows the composed doll";
  // The closing note's figure: every pixel of the play area compared.
  std::printf(
      "GnomeKiss shows the doll: %zu of %zu play-area pixels sampled are equal (%zu drawn)\n",
      equal, expected.size(), composed.size());
}

}  // namespace
