// Output files that appear complete or not at all: written to a temporary file beside the
// target (the file a link points to), unnamed where the filesystem offers it, and given the
// target's name once flushed and closed; interrupting signals remove a named temporary.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "holders.h"
#include "names.h"

namespace zoraven {
namespace {

constexpr const char* kTemporarySuffix = ".XXXXXX";
constexpr size_t kTemporarySuffixLength = 7;
constexpr size_t kMaxComponent = NAME_MAX;
constexpr int kMaxLinks = 40;  // the kernel's own limit on links in one lookup
constexpr size_t kMaxLinkText = PATH_MAX;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNameTries = 100;

bool unnamed_allowed = true;

// The named temporary that exists now, for the signal handler: set and cleared only while
// the signals are held, so the handler never sees half a name.
char pending_name[PATH_MAX];
volatile sig_atomic_t pending = 0;

// Removes the pending temporary, then ends the process as the signal would have.
void RemovePendingAndRaise(int sig) {
  if (pending != 0) unlink(pending_name);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns and the signal is unblocked
}

// Holds back the interrupting signals for the length of the scope.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Called with the signals held.
void SetPending(const std::string& path) {
  if (path.size() >= sizeof pending_name) return;
  std::memcpy(pending_name, path.c_str(), path.size() + 1);
  pending = 1;
}

// A name beside `pattern`'s directory, its last six characters made from `seed`.
std::string NameFrom(std::string pattern, unsigned long seed) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
    pattern[i] = kLetters[seed % (sizeof kLetters - 1)];
    seed /= sizeof kLetters - 1;
  }
  return pattern;
}

// The file being written: unnamed where the filesystem offers it (nothing to remove,
// whatever ends the process), else named beside the target and removed at the end of the
// scope unless it was given the target's name.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (link_fd_ >= 0) close(link_fd_);
    if (path_.empty()) return;
    const SignalsHeld held;
    unlink(path_.c_str());
    pending = 0;
  }

  // Makes the temporary in the directory of `pattern`; the descriptor to write, or -1.
  int Make(const std::string& pattern) {
    if (unnamed_allowed) {
      const std::string directory = DirectoryOf(pattern);
      const int fd =
          open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      // It is named later through its entry in /proc; a descriptor kept for that.
      if (fd >= 0) {
        link_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (link_fd_ >= 0 && access(ProcName().c_str(), F_OK) == 0) return fd;
        if (link_fd_ >= 0) close(link_fd_);
        link_fd_ = -1;
        close(fd);
      }
    }
    const SignalsHeld held;
    std::string path = pattern;
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    path_ = std::move(path);
    SetPending(path_);
    return fd;
  }

  // Gives the complete file the name `target`: over an existing file when `replace`, else
  // only where no file has that name (kExists otherwise).
  Written Publish(const std::string& target, const std::string& pattern, bool replace) {
    const SignalsHeld held;
    if (link_fd_ >= 0) return PublishUnnamed(target, pattern, replace);
    if (replace) {
      if (std::rename(path_.c_str(), target.c_str()) != 0) return Written::kFailed;
    } else if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
               0) {
      if (errno == EEXIST) return Written::kExists;
      if (errno != EINVAL && errno != ENOSYS) return Written::kFailed;
      // Where the filesystem cannot rename without replacing, a link refuses an existing name.
      if (link(path_.c_str(), target.c_str()) != 0) {
        return errno == EEXIST ? Written::kExists : Written::kFailed;
      }
      unlink(path_.c_str());
    }
    path_.clear();
    pending = 0;
    return Written::kDone;
  }

 private:
  [[nodiscard]] std::string ProcName() const { return "/proc/self/fd/" + std::to_string(link_fd_); }

  // Called with the signals held: a name taken in between is never left behind.
  Written PublishUnnamed(const std::string& target, const std::string& pattern, bool replace) {
    const std::string from = ProcName();
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return Written::kDone;
    }
    if (errno != EEXIST) return Written::kFailed;
    if (!replace) return Written::kExists;
    // Over an old file: a name of its own first, then renamed over the old one, so that the
    // target always holds the old file or the complete new one.
    const auto seed =
        static_cast<unsigned long>(getpid()) * 7919UL + static_cast<unsigned long>(link_fd_);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      const std::string name =
          NameFrom(pattern, seed * 104729UL + static_cast<unsigned long>(attempt));
      if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) continue;
        return Written::kFailed;
      }
      if (std::rename(name.c_str(), target.c_str()) == 0) return Written::kDone;
      unlink(name.c_str());
      return Written::kFailed;
    }
    return Written::kFailed;
  }

  std::string path_;  // the named temporary; empty when unnamed or once published
  int link_fd_ = -1;  // the unnamed temporary's own descriptor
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

void AllowUnnamedTemporaries(bool allow) {
  unnamed_allowed = allow;
}

void InstallCleanupHandlers() {
  for (int sig : kCleanupSignals) {
    struct sigaction action {};
    // A signal ignored when the run began stays ignored.
    if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = RemovePendingAndRaise;
    sigemptyset(&action.sa_mask);
    for (int held : kCleanupSignals) sigaddset(&action.sa_mask, held);
    sigaction(sig, &action, nullptr);
  }
}

namespace {

Written WriteTarget(const std::string& name, const std::function<bool(FILE*)>& write,
                    StreamOpener open, bool replace) {
  std::string target = name;
  struct stat existing;
  if (!replace) {
    if (lstat(target.c_str(), &existing) == 0) return Written::kExists;
  } else if (!FollowLinks(target)) {
    return Written::kFailed;
  }
  const bool exists = replace && stat(target.c_str(), &existing) == 0;
  const auto in_place = [&] {
    return WriteInPlace(target, write, open) ? Written::kDone : Written::kFailed;
  };
  if (exists && !S_ISREG(existing.st_mode)) return in_place();
  const std::string pattern = TemporaryPattern(target);
  TemporaryFile temporary;
  const int fd = temporary.Make(pattern);
  if (fd < 0) return exists ? in_place() : Written::kFailed;
  if (fchmod(fd, TargetMode(target)) != 0) {
    close(fd);
    return Written::kFailed;
  }
  File out(open(fd));
  if (!out) {
    close(fd);
    return Written::kFailed;
  }
  const bool filled = write(out.get());
  if (!Finish(std::move(out)) || !filled) return Written::kFailed;
  return temporary.Publish(target, pattern, replace);
}

}  // namespace

bool WriteOutputFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open) {
  return WriteTarget(name, write, open, true) == Written::kDone;
}

Written WriteNewFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open) {
  return WriteTarget(name, write, open, false);
}

}  // namespace zoraven
