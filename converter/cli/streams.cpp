// The standard descriptors: a closed one gets a stand-in before any file is opened.
#include "streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zoraven {

void KeepStandardStreamsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // A closed standard output gets a descriptor that refuses writes, so that its loss is
    // reported; a closed input or error stream one that reads nothing and takes everything.
    const int taken = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (taken >= 0 && taken != fd) close(taken);
  }
}
}  // namespace zoraven
