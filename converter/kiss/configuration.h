// The KiSS configuration file that a set starts with, and the names it may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoraven {

// An object's place on the play area.
struct ObjectPlace {
  uint32_t x = 0;
  uint32_t y = 0;
};

// A cel line of a new configuration.
struct ConfigurationCel {
  std::string name;
  size_t palette = 0;       // the number of its palette file's line
  bool true_color = false;  // 32 bits a pixel: the line names no palette
  bool joined = false;      // in the object of the cel before it (an animation's frames)
  ObjectPlace place;        // its object's place; the object's top cel gives it
};

// What a new configuration holds: the play area, the palette files in order, the cels (the
// bottom one first), and FKiSS lines that stand after the cel lines, before the places.
struct SetConfiguration {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::string> palettes;
  std::vector<ConfigurationCel> cels;
  std::string fkiss;
  size_t files = 0;  // the pictures the set was made from, for its opening comment
};

// The starting configuration of a set: a cel line per cel (the top one first), each object
// numbered in that order, and every object's place on page 0.
std::string Configuration(const SetConfiguration& set);

// True for a classic 8.3 file name: 1 to 8 letters, digits or _ ~ - & ^ !, a dot and 1 to 3
// more.
bool IsClassicName(const std::string& name);

}  // namespace zoraven
