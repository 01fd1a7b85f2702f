// The console: the progress line, the warnings and the status that a failed write of
// standard output turns into 1.
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zoraven {
namespace {

int console_error = 0;  // errno of the first console write that failed

}  // namespace

void FlushConsole() {
  if (std::fflush(stdout) != 0 && console_error == 0) console_error = errno;
}

void Progress(const std::string& name) {
  std::printf("%s... ", name.c_str());
  FlushConsole();
}

void Warn(const std::string& text) {
  FlushConsole();
  std::fprintf(stderr, "zoraven: %s\n", text.c_str());
}

int ConsoleStatus(int status) {
  FlushConsole();
  if (console_error == 0 && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "zoraven: standard output: %s\n",
               std::strerror(console_error != 0 ? console_error : EIO));
  return kStatusFailed;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace zoraven
