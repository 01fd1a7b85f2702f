// Output files that appear complete or not at all: written to a temporary file beside the
// target (the file a link points to), unnamed where the filesystem offers it, and given the
// target's name once flushed and closed, alone or in a burst with the other outputs of a
// batch; interrupting signals and an exit remove the named temporaries.
#include "output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holders.h"
#include "names.h"

namespace zoraven {
namespace {

// A temporary that may outlive the run says whose it is: ".NAME.zoraven-XXXXXX" beside NAME.
constexpr const char* kTemporaryPrefix = ".";
constexpr const char* kTemporarySuffix = ".zoraven-XXXXXX";
constexpr size_t kTemporaryExtra = 16;  // the prefix and the suffix
constexpr size_t kRandomLetters = 6;
constexpr size_t kMaxComponent = NAME_MAX;
constexpr int kMaxLinks = 40;  // the kernel's own limit on links in one lookup
constexpr size_t kMaxLinkText = PATH_MAX;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNameTries = 100;

bool unnamed_allowed = true;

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

// Gives `name`'s last six characters from `seed`, in place (nothing is allocated, so it may
// run inside the burst).
void Reseed(std::string& name, unsigned long seed) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = name.size() - kRandomLetters; i < name.size(); ++i) {
    name[i] = kLetters[seed % (sizeof kLetters - 1)];
    seed /= sizeof kLetters - 1;
  }
}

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
bool FollowLinks(std::string& path, bool& linked) {
  linked = false;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string text;
    if (!MayFollow(path, st) || !ReadLink(path, text)) return false;
    linked = true;
    // A relative link counts from the directory that holds it.
    if (text[0] == '/') {
      path = std::move(text);
    } else {
      path = DirectoryOf(path).append(text);
    }
  }
  return false;
}

// The temporary's name pattern beside `target`, its last component cut so that the prefix
// and suffix still fit a file name of the greatest length.
std::string TemporaryPattern(const std::string& target) {
  const std::string directory = DirectoryOf(target);
  std::string component = target.substr(directory.size());
  if (component.size() + kTemporaryExtra > kMaxComponent) {
    component.resize(kMaxComponent - kTemporaryExtra);
  }
  return directory + kTemporaryPrefix + component + kTemporarySuffix;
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

bool OutOfDescriptors() {
  return errno == EMFILE || errno == ENFILE;
}

bool CannotExchange() {
  return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
}

}  // namespace

// How far an output has gone in the burst: what undoing it takes.
enum class Step : uint8_t {
  kWaiting,
  kCreated,   // it took a name that was free: undone by removing it
  kSwapped,   // exchanged with the old file, which its temporary's name now holds
  kSetAside,  // renamed over the old file, which a link of its own keeps
  kReplaced,  // renamed over the old file, which is gone (the last step, or no other way)
  kKept,      // a file took the name first and stays
};

struct Output {
  std::string target;
  std::string temporary;  // its name: where it is written when named, else the name it
                          // takes for a moment before it is renamed over the target
  std::string aside;      // a link to the old file where the filesystem cannot exchange
  std::string proc;       // /proc/self/fd/N, through which an unnamed one is named
  int fd = -1;            // the unnamed temporary, or a named one until it is flushed
  bool unnamed = false;
  bool replace = false;
  bool existed = false;
  bool failed = false;       // could not be flushed or named before the burst
  bool named = false;        // `temporary` names a file now (read by the signal handler)
  bool aside_named = false;  // so does `aside`
  Step step = Step::kWaiting;
};

// A batch's outputs, and the batches alive, for the signal handler and the exit hook. Both
// are changed only while the signals are held, so the handler never sees them half made.
struct OutputBatch::State {
  OutputSeams seams;
  bool sync = false;
  std::vector<std::unique_ptr<Output>> outputs;
  size_t kept_descriptors = 0;
  size_t descriptor_budget = 0;
  // One descriptor of the first temporary on each filesystem, kept from before it was
  // written: its flush tells of every write on that filesystem that the disk refused since.
  struct Anchor {
    dev_t device;
    int fd;
    size_t first;  // the first output on it
  };
  std::vector<Anchor> anchors;
  size_t retired_up_to = 0;
  State* next = nullptr;
  State* previous = nullptr;

