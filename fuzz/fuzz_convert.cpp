// Fuzz target: a whole converter run on arbitrary bytes, with -t, -z, -p SET.kcf, the alpha
// threshold and the matte as the input's size picks them, and for a quarter of the inputs a
// set of the picture with --truecolor or --truecolor=auto first; bytes that begin as a PNG go
// through libspng's reading (where the build has it), since the run takes a picture by its first
// bytes. Either the output files (the cel and the palette file; with -p the cel alone) are complete
// and well formed, or none is left behind; data that end early (cut short, or corrupt from a code
// that names nothing) give the files and a failed status. The same bytes then make a set of one
// picture, its frames as --frames picks them: the set is whole (every cel it lists well formed,
// and its FKiSS lines naming only those cels and playing through) or nothing of it is written.
// Then, for every eighth size, a set of the input (its images as layers) over a picture of 255
// colours, with --one-palette, --dither, --background or -p as the size picks them: grouped
// onto palette files, reduced or mapped, every file it names is well formed, or it leaves
// nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "agif.h"
#include "console.h"
#include "fuzz_common.h"
#include "gifcode.h"
#include "run.h"
#include "set.h"
#include "set_support.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "convert fuzz: %s\n", what);
  std::abort();
}

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The set's palette file of -p: 16 colours, colour n being (17n, 255 - 17n, 85).
const std::vector<uint8_t>& SetPalette() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> bytes(32, 0);
    const char magic[] = "KiSS";
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(magic[k]);
    bytes[4] = 0x10;
    bytes[5] = 24;
    bytes[8] = 16;
    bytes[10] = 1;
    for (int n = 0; n < 16; ++n) {
      bytes.push_back(static_cast<uint8_t>(17 * n));
      bytes.push_back(static_cast<uint8_t>(255 - 17 * n));
      bytes.push_back(85);
    }
    return bytes;
  }();
  return file;
}

// A 16 x 16 GIF of 255 colours beside a transparent colour 0, one a pixel: with any other
// colour of the input, more than one palette file holds.
bool WriteRamp(const fs::path& path) {
  gifglbltype* global = AllocateGlobal();
  global->width = 16;
  global->height = 16;
  global->palette = AllocatePalette();
  global->palette->totalcolors = 2;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  WriteGlobal(global, out);
  gifimgtype* image = AllocateImage();
  gifpaltype* palette = AllocatePalette();
  palette->totalcolors = 256;
  for (int n = 0; n < 256; ++n) {
    palette->color[n] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n * 5), 200};
  }
  SetImageWidth(image, 16);
  SetImageHeight(image, 16);
  for (uint32_t x = 0; x < 16; ++x) {
    for (uint32_t y = 0; y < 16; ++y) image->pixels[x][y] = static_cast<uint8_t>(y * 16 + x);
  }
  image->transparent = 0;
  image->palette = palette;
  const bool written = WriteImage(global, image, out);
  DeallocateImage(image);
  DeallocatePalette(palette);
  const bool ended = EndGIF(out) == 0;
  DeallocateGlobal(global);
  return written && ended;
}

// Runs in a directory of its own, with the console out of the way.
const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "zoraven-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    std::ofstream set(fs::path(pattern) / "SET.kcf", std::ios::binary);
    set.write(reinterpret_cast<const char*>(SetPalette().data()),
              static_cast<std::streamsize>(SetPalette().size()));
    if (!WriteRamp(fs::path(pattern) / "RAMP.gif")) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// `cut_short`: the image's data ended before its last pixel (the file cut short, or a code
