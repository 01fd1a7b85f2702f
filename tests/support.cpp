// Helpers shared by the tests: child processes, temporary directories, file bytes.
#include "support.h"

#include "gifcode.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {
namespace {

// Collects bytes until end of file. A read interrupted by a signal is tried again, while any other
// error ends the loop and keeps what had arrived.
std::string ReadAll(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

// Drains the pipe before reaping: a child with more output than the pipe holds would block in its
// write and never exit if it were waited for first. Takes over `read_end` and closes it.
ChildResult Wait(pid_t pid, int read_end) {
  ChildResult result;
  result.out = ReadAll(read_end);
  close(read_end);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// Standard error goes to a temporary file when `capture_err`: read once the child has
// ended, it cannot fill a pipe that nobody reads.
ChildResult Spawn(const std::function<void()>& body, bool capture_err) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  FILE* err = capture_err ? std::tmpfile() : nullptr;
  if (capture_err && err == nullptr) throw std::runtime_error("tmpfile");
  // The child inherits unflushed stdio buffers, so text still pending here would be written a
  // second time, into the captured output, by the child's own flush.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    body();
    std::fflush(stdout);
    // Skips the exit handlers and static destructors inherited from the test process, which is why
    // stdout is flushed by hand just before.
    _exit(0);
  }
  // While the parent holds a write end, the pipe never reports end of file and ReadAll would not
  // return.
  close(fds[1]);
  ChildResult result = Wait(pid, fds[0]);
  if (err != nullptr) {
    // The duplicated descriptor shares its file offset with the child, which left it at the end of
    // what it wrote.
    std::rewind(err);
    result.err = ReadAll(fileno(err));
    std::fclose(err);
  }
  return result;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
  return Spawn(body, false);
}

ChildResult RunZoraven(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::function<void()>& before_exec) {
  return Spawn(
      [&] {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (before_exec) before_exec();
        std::string program = ZORAVEN_EXE;
        // execv wants mutable char pointers; `copies` is complete before they are taken, so none
        // is left dangling by a reallocation.
        std::vector<std::string> copies = args;
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails, giving the same status 127 as a failed chdir.
        _exit(127);
      },
      true);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zoraven-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restores the owner's rights on the top directory in case a test took them away; the error_code
  // overloads report failures without throwing from the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> ListDir(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

// The caller owns the stream and must close it, which also deletes the file.
FILE* MemoryStream(const Bytes& bytes) {
  // tmpfile rather than fmemopen: a zero-length buffer and end-of-file behave as on disk.
  FILE* fp = std::tmpfile();
  if (fp == nullptr) throw std::runtime_error("tmpfile");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::rewind(fp);
  return fp;
}

// Turns the column-first `pixels[x][y]` into rows laid end to end in data order, with `row_`
// finding each image row in that block. With width 4 and `order[1]` being 4, stored pixel 6 comes
// from `pixels[2][4]`, and `row_[4]` points at offset 4. Pixels from `stored` on stay 0.
MatrixRows::MatrixRows(const gifimgtype* image, uint32_t stored) {
  const size_t width = image->width;
  const size_t pixels = width * image->height;
  rows_.width = image->width;
  rows_.height = image->height;
  rows_.interlace = image->interlace;
  rows_.stored = static_cast<uint32_t>(std::min<size_t>(stored, pixels));
  std::vector<uint16_t> order(image->height);
  GIFDataRowOrder(image->height, image->interlace, order.data());
  block_.assign(pixels + 1, 0);
  row_.assign(image->height, nullptr);
  for (size_t k = 0; k < image->height; ++k) row_[order[k]] = block_.data() + k * width;
  for (size_t k = 0; k < rows_.stored; ++k) block_[k] = image->pixels[k % width][order[k / width]];
  // `rows_` borrows from this object's vectors, so its pointers last no longer than they do; empty
  // dimensions give null.
  rows_.block = pixels > 0 ? block_.data() : nullptr;
  rows_.row = image->height > 0 ? row_.data() : nullptr;
}

}  // namespace testing_support
