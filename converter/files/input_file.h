// Inputs opened only when they are regular files, and the tests of what a name is.
#pragma once

#include <string>

#include "holders.h"

namespace zoraven {

// Opens `name` for reading when it is a regular file; null otherwise, with `why` set when it
// exists but is a pipe, a device or a socket (refused before anything is read).
File OpenRegularFile(const std::string& name, std::string& why);

// True when `name` is a regular file, or a link to one.
bool IsFile(const std::string& name);

// True when anything has the name `name`, a dangling link included.
bool Exists(const std::string& name);

}  // namespace zoraven
