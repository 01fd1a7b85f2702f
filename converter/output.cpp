// Output files that appear complete or not at all: written to a temporary file in the
// target's directory and renamed over the target once flushed and closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "zoraven.h"

namespace zoraven {
namespace {

constexpr const char* kTemporarySuffix = ".XXXXXX";
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

struct FileCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Removes the temporary file at the end of the scope unless it was renamed.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool RenameTo(const std::string& name) {
    if (std::rename(path_.c_str(), name.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
};

// What opening with mode "wb" would give: a file that exists keeps its permissions, a new
// one gets those that the umask leaves.
mode_t TargetMode(const std::string& name) {
  struct stat existing;
  if (stat(name.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & kPermissionBits;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

// Flushes and closes; false when any write, the flush or the close failed.
bool Finish(File out) {
  const bool written = std::fflush(out.get()) == 0 && std::ferror(out.get()) == 0;
  const bool closed = std::fclose(out.release()) == 0;
  return written && closed;
}

}  // namespace

FILE* OpenWriteStream(int fd) {
  return fdopen(fd, "wb");
}

bool WriteOutputFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open) {
  std::string path = name + kTemporarySuffix;
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  TemporaryFile temporary(path);
  if (fchmod(fd, TargetMode(name)) != 0) {
    close(fd);
    return false;
  }
  File out(open(fd));
  if (!out) {
    close(fd);
    return false;
  }
  const bool filled = write(out.get());
  if (!Finish(std::move(out)) || !filled) return false;
  return temporary.RenameTo(name);
}

}  // namespace zoraven
