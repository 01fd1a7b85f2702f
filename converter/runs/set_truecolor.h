// True colour and soft edges in a run: the alpha cut the options ask for, and which pictures
// become 32-bit cels.
#pragma once

#include "picture.h"
#include "run_options.h"

namespace zoraven {

// How the options have soft pixels go into a palette cel.
AlphaCut PaletteCut(const RunOptions& options);

}  // namespace zoraven
