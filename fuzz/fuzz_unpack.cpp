// Fuzz target: --unpack on a mutated set. The input is a set's files one after another, each
// ended by a line "--": the configuration set.cnf, then a.kcf, b.kcf, a.cel, b.cel and
// c.cel (fewer when the input holds fewer). The input's size picks --trim. Either the run
// published its pictures and list together, every picture a whole PNG of the play area (or
// of its cel, with --trim) and every one the list names present, or it left nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "run_options.h"
#include "unpack.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "unpack fuzz: %s\n", what);
  std::abort();
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs in a directory of its own, with the console line out of the way (the warnings stay on
// standard error beside the fuzzer's own reports).
const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "zoraven-unpack-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

uint32_t BigEndian(const std::string& bytes, size_t at) {
  return uint32_t{static_cast<uint8_t>(bytes[at])} << 24 |
         uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

// A PNG written whole: the signature, IHDR first and IEND last; its size from IHDR.
void CheckPNG(const std::string& png, uint32_t& width, uint32_t& height) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  Check(png.size() >= 8 + 25 + 12 && png.compare(0, 8, kSignature, 8) == 0, "PNG signature");
  Check(png.compare(12, 4, "IHDR") == 0, "PNG without IHDR first");
  Check(png.compare(png.size() - 8, 4, "IEND") == 0, "PNG without IEND last");
  width = BigEndian(png, 16);
  height = BigEndian(png, 20);
  Check(png[24] == 8 && png[25] == 6, "PNG not of 8-bit RGBA");
}

void CheckOutputs(const fs::path& out, bool trim) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  if (names.empty()) return;
  Check(fs::exists(out / "set-unpacked.txt"), "pictures left without their list");
  std::istringstream list(Slurp(out / "set-unpacked.txt"));
  std::string line;
  std::getline(list, line);
  uint32_t width = 0;
  uint32_t height = 0;
  const size_t area = line.find("play area ");
  Check(area != std::string::npos, "list without the play area");
  char* end = nullptr;
  width = static_cast<uint32_t>(std::strtoul(line.c_str() + area + 10, &end, 10));
  Check(std::strncmp(end, " x ", 3) == 0, "list without the play area's height");
  height = static_cast<uint32_t>(std::strtoul(end + 3, nullptr, 10));
  size_t listed = 1;  // the list itself
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == ';') continue;
    const std::string name = line.substr(0, line.find('\t'));
    if (name == "-") continue;
    ++listed;
    Check(name.find('/') == std::string::npos, "a picture named outside its directory");
    const std::string png = Slurp(out / name);
    uint32_t w = 0;
    uint32_t h = 0;
    CheckPNG(png, w, h);
    if (!trim || name == "set.png") Check(w == width && h == height, "picture not of the area");
  }
  Check(listed == names.size(), "files the list does not name, or names it lacks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = WorkDir();
  const fs::path in = dir / "in";
  const fs::path out = dir / "out";
  fs::remove_all(in);
  fs::remove_all(out);
  fs::create_directories(in);
  fs::create_directories(out);
  static const char* const kFiles[] = {"set.cnf", "a.kcf", "b.kcf", "a.cel", "b.cel", "c.cel"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (const char* file : kFiles) {
    if (at > bytes.size()) break;
    size_t end = bytes.find("\n--\n", at);
    if (end == std::string_view::npos) end = bytes.size();
    std::ofstream(in / file, std::ios::binary)
        .write(bytes.data() + at, static_cast<std::streamsize>(end - at));
    at = end + 4;
  }
  zoraven::RunOptions options;
  options.unpack = (in / "set.cnf").string();
  options.output = out.string();
  options.trim = size % 2 == 1;
  options.max_pixels = uint64_t{1} << 16;  // play areas up to 256 x 256: time for the rest
  const int status = zoraven::RunUnpack(options, {}, false);
  Check(status == zoraven::kStatusDone || status == zoraven::kStatusFailed, "status");
  CheckOutputs(out, options.trim);
  return 0;
}
