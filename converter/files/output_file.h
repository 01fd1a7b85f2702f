// Output files that appear complete or not at all, and the signal handlers that remove a
// named temporary when a run is interrupted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

// Temporaries are unnamed where the filesystem offers it, so that nothing is left behind
// whatever ends the process; tests turn this off to reach the named form.
void AllowUnnamedTemporaries(bool allow);

// SIGINT, SIGTERM and SIGHUP remove the named temporary being written, then end the process
// as the signal does. Signals ignored at the start stay ignored.
void InstallCleanupHandlers();

}  // namespace zoraven