// that names nothing), which leaves the files and a failed status. `mapped`: the run had
// -p SET.kcf, which writes the cel alone.
void CheckOutputs(const fs::path& dir, int status, bool cut_short, bool mapped) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path name = entry.path().filename();
    if (name != "SET.kcf" && name != "RAMP.gif") names.push_back(name);
  }
  const size_t outputs = mapped ? 2 : 3;
  if (status != zoraven::kStatusDone && !(cut_short && names.size() == outputs)) {
    Check(names.size() == 1, "a failed run left files behind");
    return;
  }
  Check(names.size() == outputs, "a complete run did not leave exactly its output files");
  const std::vector<uint8_t> cel = Slurp(dir / "PIC.cel");
  const std::vector<uint8_t> kcf = Slurp(dir / "PIC.kcf");
  Check(cel.size() >= 32 && std::string(cel.begin(), cel.begin() + 4) == "KiSS", "cel magic");
  Check(cel[4] == 0x20 && (cel[5] == 4 || cel[5] == 8), "cel mark and depth");
  const size_t width = Word(cel, 8);
  const size_t height = Word(cel, 10);
  Check(width > 0 && height > 0, "cel of no pixels");
  const size_t row = cel[5] == 4 ? (width + 1) / 2 : width;
  Check(cel.size() == 32 + height * row, "cel length");
  if (mapped) {
    Check(cel[5] == 4, "a cel not of the set's depth");
    Check(Slurp(dir / "SET.kcf") == SetPalette(), "the set's palette file changed");
    return;
  }
  const size_t colours = cel[5] == 4 ? 16 : 256;
  Check(kcf.size() == 32 + 3 * colours, "palette file length");
  Check(std::string(kcf.begin(), kcf.begin() + 4) == "KiSS" && kcf[4] == 0x10 && kcf[5] == 24,
        "palette file magic");
  Check(Word(kcf, 8) == colours && Word(kcf, 10) == 1, "palette file counts");
}

// A set's pictures are bounded tighter: an animation composes its frames on its whole screen.
constexpr uint64_t kMaxSetPixels = uint64_t{1} << 16;

void CheckSet(const fs::path& dir, int status, bool mapped) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name != "SET.kcf" && name != "PIC.gif" && name != "RAMP.gif") names.insert(name);
  }
  if (status != zoraven::kStatusDone) {
    Check(names.empty(), "a failed set left files behind");
    return;
  }
  const std::vector<uint8_t> text = Slurp(dir / "DOLL.cnf");
  const auto cnf = set_support::ParseConfiguration(std::string(text.begin(), text.end()));
  Check(cnf.unread.empty(), "a configuration line the reader does not know");
  std::set<std::string> expected{"DOLL.cnf"};
  if (!mapped) expected.insert("DOLL.kcf");
  std::set<int> objects;
  for (const auto& cel : cnf.cels) {
    expected.insert(cel.file);
    objects.insert(cel.object);
    Check(set_support::ReadKissCel(Slurp(dir / cel.file)).has_value(), "a listed cel is no cel");
  }
  Check(names == expected, "the set's files are not those its configuration lists");
  Check(objects.size() == (cnf.events.empty() ? cnf.cels.size() : 1), "objects");
  std::set<std::string> events;
  for (const auto& event : cnf.events) {
    Check(events.insert(event.name).second, "an event stands twice");
    for (const std::string& action : event.actions) {
      if (action.rfind("timer(", 0) == 0) continue;
      const std::string cel = set_support::Argument(action);
      Check(expected.contains(cel) && cel != "DOLL.cnf", "an action names no cel of the set");
    }
  }
  const auto played = set_support::PlayFKiSS(cnf, 2 * cnf.events.size() + 2);
  Check(played.why.empty(), "an action the runner does not know");
}

// The bytes as the only picture of a set.
void RunSetOf(const fs::path& dir, size_t size, bool mapped) {
  zoraven::RunOptions options;
  options.set_name = (dir / "DOLL").string();
  options.pictures = {(dir / "PIC.gif").string()};
  options.frames = static_cast<zoraven::Frames>((size >> 3) % 3);
  options.max_pixels = kMaxSetPixels;
  if (mapped) options.palette = (dir / "SET.kcf").string();
  const int status = zoraven::RunSet(options);
  std::fflush(stdout);
  CheckSet(dir, status, mapped);
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name != "SET.kcf" && name != "PIC.gif" && name != "RAMP.gif") fs::remove(entry.path());
  }
}

