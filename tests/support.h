// Helpers shared by the tests: child processes, temporary directories, file bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agif.h"

namespace testing_support {

// True in a build with the address sanitizer, where memory and address-space figures mean
// nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using Bytes = std::vector<uint8_t>;

// Bytes followed by more bytes: streams are written as sums of their blocks.
inline Bytes operator+(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// One colour table entry as it stands in a stream.
struct Rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// The bytes of a colour table of `entries` entries, entry n being colour(n).
inline Bytes ColourTable(int entries, const std::function<Rgb(int)>& colour) {
  Bytes bytes;
  for (int n = 0; n < entries; ++n) {
    const Rgb rgb = colour(n);
    bytes.insert(bytes.end(), {rgb.red, rgb.green, rgb.blue});
  }
  return bytes;
}

// The converter's usage text, with which --help begins.
inline const std::string kUsageText =
    "ZORAVEN <GIF filename> [KCF filename] [/t]\n"
    "\tCEL will have same base name as GIF\n"
    "\tKCF will default to same base name as GIF\n"
    "\t/t - Don't Trim. By default, ZORAVEN removes empty space around\n"
    "\t     the image and sets the offset to zero. This option removes\n"
    "\t     the excess space but sets the offset to match the removed space\n";

// What a mistake on the command line prints: the usage text and a line pointing to --help.
inline const std::string kUsage = kUsageText + "Try 'zoraven --help' for every option.\n";

// What a child process printed and how it ended.
struct ChildResult {
  int status = -1;       // exit status, or -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string out;       // standard output
  std::string err;       // standard error, when it was captured
  long max_rss_kib = 0;  // peak resident set size; a forked child's includes its parent's
};

// Runs `body` in a forked child; the child exits 0 when body returns. Its standard error
// stays the caller's.
ChildResult RunInChild(const std::function<void()>& body);

// Runs the built zoraven with `args` in directory `cwd`, capturing standard error too.
// `before_exec`, when given, runs in the child just before the command starts (to set a
// resource limit, say).
ChildResult RunZoraven(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::function<void()>& before_exec = {});

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
// Names of the entries of a directory, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& path);

// A read-only stream over a copy of `bytes` (closed by the caller with fclose).
FILE* MemoryStream(const Bytes& bytes);

// The pixels of a matrix image as ReadImageRows gives them: rows in the data's order (the
// image's interlace flag), the first `stored` of them in that order kept and the rest 0.
class MatrixRows {
 public:
  explicit MatrixRows(const gifimgtype* image, uint32_t stored = UINT32_MAX);
  MatrixRows(const MatrixRows&) = delete;
  MatrixRows& operator=(const MatrixRows&) = delete;
  gifrowstype& get() { return rows_; }

 private:
  std::vector<uint8_t> block_;
  std::vector<uint8_t*> row_;
  gifrowstype rows_{};
};

}  // namespace testing_support
