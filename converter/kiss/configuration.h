// The KiSS configuration file that a set starts with, and the names it may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoraven {

// The starting configuration of a set made from `files` pictures: the play area of `width` x
// `height`, the palette file, a cel line per cel (the top one first, each its own object)
// and every object's place at 0,0 on page 0. `cels` are the cels' names, the bottom one
// first; a cel marked in `true_color` (32 bits a pixel) names no palette on its line.
std::string Configuration(uint32_t width, uint32_t height, const std::string& palette,
                          const std::vector<std::string>& cels, size_t files,
                          const std::vector<bool>& true_color = {});

// The same with several palette files, listed in order: each cel's line names its own by
// its number in `cel_palettes` (one for each of `cels`, from 0).
std::string Configuration(uint32_t width, uint32_t height, const std::vector<std::string>& palettes,
                          const std::vector<std::string>& cels,
                          const std::vector<size_t>& cel_palettes, size_t files,
                          const std::vector<bool>& true_color = {});

// True for a classic 8.3 file name: 1 to 8 letters, digits or _ ~ - & ^ !, a dot and 1 to 3
// more.
bool IsClassicName(const std::string& name);

}  // namespace zoraven
