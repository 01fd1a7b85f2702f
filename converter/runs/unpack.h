// --unpack: a KiSS set turned into PNG pictures, one per cel line at its place on the play
// area, the whole of set 0 as a viewer shows it, and the list of what was made.
#pragma once

#include "output_file.h"
#include "run_options.h"

namespace zoraven {

// Reads the configuration options.unpack names, its palette files and cels, and publishes
// the pictures and the list together, flushed to the disk first unless `sync` is false (for
// the fuzz target, whose files live a moment); returns the exit status.
int RunUnpack(const RunOptions& options, const OutputSeams& seams = {}, bool sync = true);

}  // namespace zoraven
