// The benchmark's PNG runs: the generated pictures written as indexed, grey and true-colour
// PNGs, and whole zoraven runs on them against a process that only decodes them with libspng.
#pragma once

#include <string>
#include <vector>

#include "whole_run.h"

namespace bench {

// Writes the PNGs into `dir` in a child process, so that this one stays small for the runs
// it forks, and times zoraven and the decode-only process on each, `runs` times. Empty where
// the PNGs cannot be written.
std::vector<WholeRun> MeasurePngRuns(const std::string& dir, int runs);

}  // namespace bench
