// The KiSS configuration file that a set starts with, and the names it may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoraven {

// An object's place on a page.
struct ObjectPlace {
  uint32_t x = 0;
  uint32_t y = 0;
};

// The starting configuration of a set made from `files` pictures: the play area of `width` x
// `height`, the palette file, a cel line per cel (the top one first, each its own object)
// and every object's place on page 0, `places[i]` for `cels[i]` (0,0 where none is given).
// `cels` are the cels' names, the bottom one first.
std::string Configuration(uint32_t width, uint32_t height, const std::string& palette,
                          const std::vector<std::string>& cels, size_t files,
                          const std::vector<ObjectPlace>& places = {});

// True for a classic 8.3 file name: 1 to 8 letters, digits or _ ~ - & ^ !, a dot and 1 to 3
// more.
bool IsClassicName(const std::string& name);

}  // namespace zoraven
