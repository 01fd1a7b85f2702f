// Fuzz target: a whole converter run on arbitrary bytes. Either both output files are
// complete and well formed, or none is left behind; data that end early give both files and
// a failed status.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "gifcode.h"
#include "zoraven.h"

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

// Runs in a directory of its own, with the console out of the way.
const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "zoraven-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// `cut_short`: the image's data ended before its last pixel, which leaves both files and
// a failed status.
void CheckOutputs(const fs::path& dir, int status, bool cut_short) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  if (status != zoraven::kStatusDone && !(cut_short && names.size() == 3)) {
    Check(names.size() == 1, "a failed run left files behind");
    return;
  }
  Check(names.size() == 3, "a complete run did not leave exactly the cel and the palette file");
  const std::vector<uint8_t> cel = Slurp(dir / "PIC.cel");
  const std::vector<uint8_t> kcf = Slurp(dir / "PIC.kcf");
  Check(cel.size() >= 32 && std::string(cel.begin(), cel.begin() + 4) == "KiSS", "cel magic");
  Check(cel[4] == 0x20 && (cel[5] == 4 || cel[5] == 8), "cel mark and depth");
  const size_t width = Word(cel, 8), height = Word(cel, 10);
  Check(width > 0 && height > 0, "cel of no pixels");
  const size_t row = cel[5] == 4 ? (width + 1) / 2 : width;
  Check(cel.size() == 32 + height * row, "cel length");
  const size_t colours = cel[5] == 4 ? 16 : 256;
  Check(kcf.size() == 32 + 3 * colours, "palette file length");
  Check(std::string(kcf.begin(), kcf.begin() + 4) == "KiSS" && kcf[4] == 0x10 && kcf[5] == 24,
        "palette file magic");
  Check(Word(kcf, 8) == colours && Word(kcf, 10) == 1, "palette file counts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::FirstImagePixels(data, size) > fuzz::kMaxFuzzPixels) return 0;
  const fs::path& dir = WorkDir();
  {
    std::ofstream gif(dir / "PIC.gif", std::ios::binary | std::ios::trunc);
    gif.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zoraven::RunOptions options;
  options.basename = (dir / "PIC").string();
  options.KCFname = options.basename;
  options.notrim = size % 2;
  const int status = zoraven::Run(options);
  std::fflush(stdout);
  CheckOutputs(dir, status, LWZPixelsStored() < fuzz::FirstImagePixels(data, size));
  fs::remove(dir / "PIC.cel");
  fs::remove(dir / "PIC.kcf");
  return 0;
}
