// --set: a KiSS set from many pictures in one run; one palette file for all, a cel for each
// picture (each image of a GIF), and a starting configuration file that a viewer opens.
#pragma once

#include <string>

#include "output_file.h"
#include "run_options.h"

namespace zoraven {

// The file a picture name stands for: the name as typed, else NAME.gif, NAME.png and their
// capital forms, the first that is a file.
std::string ChoosePictureName(const std::string& typed);

// Runs --set; returns the exit status. Tests pass seams that fail a stream or stop the
// publishing burst at a step.
int RunSet(const RunOptions& options, const OutputSeams& seams = {});

}  // namespace zoraven
