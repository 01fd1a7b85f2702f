// GnomeKiss, a KiSS viewer, as a real client of --set: under Xvfb it opens a set's
// configuration through its File > Open dialog (driven with xdotool), and every pixel of the
// play area in a screenshot (ImageMagick's import) is held to the pictures composed at their
// places, within a bound: the doll exactly, a set of several palette files exactly, and a
// soft-edged drawing reduced into palette cels. Skipped without gnomekiss, Xvfb, xdotool and
// import, or without PNG input or colour reduction where the set needs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

bool ViewerTools() {
  for (const char* program : {"gnomekiss", "Xvfb", "xdotool", "import"}) {
    if (!OnPath(program)) return false;
  }
  return true;
}

// GnomeKiss under an Xvfb display of its own, with the set `cnf` opened through its File >
// Open dialog. `why` says what went wrong when `opened` stays false.
class Viewer {
 public:
  Viewer(const fs::path& dir, const fs::path& cnf) : dir_(dir) {
    fs::create_directories(dir / "home");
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
    if (!WaitFor(kPatience, [&] {
          return std::system(("DISPLAY=" + display_ + " xdotool getmouselocation >/dev/null 2>&1")
                                 .c_str()) == 0;
        })) {
      why = "Xvfb did not start";
      return;
    }
    // Under load the viewer now and then ends or never shows its window: it is started
    // again, at most three times.
    std::string window;
    for (int attempt = 0; attempt < 3 && window.empty(); ++attempt) {
      viewer_ = std::make_unique<Child>(
          std::vector<std::string>{"gnomekiss"},
          std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + (dir / "home").string()});
      WaitFor(kPatience, [&] {
        return !(window = FindWindow(display_, "^GnomeKiss$")).empty() || !viewer_->Running();
      });
    }
    if (window.empty()) {
      why = "no GnomeKiss window";
      return;
    }
    // GTK passes over synthetic events sent to a window: real key events to the focus.
    Xdotool(display_, "windowfocus --sync " + window);
    Xdotool(display_, "key ctrl+o");
    std::string dialog;
    if (!WaitFor(kPatience,
                 [&] { return !(dialog = FindWindow(display_, "Open KiSS Set")).empty(); })) {
      why = "no Open dialog";
      return;
    }
    Xdotool(display_, "windowfocus --sync " + dialog);
    Xdotool(display_, "key ctrl+l");
    Xdotool(display_, "type --delay 20 '" + cnf.string() + "'");
    // The location field may take the first Return for its completion: press it until the
    // set's window is named after the configuration.
    std::string title = cnf.filename().string();
    for (size_t at = title.find('.'); at != std::string::npos; at = title.find('.', at + 2)) {
      title.insert(at, "\\");
    }
    for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
      const std::string focus = FindWindow(display_, "Open KiSS Set");
      if (!focus.empty()) Xdotool(display_, "windowfocus --sync " + focus);
      Xdotool(display_, "key Return");
      opened = WaitFor(kPatience / 3, [&] { return !FindWindow(display_, title).empty(); });
    }
    if (!opened) why = "the set did not open";
  }

  [[nodiscard]] bool Running() const { return viewer_ && viewer_->Running(); }

  // The root window, 3 bytes a pixel; empty when the screenshot failed.
  [[nodiscard]] Bytes Shot() const {
    const fs::path shot = dir_ / "shot.rgb";
    std::system(("import -display " + display_ + " -window root -depth 8 rgb:" + shot.string() +
                 " >/dev/null 2>&1")
                    .c_str());
    Bytes rgb = ReadFile(shot);
    if (rgb.size() != size_t{kScreenWidth} * kScreenHeight * 3) rgb.clear();
    return rgb;
  }

  bool opened = false;
  std::string why;

 private:
  fs::path dir_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> viewer_;
};

