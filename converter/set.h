// --set: a KiSS set from many pictures in one run; one palette file for all, a cel for each
// picture (each image of a GIF), and a starting configuration file that a viewer opens.
#pragma once

#include <string>
#include <vector>

#include "picture.h"
#include "zoraven.h"

namespace zoraven {

// Reads a picture file, GIF or PNG, by its first bytes: every image of a GIF, or the
// PNG. `progress` names it on the console line first. False after the reason has been
// printed (a GIF that cannot be read gets the designed line, then what the file is).
bool ReadPictureFile(const std::string& name, bool first_only, std::vector<Picture>& pictures);

// The file a picture name stands for: the name as typed, else NAME.gif, NAME.png and their
// capital forms, the first that is a file.
std::string ChoosePictureName(const std::string& typed);

// True for a classic 8.3 file name: 1 to 8 letters, digits or _ ~ - & ^ !, a dot and 1 to 3
// more.
bool IsClassicName(const std::string& name);

// Runs --set; returns the exit status.
int RunSet(const RunOptions& options);

}  // namespace zoraven
