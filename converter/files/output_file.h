// Output files that appear complete or not at all, alone or as a batch published together,
// and the signal handlers that remove named temporaries when a run is interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace zoraven {

// Makes the stream over the descriptor of a new temporary file; tests pass one that fails.
using StreamOpener = FILE* (*)(int fd);
FILE* OpenWriteStream(int fd);

// Creates `name` through a temporary file in the same directory, renamed over `name` only
// once `write` has filled it (returning true) and it has been flushed and closed without
// error. New files get the permissions that the umask leaves, a replaced file keeps its own.
// On any failure the temporary is removed, a file already named `name` is untouched, and
// the result is false. When `name` is a symbolic link, the file it points to is replaced and
// the link stays. Where no temporary can be made beside an existing file (a directory that
// is not writable), and for an existing file that is no regular file, the file is written in
// place as a plain overwrite would; a failure then still gives false.
bool WriteOutputFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open = OpenWriteStream);

enum class Written : uint8_t { kDone, kFailed, kExists };

// The same for a file that must not replace another: when `name` exists (a link or any other
// kind of file included), or a file of that name appears while this one is written, the
// result is kExists, the other file is kept and no temporary is left.
Written WriteNewFile(const std::string& name, const std::function<bool(FILE*)>& write,
                     StreamOpener open = OpenWriteStream);

// Where an output name leads, links followed as writing follows them.
enum class OutputKind : uint8_t {
  kNone,       // nothing yet: the file is made new
  kFile,       // a regular file, replaced
  kDirectory,  // the others are refused as outputs of a batch
  kPipe,
  kDevice,
  kSocket,
  kUnreachable,  // a link that cannot be followed, or a path that cannot be looked at
};

// What stands at `name`; `target` is the name that writing reaches (the file a link points
// to, or `name`), and `linked` tells whether a link led there.
OutputKind InspectOutput(const std::string& name, std::string& target, bool& linked);

// Why the output `name` cannot be written where `kind` stands (reached through a link when
// `linked`), or empty for nothing or a regular file.
std::string NotAnOutput(const std::string& name, OutputKind kind, bool linked);

// A step of a batch's publishing burst, for tests: called with the signals held, before each
// output takes its name (0, 1, ...) and once after the last.
using PublishStep = void (*)(size_t step);

struct OutputSeams {
  StreamOpener open = OpenWriteStream;
  PublishStep at_step = nullptr;
};

// Outputs that appear together: each is written complete to a temporary beside its target
// and kept, flushed to the disk when `sync`, and none takes its name before Publish gives
// every one its name in a burst, with the interrupting signals held until the burst is over.
// A step of the burst that fails undoes the steps before it, so the targets hold their old
// files again. Temporaries not published are removed when the batch goes.
class OutputBatch {
 public:
  enum class Added : uint8_t { kWritten, kFailed, kNoTemporary };
  static constexpr size_t kPublished = SIZE_MAX;

  explicit OutputBatch(const OutputSeams& seams = {}, bool sync = false);
  ~OutputBatch();
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Writes the temporary of `target` (a name that InspectOutput gave: no link) through
  // `write`. With `replace` false, a file that has the name by the time of the burst is kept.
  // kNoTemporary when none can be made in the target's directory.
  Added Add(const std::string& target, const std::function<bool(FILE*)>& write, bool replace);

  // Publishes the outputs in the order added; kPublished, or the index of the output that
  // could not be flushed or named, all of them then left as they were.
  size_t Publish();

  // Whether output `index` was not published because a file took its name first.
  [[nodiscard]] bool Kept(size_t index) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Temporaries are unnamed where the filesystem offers it, so that nothing is left behind
// whatever ends the process; tests turn this off to reach the named form.
void AllowUnnamedTemporaries(bool allow);

// SIGINT, SIGTERM and SIGHUP remove the named temporaries, then end the process as the
// signal does; so does an exit through FatalError. Signals ignored at the start stay ignored.
void InstallCleanupHandlers();

}  // namespace zoraven
