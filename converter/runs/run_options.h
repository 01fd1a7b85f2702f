// What a run is asked to do, as the command line gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoraven {

// The most pixels a picture may hold unless --max-pixels says otherwise: 16384 x 16384.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;

// --frames: how a GIF of several images becomes cels in a set.
enum class Frames : uint8_t {
  kAuto,     // an animation when it loops or any frame has a delay, else layers
  kAnimate,  // every GIF of several images is an animation
  kLayers,   // every image is a cel of its own, as layers
};

// --alpha-threshold's largest value: pixels of alpha 248 and above count as opaque.
constexpr unsigned kMaxAlphaThreshold = 248;

// --truecolor: which pictures become 32-bit cels.
enum class TrueColorCels : uint8_t {
  kNone,  // every cel takes a palette
  kAll,   // --truecolor
  kAuto,  // --truecolor=auto: those that a palette cannot show exactly
};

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
  Frames frames = Frames::kAuto;  // --frames
  bool stack = false;             // --stack: --set leaves every picture at 0,0, none laid out
  TrueColorCels truecolor = TrueColorCels::kNone;  // --truecolor[=auto]
  uint8_t alpha_threshold = 128;  // --alpha-threshold: the least alpha a palette cel shows
  bool alpha_threshold_given = false;
  int32_t matte = -1;        // --matte: 0xRRGGBB that soft pixels are blended over; -1 for none
  bool one_palette = false;  // --one-palette: one palette file for the set, reduced if need be
  bool dither = false;       // --dither: reduction and -p's mapping diffuse the error
  bool verbose = false;      // --verbose: every nearest colour, not only their count
  uint8_t background[3] = {255, 255, 255};  // --background: colour 0 of new palette files
  bool background_given = false;
  bool trim = false;   // --trim: with --unpack, each cel's PNG its own size, with its place
  std::string unpack;  // --unpack: the configuration of the set turned into PNG pictures
};

}  // namespace zoraven