  void RemoveNamed() {
    for (const std::unique_ptr<Output>& output : outputs) {
      if (output->named) unlink(output->temporary.c_str());
      if (output->aside_named) unlink(output->aside.c_str());
    }
  }
  void Forget() {
    for (const std::unique_ptr<Output>& output : outputs) {
      output->named = false;
      output->aside_named = false;
    }
  }
  bool MakeTemporary(Output& output, int& fd);
  bool Retire(Output& output);
  void AnchorFilesystem(int fd, size_t index);
  size_t FlushFilesystems();
  void RetireOldest();
  void Undo(size_t done);
};

namespace {

OutputBatch::State* alive = nullptr;

// Removes every named temporary; for the signal handler and the exit hook.
void RemoveNamedTemporaries() {
  for (OutputBatch::State* state = alive; state != nullptr; state = state->next) {
    state->RemoveNamed();
  }
}

// Removes the named temporaries, then ends the process as the signal would have.
void RemoveNamedAndRaise(int sig) {
  RemoveNamedTemporaries();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns and the signal is unblocked
}

// The descriptors a batch keeps for its unnamed temporaries: what the process may hold open,
// raised to the hard limit, but for a reserve that its other files (a picture, a directory)
// still open in. Each temporary past them is named before the burst.
size_t DescriptorBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 16;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  constexpr rlim_t kReserve = 256;
  const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20
                        : limit.rlim_cur > 2 * kReserve ? limit.rlim_cur - kReserve
                                                        : limit.rlim_cur / 2;
  return static_cast<size_t>(std::max<rlim_t>(usable, 16));
}

// Links the unnamed temporary of `output` to its dot-name, drawing another while the name is
// taken. True once it is named there.
bool NameUnnamed(Output& output) {
  const auto seed = static_cast<unsigned long>(getpid()) * 104729UL;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (linkat(AT_FDCWD, output.proc.c_str(), AT_FDCWD, output.temporary.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      output.named = true;
      return true;
    }
    if (errno != EEXIST) return false;
    Reseed(output.temporary, seed + static_cast<unsigned long>(attempt));
  }
  return false;
}

}  // namespace

// Makes the temporary, unnamed where the filesystem offers it (nothing to remove, whatever
// ends the process), else named beside the target; `fd` is the descriptor to write.
bool OutputBatch::State::MakeTemporary(Output& output, int& fd) {
  const std::string pattern = TemporaryPattern(output.target);
  const auto seed = static_cast<unsigned long>(getpid()) * 7919UL + outputs.size();
  if (kept_descriptors >= descriptor_budget) RetireOldest();
  if (unnamed_allowed) {
    const std::string directory = DirectoryOf(output.target);
    const char* where = directory.empty() ? "." : directory.c_str();
    fd = open(where, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && OutOfDescriptors()) {
      RetireOldest();
      fd = open(where, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    // It is named later through its entry in /proc; a descriptor kept for that.
    if (fd >= 0) {
      const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      output.proc = "/proc/self/fd/" + std::to_string(kept);
      if (kept >= 0 && access(output.proc.c_str(), F_OK) == 0) {
        output.fd = kept;
        output.unnamed = true;
        output.temporary = pattern;
        Reseed(output.temporary, seed);
        ++kept_descriptors;
        return true;
      }
      if (kept >= 0) close(kept);
      close(fd);
    }
  }
  std::string path = pattern;
  const SignalsHeld held;
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0 && OutOfDescriptors()) {
    RetireOldest();
    fd = mkostemp(path.data(), O_CLOEXEC);
  }
  if (fd < 0) return false;
  output.temporary = std::move(path);
  output.named = true;
  if (sync) {
    // Kept for the flush to the disk before the burst.
    output.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (output.fd >= 0) ++kept_descriptors;
  }
  return true;
}

// Keeps a descriptor of the temporary `fd` of output `index` when it is the first on its
// filesystem.
void OutputBatch::State::AnchorFilesystem(int fd, size_t index) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return;
  for (const Anchor& anchor : anchors) {
    if (anchor.device == status.st_dev) return;
  }
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept >= 0) anchors.push_back({status.st_dev, kept, index});
}