int Off(const Color& a, const Color& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Where on the screen the play area of `width` x `height` shows `expected` (row after row),
// every pixel within `bound` of it (summed over red, green and blue): `within` gets the
// pixels within bound there. The top-left corner must match exactly, so it is taken where
// no cel is; a few known pixels are tried before all.
bool FindPlayArea(const Viewer& viewer, const std::vector<Color>& expected, int width, int height,
                  int bound, size_t& within) {
  return WaitFor(kPatience, [&] {
    const Bytes rgb = viewer.Shot();
    if (rgb.empty()) return false;
    const auto at = [&](int x, int y) {
      const size_t i = (size_t{static_cast<size_t>(y)} * kScreenWidth + x) * 3;
      return Color{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    const auto want = [&](int x, int y) {
      return expected[size_t{static_cast<size_t>(y)} * width + x];
    };
    for (int y = 0; y + height <= kScreenHeight; ++y) {
      for (int x = 0; x + width <= kScreenWidth; ++x) {
        if (!(at(x, y) == expected[0]) ||
            Off(at(x + width - 1, y + height - 1), want(width - 1, height - 1)) > bound ||
            Off(at(x + width / 2, y + height / 2), want(width / 2, height / 2)) > bound) {
          continue;
        }
        size_t same = 0;
        for (int py = 0; py < height; ++py) {
          for (int px = 0; px < width; ++px) same += Off(at(x + px, y + py), want(px, py)) <= bound;
        }
        if (same == expected.size()) {
          within = same;
          return true;
        }
      }
    }
    return false;
  });
}

TEST(GnomeKiss, ShowsTheDollSetAsThePicturesComposed) {
#if !defined(ZORAVEN_HAVE_SPNG)
  GTEST_SKIP() << "built without PNG input; the doll holds two PNGs";
#endif
  if (!ViewerTools()) GTEST_SKIP() << "gnomekiss, Xvfb, xdotool or import is not installed";
  TempDir dir;
  const set_support::Doll doll;
  ASSERT_TRUE(doll.Write(dir.path()));
  const auto run = RunZoraven({"--set", "doll", "body", "shirt", "skirt.png", "hat"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const Viewer viewer(dir.path(), dir / "doll.cnf");
  ASSERT_TRUE(viewer.opened) << viewer.why;

  // The play area shows colour 0 of the palette file where no cel is; the four pictures
  // composed at their places everywhere else.
  const std::vector<Color> palette = set_support::ReadKissPalette(ReadFile(dir / "doll.kcf"));
  ASSERT_FALSE(palette.empty());
  const set_support::Shown composed = doll.Composed();
  std::vector<Color> expected(size_t{40} * 30, palette[0]);
  for (const auto& [place, color] : composed)
    expected[size_t{place.second} * 40 + place.first] = color;
  size_t equal = 0;
  const bool found = FindPlayArea(viewer, expected, 40, 30, 0, equal);
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the composed doll";
  // The closing note's figure: every pixel of the play area compared.
  std::printf(
      "GnomeKiss shows the doll: %zu of %zu play-area pixels sampled are equal (%zu drawn)\n",
      equal, expected.size(), composed.size());
}

// Two GIFs of 200 colours each, side by side on a 32 x 16 screen, over a third that shares
// the first one's: two palette files, every cel exact.
TEST(GnomeKiss, ShowsASetOfSeveralPaletteFilesExactly) {
  if (!ViewerTools()) GTEST_SKIP() << "gnomekiss, Xvfb, xdotool or import is not installed";
  TempDir dir;
  std::vector<Color> expected(size_t{32} * 16, set_support::kWhite);
  const auto many = [](int count, uint8_t blue, uint16_t x) {
    set_support::Layer layer{x, 0, 16, 16, {set_support::kBlack}, 0, nullptr};
    for (int n = 1; n < 256; ++n) {
      layer.colors.push_back({static_cast<uint8_t>(n), static_cast<uint8_t>(n / 3), blue});
    }
    layer.index = [count](uint32_t px, uint32_t py) {
      const uint32_t n = py * 16 + px + 1;
      return static_cast<uint8_t>(n <= static_cast<uint32_t>(count) ? n : 0);
    };
    return layer;
  };
  const std::vector<set_support::Layer> pictures = {many(200, 1, 0), many(200, 2, 16),
                                                    many(50, 1, 0)};
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".gif";
    ASSERT_TRUE(set_support::WriteGif(dir / name, 32, 16, {pictures[i]}));
  }
  set_support::Shown shown;
  set_support::PaintGif(shown, pictures);
  for (const auto& [place, color] : shown)
    expected[size_t{place.second} * 32 + place.first] = color;
  const auto run = RunZoraven({"--set", "multi", "a", "b", "c"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(fs::exists(dir / "multi-2.kcf"));
  // The top-left corner is the first colour of a and c, which the play area is found by.
  const Viewer viewer(dir.path(), dir / "multi.cnf");
  ASSERT_TRUE(viewer.opened) << viewer.why;
  size_t equal = 0;
  const bool found = FindPlayArea(viewer, expected, 32, 16, 0, equal);
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the two palette files' cels exactly";
  std::printf("GnomeKiss shows the set of two palette files: %zu of %zu pixels within 0\n", equal,
              expected.size());
}

#if defined(ZORAVEN_HAVE_SPNG) && defined(ZORAVEN_HAVE_LIQ)
// A soft-edged drawing in true colour: a disc of a radial blend, its edge anti-aliased into
// alpha, on a clear ground. Each pixel's colour and its alpha, 4 bytes.
std::vector<uint8_t> SoftDisc(int width, int height) {
  std::vector<uint8_t> rgba;
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  const double radius = std::min(width, height) / 2.0 - 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Coverage of the pixel by the disc, from 4 x 4 samples.
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x + (sx + 0.5) / 4 - cx;
          const double dy = y + (sy + 0.5) / 4 - cy;
          inside += dx * dx + dy * dy <= radius * radius;
        }
      }
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
      rgba.push_back(static_cast<uint8_t>(40 + 200 * std::min(1.0, d)));
      rgba.push_back(static_cast<uint8_t>(200 - 150 * std::min(1.0, d)));
      rgba.push_back(static_cast<uint8_t>(60 + (x * 3) % 120));
      rgba.push_back(static_cast<uint8_t>(inside * 255 / 16));
    }
  }
  return rgba;
}

// The drawing reduced into palette cels: each pixel of alpha 128 and above within 48 of its
// colour, the others the play area's white.
TEST(GnomeKiss, ShowsASoftDrawingAsReducedPaletteCels) {
  if (!ViewerTools()) GTEST_SKIP() << "gnomekiss, Xvfb, xdotool or import is not installed";
  TempDir dir;
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  const std::vector<uint8_t> rgba = SoftDisc(kWidth, kHeight);
  ASSERT_TRUE(set_support::WritePng(dir / "disc.png", kWidth, kHeight, {}, {}, rgba));
  const auto run = RunZoraven({"--set", "soft", "disc.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("disc.png: "), std::string::npos);
  EXPECT_NE(run.err.find("colours reduced to the "), std::string::npos) << run.err;
  std::vector<Color> expected;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    expected.push_back(rgba[i + 3] >= 128 ? Color{rgba[i], rgba[i + 1], rgba[i + 2]}
                                          : set_support::kWhite);
  }
  const Viewer viewer(dir.path(), dir / "soft.cnf");
  ASSERT_TRUE(viewer.opened) << viewer.why;
  size_t within = 0;
  const bool found = FindPlayArea(viewer, expected, kWidth, kHeight, 48, within);
  EXPECT_TRUE(viewer.Running());
  ASSERT_TRUE(found) << "no place on the screen shows the drawing within 48 of each pixel";
  std::printf("GnomeKiss shows the reduced drawing: %zu of %zu pixels within 48\n", within,
              expected.size());
}
#endif

}  // namespace
