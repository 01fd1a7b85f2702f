// The single-file run: the first image of a GIF, or a PNG, to a cel and its palette file.
#pragma once

#include "run_options.h"

namespace zoraven {

// Runs the stages, printing the console line; returns the exit status. The GIF read is the
// first of basename + ".gif", gifname and basename + ".GIF" that is a file.
int Run(const RunOptions& options);

}  // namespace zoraven