// A set's files after its run: with a done status, the configuration names palette files
// and cels that are each well formed, a cel line naming a listed palette file or none (a
// 32-bit cel); otherwise nothing was written. Removes what the run made.
void CheckSet(const fs::path& dir, int status) {
  const std::vector<std::string> inputs = {"PIC.gif", "RAMP.gif", "SET.kcf"};
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) made.push_back(name);
  }
  if (status != zoraven::kStatusDone) {
    Check(made.empty(), "a failed set left files behind");
    return;
  }
  std::ifstream cnf(dir / "S.cnf");
  Check(cnf.good(), "a set without its configuration");
  size_t palettes = 0;
  size_t cels = 0;
  for (std::string line; std::getline(cnf, line);) {
    if (line.starts_with("%")) {
      const std::vector<uint8_t> kcf = Slurp(dir / line.substr(1));
      Check(kcf.size() >= 32 && std::string(kcf.begin(), kcf.begin() + 4) == "KiSS" &&
                kcf[4] == 0x10 && kcf[5] == 24,
            "a set's palette file magic");
      const size_t colours = Word(kcf, 8);
      Check((colours == 16 || colours == 256) && kcf.size() == 32 + 3 * colours,
            "a set's palette file length");
      ++palettes;
    } else if (line.starts_with("#")) {
      const size_t name = line.find(' ') + 1;
      const size_t end = line.find(' ', name);
      const std::vector<uint8_t> cel = Slurp(dir / line.substr(name, end - name));
      Check(
          cel.size() >= 32 && std::string(cel.begin(), cel.begin() + 4) == "KiSS" && cel[4] == 0x20,
          "a set's cel magic");
      const size_t bits = cel[5];
      const size_t width = Word(cel, 8);
      const size_t row = bits == 4 ? (width + 1) / 2 : bits == 8 ? width : 4 * width;
      Check((bits == 4 || bits == 8 || bits == 32) && cel.size() == 32 + Word(cel, 10) * row,
            "a set's cel length");
      const size_t star = line.find(" *");
      Check((star == std::string::npos) == (bits == 32), "a cel line's palette and depth");
      if (star != std::string::npos) {
        Check(std::strtoul(line.c_str() + star + 2, nullptr, 10) < palettes || palettes == 0,
              "a cel line names a palette file not listed");
      }
      ++cels;
    }
  }
  Check(palettes >= 1 && cels >= 1, "a set without its palette files or cels");
  for (const std::string& name : made) fs::remove(dir / name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::FirstImagePixels(data, size) > fuzz::kMaxFuzzPixels) return 0;
  // A PNG's pixels are held whole once decoded: its claim is bounded as a GIF's is.
  if (fuzz::PNGClaimedPixels(data, size) > fuzz::kMaxFuzzPixels) return 0;
  const fs::path& dir = WorkDir();
  {
    std::ofstream gif(dir / "PIC.gif", std::ios::binary | std::ios::trunc);
    gif.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zoraven::RunOptions options;
  options.basename = (dir / "PIC").string();
  options.KCFname = options.basename;
  options.notrim = size % 2;
  options.transparent = (size >> 1) % 2;
  const bool mapped = (size >> 2) % 2 != 0;
  if (mapped) options.palette = (dir / "SET.kcf").string();
  // The soft-edge options, which a PNG of alpha meets.
  options.alpha_threshold = static_cast<uint8_t>(1 + (size >> 3) % zoraven::kMaxAlphaThreshold);
  if ((size >> 4) % 2 != 0) options.matte = 0x80FF10;
  if ((size >> 5) % 4 == 1) {
    // A set of the picture, its cels 32-bit or, with auto, where a palette is not exact.
    zoraven::RunOptions set;
    set.set_name = (dir / "S").string();
    set.pictures = {(dir / "PIC.gif").string()};
    set.truecolor = size % 2 != 0 ? zoraven::TrueColorCels::kAll : zoraven::TrueColorCels::kAuto;
    set.alpha_threshold = options.alpha_threshold;
    set.matte = options.matte;
    CheckSet(dir, zoraven::RunSet(set));
  }
  const int status = zoraven::Run(options);
  std::fflush(stdout);
  CheckOutputs(dir, status, LWZPixelsStored() < fuzz::FirstImagePixels(data, size), mapped);
  fs::remove(dir / "PIC.cel");
  fs::remove(dir / "PIC.kcf");
  RunSetOf(dir, size, mapped);

  if ((size >> 3) % 2 == 0) return 0;
  zoraven::RunOptions set;
  set.set_name = (dir / "S").string();
  set.pictures = {(dir / "RAMP.gif").string(), (dir / "PIC.gif").string()};
  set.force = true;
  // Each image a cel of its own size: an animation's composed frames are each as large as
  // the screen, and remapping thousands of them through the reduction outlasts a fuzzing
  // run's time for one input (the composition is fuzzed above, without reduction).
  set.frames = zoraven::Frames::kLayers;
  set.one_palette = (size >> 4) % 2 != 0;
  set.dither = (size >> 5) % 2 != 0;
  set.alpha_threshold = options.alpha_threshold;
  set.matte = options.matte;
  if ((size >> 6) % 4 == 1) {
    set.palette = (dir / "SET.kcf").string();
    set.one_palette = false;
  } else if ((size >> 6) % 4 == 2) {
    set.background[0] = static_cast<uint8_t>(size);
    set.background_given = true;
  }
  CheckSet(dir, zoraven::RunSet(set));
  return 0;
}