// Flushes each filesystem that holds the temporaries, once: one commit for all of a set's
// files, where a flush of every file took a commit each and made a large set's time grow
// faster than its files. The index of the first output on a filesystem whose flush failed
// (a write that the disk refused is told there too), else the number of outputs.
size_t OutputBatch::State::FlushFilesystems() {
  for (const Anchor& anchor : anchors) {
    if (syncfs(anchor.fd) != 0) return anchor.first;
  }
  return outputs.size();
}

// Gives up the kept descriptor of a complete temporary, named first when it was unnamed (the
// flush before the burst reaches it through its filesystem). False when it cannot be named.
bool OutputBatch::State::Retire(Output& output) {
  bool ok = true;
  if (output.unnamed) {
    const SignalsHeld held;
    ok = NameUnnamed(output);
    output.unnamed = false;
  }
  close(output.fd);
  output.fd = -1;
  --kept_descriptors;
  return ok;
}

// Frees descriptors for more outputs: the oldest sixteenth of those kept, their temporaries
// named, so that a set just past the limit names few. The outputs before `retired_up_to`
// keep none; the last, whose temporary is being made, is not reached.
void OutputBatch::State::RetireOldest() {
  size_t wanted = std::max<size_t>(kept_descriptors / 16, 1);
  for (; retired_up_to + 1 < outputs.size() && wanted > 0; ++retired_up_to) {
    Output& output = *outputs[retired_up_to];
    if (output.fd < 0) continue;
    if (!Retire(output)) output.failed = true;
    --wanted;
  }
}

namespace {

// Renames the named temporary, which holds the new file, over the existing target. Unless it
// is the last step, the two are exchanged, so that the old file can be put back while a
// later step may still fail.
bool SwapIn(Output& output, bool last) {
  const char* temporary = output.temporary.c_str();
  const char* target = output.target.c_str();
  if (!last) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
      output.step = Step::kSwapped;  // the temporary's name now holds the old file
      return true;
    }
    if (errno == ENOENT) {
      // The old file went meanwhile.
      if (std::rename(temporary, target) != 0) return false;
      output.named = false;
      output.step = Step::kCreated;
      return true;
    }
    if (!CannotExchange()) return false;
    // A filesystem that cannot exchange: a link keeps the old file.
    output.aside_named = link(target, output.aside.c_str()) == 0;
  }
  if (std::rename(temporary, target) != 0) {
    if (output.aside_named) unlink(output.aside.c_str());
    output.aside_named = false;
    return false;
  }
  output.named = false;
  output.step = output.aside_named ? Step::kSetAside : Step::kReplaced;
  return true;
}

// One step of the burst. Over an old file, an unnamed temporary takes a name of its own and
// is at once renamed over the target: Linux has no link over an existing name, and nothing
// happens between the two.
bool PublishOne(Output& output, bool last) {
  const bool over = output.existed && output.replace;
  if (output.unnamed) {
    if (!over) {
      if (linkat(AT_FDCWD, output.proc.c_str(), AT_FDCWD, output.target.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        output.step = Step::kCreated;
        return true;
      }
      if (errno != EEXIST) return false;
      if (!output.replace) {
        output.step = Step::kKept;
        return true;
      }
    }
    return NameUnnamed(output) && SwapIn(output, last);
  }
  if (!over) {
    const char* temporary = output.temporary.c_str();
    const char* target = output.target.c_str();
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
      output.named = false;
      output.step = Step::kCreated;
      return true;
    }
    if (CannotExchange()) {
      // Where the filesystem cannot rename without replacing, a link refuses an existing name.
      if (link(temporary, target) == 0) {
        unlink(temporary);
        output.named = false;
        output.step = Step::kCreated;
        return true;
      }
    }
    if (errno != EEXIST) return false;
    if (!output.replace) {
      output.step = Step::kKept;
      return true;
    }
  }
  return SwapIn(output, last);
}

}  // namespace

