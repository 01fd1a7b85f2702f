// The standard descriptors, kept taken for the length of the run.
#pragma once

namespace zoraven {

// Gives each of the standard descriptors that is closed a stand-in, so that no file the run
// opens takes its place; writes to a closed standard output then fail and are reported.
void KeepStandardStreamsTaken();

}  // namespace zoraven
