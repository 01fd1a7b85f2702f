// What a run is asked to do, as the command line gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoraven {

// The most pixels a picture may hold unless --max-pixels says otherwise: 16384 x 16384.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;

struct RunOptions {
  std::string gifname;      // the GIF's name as typed; may stay empty when basename is set
  std::string basename;     // the GIF's name without a final ".gif": base of the cel name
  std::string KCFname;      // base of the palette file name
  uint8_t notrim = 0;       // set by /t or -t: the cel keeps its place on the logical screen
  std::string kcf_typed;    // the second name as typed; empty when there is none
  std::string palette;      // --palette: the set's palette file the image is mapped onto
  uint8_t transparent = 0;  // --transparent: the GIF's transparent colour becomes colour 0
  bool to_gif = false;      // --to-gif: the names are a cel and its palette file
  std::string output;       // -o: the GIF that --to-gif writes
  bool force = false;       // --force: --to-gif and --set may replace an existing file
  std::string set_name;     // --set: the set's configuration and palette file, without ".cnf"
  std::vector<std::string> pictures;        // --set: the pictures, bottom first
  uint64_t max_pixels = kDefaultMaxPixels;  // --max-pixels: larger pictures are refused; 0: none
  bool max_pixels_given = false;
  bool trim = false;   // --trim: with --unpack, each cel's PNG its own size, with its place
  std::string unpack;  // --unpack: the configuration of the set turned into PNG pictures
};

}  // namespace zoraven