// Puts back what the first `done` steps changed, last first.
void OutputBatch::State::Undo(size_t done) {
  while (done > 0) {
    Output& output = *outputs[--done];
    const char* target = output.target.c_str();
    switch (output.step) {
      case Step::kCreated:
        unlink(target);
        break;
      case Step::kSwapped:
        renameat2(AT_FDCWD, output.temporary.c_str(), AT_FDCWD, target, RENAME_EXCHANGE);
        break;
      case Step::kSetAside:
        if (std::rename(output.aside.c_str(), target) == 0) output.aside_named = false;
        break;
      case Step::kWaiting:
      case Step::kReplaced:
      case Step::kKept:
        break;
    }
    output.step = Step::kWaiting;
  }
}

OutputBatch::OutputBatch(const OutputSeams& seams, bool sync) : state_(std::make_unique<State>()) {
  state_->seams = seams;
  state_->sync = sync;
  // A single output keeps one descriptor; only a batch that syncs keeps many.
  state_->descriptor_budget = sync ? DescriptorBudget() : 16;
  const SignalsHeld held;
  state_->next = alive;
  if (alive != nullptr) alive->previous = state_.get();
  alive = state_.get();
}

OutputBatch::~OutputBatch() {
  const SignalsHeld held;
  state_->RemoveNamed();
  state_->Forget();
  for (const std::unique_ptr<Output>& output : state_->outputs) {
    if (output->fd >= 0) close(output->fd);
  }
  for (const State::Anchor& anchor : state_->anchors) close(anchor.fd);
  if (state_->previous != nullptr) state_->previous->next = state_->next;
  if (state_->next != nullptr) state_->next->previous = state_->previous;
  if (alive == state_.get()) alive = state_->next;
}

OutputBatch::Added OutputBatch::Add(const std::string& target,
                                    const std::function<bool(FILE*)>& write, bool replace) {
  State& state = *state_;
  auto made = std::make_unique<Output>();
  Output& output = *made;
  output.target = target;
  output.replace = replace;
  struct stat existing;
  output.existed = stat(target.c_str(), &existing) == 0;
  output.aside = TemporaryPattern(target);
  Reseed(output.aside, static_cast<unsigned long>(getpid()) * 31UL + state.outputs.size() + 1);
  {
    // Listed first, so that a signal while it is written removes it.
    const SignalsHeld held;
    state.outputs.push_back(std::move(made));
  }
  int fd = -1;
  if (!state.MakeTemporary(output, fd)) return Added::kNoTemporary;
  if (state.sync) state.AnchorFilesystem(fd, state.outputs.size() - 1);
  if (fchmod(fd, TargetMode(target)) != 0) {
    close(fd);
    return Added::kFailed;
  }
  File out(state.seams.open(fd));
  if (!out) {
    close(fd);
    return Added::kFailed;
  }
  const bool filled = write(out.get());
  if (!Finish(std::move(out)) || !filled) return Added::kFailed;
  return Added::kWritten;
}

