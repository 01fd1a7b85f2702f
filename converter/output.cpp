// Output files that appear complete or not at all: written to a temporary file beside the
// target (the file a link points to) and renamed over it once flushed and closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "holders.h"
#include "zoraven.h"

namespace zoraven {
namespace {

constexpr const char* kTemporarySuffix = ".XXXXXX";
constexpr size_t kTemporarySuffixLength = 7;
constexpr size_t kMaxComponent = NAME_MAX;
constexpr int kMaxLinks = 40;  // the kernel's own limit on links in one lookup
constexpr size_t kMaxLinkText = PATH_MAX;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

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

// Everything up to and including the last "/", or nothing.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The text of the symbolic link `path`; false when it cannot be read.
bool ReadLink(const std::string& path, std::string& text) {
  for (size_t size = 256; size <= kMaxLinkText; size *= 2) {
    text.resize(size);
    const ssize_t length = readlink(path.c_str(), text.data(), size);
    if (length < 0) return false;
    if (static_cast<size_t>(length) < size) {
      text.resize(static_cast<size_t>(length));
      return !text.empty();
    }
  }
  return false;
}

// The kernel declines to follow a link in a sticky directory that anyone may write to unless
// the link belongs to the follower or to the directory's owner; so does this resolution.
bool MayFollow(const std::string& link, const struct stat& st) {
  const std::string directory = DirectoryOf(link);
  struct stat parent;
  if (stat(directory.empty() ? "." : directory.c_str(), &parent) != 0) return false;
  const bool shared = (parent.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || st.st_uid == geteuid() || st.st_uid == parent.st_uid;
}

// Follows `path` through symbolic links to the name that an open for writing would reach, so
// that the file a link points to is replaced and the link stays. False when a link cannot be
// read or followed, or there are too many of them.
bool FollowLinks(std::string& path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string text;
    if (!MayFollow(path, st) || !ReadLink(path, text)) return false;
    // A relative link counts from the directory that holds it.
    if (text[0] == '/') {
      path = std::move(text);
    } else {
      path = DirectoryOf(path).append(text);
    }
  }
  return false;
}

// The temporary's name pattern beside `target`, its last component cut so that the suffix
// still fits a file name of the greatest length.
std::string TemporaryPattern(const std::string& target) {
  const std::string directory = DirectoryOf(target);
  std::string component = target.substr(directory.size());
  if (component.size() + kTemporarySuffixLength > kMaxComponent) {
    component.resize(kMaxComponent - kTemporarySuffixLength);
  }
  return directory + component + kTemporarySuffix;
}

// Writes the existing `target` in place, as a plain overwrite does: emptied, filled, flushed
// and checked. Used where no temporary can be made beside it, and for a target that is no
// regular file (renaming over a device or a pipe would replace it rather than write to it).
bool WriteInPlace(const std::string& target, const std::function<bool(FILE*)>& write,
                  StreamOpener open) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  File out(open(fd));
  if (!out) {
    close(fd);
    return false;
  }
  const bool filled = write(out.get());
  return Finish(std::move(out)) && filled;
}

}  // namespace

FILE* OpenWriteStream(int fd) {
  return fdopen(fd, "wb");
}

bool WriteOutputFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open) {
  std::string target = name;
  if (!FollowLinks(target)) return false;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(target, write, open);
  std::string path = TemporaryPattern(target);
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return exists && WriteInPlace(target, write, open);
  TemporaryFile temporary(path);
  if (fchmod(fd, TargetMode(target)) != 0) {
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
  return temporary.RenameTo(target);
}

}  // namespace zoraven
