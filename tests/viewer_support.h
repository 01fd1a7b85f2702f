// GnomeKiss driven as a real client: an Xvfb display of its own, the viewer started with a
// HOME of its own, sets opened through File > Open with xdotool's real key events, and
// screenshots of the root window through ImageMagick's import.
#pragma once

#include <fcntl.h>
#include <signal.h>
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

namespace viewer_support {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// How long to wait for the server, the viewer and its windows: the tests run beside others,
// and under that load the viewer can take many seconds to open a set. Waits end as soon as
// what they wait for is there.
constexpr double kPatience = 30;

inline bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The first of the viewer's programs that is not installed, or "".
inline std::string MissingProgram() {
  for (const char* program : {"gnomekiss", "Xvfb", "xdotool", "import"}) {
    if (!OnPath(program)) return program;
  }
  return {};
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
inline std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// Polls `ready` every 100 ms for up to `seconds`.
inline bool WaitFor(double seconds, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// The first visible window whose name matches `pattern`, or "".
inline std::string FindWindow(const std::string& display, const std::string& pattern) {
  std::string id = Output("DISPLAY=" + display + " xdotool search --onlyvisible --name '" +
                          pattern + "' 2>/dev/null | head -n 1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

inline void Xdotool(const std::string& display, const std::string& args) {
  std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// GnomeKiss under an Xvfb display of its own, with a HOME of its own: sets are opened through
// its File > Open dialog and the screen taken as RGB bytes. Ends the viewer and the server at
// the end of the scope.
class Viewer {
 public:
  // Starts the server and the viewer; failure() says what did not start.
  explicit Viewer(const fs::path& home) {
    // A display of our own: the first number without a server's lock file.
    int number = 90;
    while (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    display_ = ":" + std::to_string(number);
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
      failure_ = "Xvfb did not start";
      return;
    }
    fs::create_directories(home);
    // Under load the viewer now and then ends or never shows its window: it is started
    // again, at most three times.
    for (int attempt = 0; attempt < 3 && window_.empty(); ++attempt) {
      viewer_ = std::make_unique<Child>(
          std::vector<std::string>{"gnomekiss"},
          std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + home.string()});
      WaitFor(kPatience, [&] {
        return !(window_ = FindWindow(display_, "^GnomeKiss$")).empty() || !viewer_->Running();
      });
    }
    if (window_.empty()) failure_ = "no GnomeKiss window";
  }

  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] bool Running() const { return viewer_ && viewer_->Running(); }

  // Opens the configuration `cnf`, whose window is then named after it: `pattern` matches
  // that name (by default the file's name). False with the reason in failure().
  bool Open(const fs::path& cnf, std::string pattern = "") {
    if (!failure_.empty()) return false;
    if (pattern.empty()) {
      for (const char c : cnf.filename().string()) {
        if (c == '.') pattern += '\\';
        pattern += c;
      }
    }
    // GTK passes over synthetic events sent to a window: real key events to the focus, the
    // viewer's window named after the set it shows, if any.
    const std::string focus = current_.empty() ? "" : FindWindow(display_, current_);
    Xdotool(display_, "windowfocus --sync " + (focus.empty() ? window_ : focus));
    Xdotool(display_, "key ctrl+o");
    std::string dialog;
    if (!WaitFor(kPatience,
                 [&] { return !(dialog = FindWindow(display_, "Open KiSS Set")).empty(); })) {
      failure_ = "no Open dialog";
      return false;
    }
    Xdotool(display_, "windowfocus --sync " + dialog);
    Xdotool(display_, "key ctrl+l");
    Xdotool(display_, "type --delay 20 '" + cnf.string() + "'");
    // The location field may take the first Return for its completion: press it until the
    // dialog is gone, then wait for the set's window, named after the configuration.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string open = FindWindow(display_, "Open KiSS Set");
      if (!open.empty()) Xdotool(display_, "windowfocus --sync " + open);
      Xdotool(display_, "key Return");
      if (!WaitFor(2, [&] { return FindWindow(display_, "Open KiSS Set").empty(); })) continue;
      if (WaitFor(kPatience, [&] { return !FindWindow(display_, pattern).empty(); })) {
        current_ = pattern;
        return true;
      }
      break;
    }
    failure_ = "the set did not open";
    return false;
  }

  // The root window's pixels, row after row, 3 bytes each; empty when the shot failed.
  [[nodiscard]] testing_support::Bytes Screenshot(const fs::path& file) const {
    std::system(("import -display " + display_ + " -window root -depth 8 rgb:" + file.string() +
                 " >/dev/null 2>&1")
                    .c_str());
    // Read in one call: a byte at a time takes longer than a frame of an animation under
    // the sanitizers.
    testing_support::Bytes rgb(size_t{kScreenWidth} * kScreenHeight * 3);
    FILE* in = std::fopen(file.c_str(), "rb");
    const bool whole = in != nullptr && std::fread(rgb.data(), 1, rgb.size(), in) == rgb.size() &&
                       std::fgetc(in) == EOF;
    if (in != nullptr) std::fclose(in);
    if (!whole) rgb.clear();
    return rgb;
  }

 private:
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> viewer_;
  std::string window_;
  std::string current_;  // the pattern of the set's window, once one is open
  std::string failure_;
};

// The colour at x, y of a screenshot.
inline set_support::Color At(const testing_support::Bytes& rgb, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

}  // namespace viewer_support