size_t OutputBatch::Publish() {
  State& state = *state_;
  const size_t count = state.outputs.size();
  for (size_t i = 0; i < count; ++i) {
    if (state.outputs[i]->failed) return i;
  }
  // Every output complete on the disk before the first takes its name.
  if (state.sync) {
    const size_t unflushed = state.FlushFilesystems();
    if (unflushed < count) return unflushed;
  }
  for (size_t i = 0; i < count; ++i) {
    Output& output = *state.outputs[i];
    if (output.fd < 0) continue;
    if (!output.unnamed) {
      close(output.fd);
      output.fd = -1;
      --state.kept_descriptors;
    }
  }
  const SignalsHeld held;
  size_t done = 0;
  for (; done < count; ++done) {
    if (state.seams.at_step != nullptr) state.seams.at_step(done);
    if (!PublishOne(*state.outputs[done], done + 1 == count)) break;
  }
  if (done == count && state.seams.at_step != nullptr) state.seams.at_step(done);
  if (done < count) state.Undo(done);
  // The old files the exchanges left, and the temporaries not published.
  state.RemoveNamed();
  state.Forget();
  if (done < count) return done;
  // The new names on the disk too, so that a power cut after the run keeps the new set.
  if (state.sync) {
    std::vector<std::string> directories;
    for (const std::unique_ptr<Output>& output : state.outputs) {
      const std::string directory = DirectoryOf(output->target);
      if (std::find(directories.begin(), directories.end(), directory) != directories.end()) {
        continue;
      }
      directories.push_back(directory);
      const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        fsync(fd);
        close(fd);
      }
    }
  }
  return kPublished;
}

bool OutputBatch::Kept(size_t index) const {
  return index < state_->outputs.size() && state_->outputs[index]->step == Step::kKept;
}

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
    action.sa_handler = RemoveNamedAndRaise;
    sigemptyset(&action.sa_mask);
    for (int held : kCleanupSignals) sigaddset(&action.sa_mask, held);
    sigaction(sig, &action, nullptr);
  }
  // FatalError ends the process through exit, past the batches' destructors.
  static const bool registered = std::atexit(RemoveNamedTemporaries) == 0;
  (void)registered;
}

OutputKind InspectOutput(const std::string& name, std::string& target, bool& linked) {
  target = name;
  if (!FollowLinks(target, linked)) return OutputKind::kUnreachable;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? OutputKind::kNone : OutputKind::kUnreachable;
  }
  if (S_ISREG(st.st_mode)) return OutputKind::kFile;
  if (S_ISDIR(st.st_mode)) return OutputKind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return OutputKind::kPipe;
  if (S_ISSOCK(st.st_mode)) return OutputKind::kSocket;
  return OutputKind::kDevice;
}

namespace {

Written WriteTarget(const std::string& name, const std::function<bool(FILE*)>& write,
                    StreamOpener open, bool replace) {
  std::string target = name;
  struct stat existing;
  if (!replace) {
    if (lstat(target.c_str(), &existing) == 0) return Written::kExists;
  } else {
    bool linked = false;
    if (!FollowLinks(target, linked)) return Written::kFailed;
  }
  const bool exists = replace && stat(target.c_str(), &existing) == 0;
  const auto in_place = [&] {
    return WriteInPlace(target, write, open) ? Written::kDone : Written::kFailed;
  };
  if (exists && !S_ISREG(existing.st_mode)) return in_place();
  OutputBatch batch(OutputSeams{open, nullptr});
  switch (batch.Add(target, write, replace)) {
    case OutputBatch::Added::kNoTemporary:
      return exists ? in_place() : Written::kFailed;
    case OutputBatch::Added::kFailed:
      return Written::kFailed;
    case OutputBatch::Added::kWritten:
      break;
  }
  if (batch.Publish() != OutputBatch::kPublished) return Written::kFailed;
  return batch.Kept(0) ? Written::kExists : Written::kDone;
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

std::string NotAnOutput(const std::string& name, OutputKind kind, bool linked) {
  const char* what = nullptr;
  switch (kind) {
    case OutputKind::kNone:
    case OutputKind::kFile:
      return "";
    case OutputKind::kUnreachable:
      return "Unable to write to file " + name;
    case OutputKind::kDirectory:
      what = "a directory";
      break;
    case OutputKind::kPipe:
      what = "a named pipe";
      break;
    case OutputKind::kDevice:
      what = "a device";
      break;
    case OutputKind::kSocket:
      what = "a socket";
      break;
  }
  return name + (linked ? " links to " : " is ") + what + ", not a regular file";
}

}  // namespace zoraven
