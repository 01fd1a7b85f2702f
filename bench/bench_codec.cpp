// Side-by-side benchmark of the library's LZW decoding and encoding against giflib on
// generated images, and the time and peak memory of a whole zoraven run on the largest one.
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agif.h"
#include "first_image.h"
#include "gifcode.h"
#include "gifcode_internal.h"
#include "reference_encoder.h"

namespace {

// ---- Generated pictures ------------------------------------------------------------------

struct Picture {
  std::string name;  // also the file's base name: at most 8 characters, no dot
  uint16_t width = 0;
  uint16_t height = 0;
  bool interlace = false;
  std::vector<RGBtype> colors;
  std::vector<uint8_t> rows;  // row order
};

// A small deterministic generator (xorshift64*), so that every run sees the same images.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint64_t state_;
};

// An RGB cube of levels[0] x levels[1] x levels[2] colours, red slowest.
std::vector<RGBtype> CubePalette(const int levels[3]) {
  std::vector<RGBtype> colors;
  for (int r = 0; r < levels[0]; ++r)
    for (int g = 0; g < levels[1]; ++g)
      for (int b = 0; b < levels[2]; ++b)
        colors.push_back({static_cast<uint8_t>(r * 255 / (levels[0] - 1)),
                          static_cast<uint8_t>(g * 255 / (levels[1] - 1)),
                          static_cast<uint8_t>(b * 255 / (levels[2] - 1))});
  return colors;
}

// A smooth photo-like colour field with grain, Floyd-Steinberg dithered onto an RGB cube.
Picture DitheredPhoto(const char* name, uint16_t size, const int levels[3], bool interlace) {
  Picture p{name, size, size, interlace, CubePalette(levels), {}};
  p.rows.resize(size_t{size} * size);
  Random random(size * 7919u + levels[0]);
  std::vector<float> error(size_t{3} * (size + 2) * 2, 0.0f);  // this row and the next
  for (int y = 0; y < size; ++y) {
    float* here = error.data() + size_t{3} * (size + 2) * (y % 2);
    float* next = error.data() + size_t{3} * (size + 2) * ((y + 1) % 2);
    std::fill(next, next + size_t{3} * (size + 2), 0.0f);
    for (int x = 0; x < size; ++x) {
      const float fx = static_cast<float>(x) / size;
      const float fy = static_cast<float>(y) / size;
      const float field[3] = {
          128 + 100 * std::sin(6.0f * fx + 2.0f * std::sin(5.0f * fy)) * std::cos(3.0f * fy),
          128 + 90 * std::sin(9.0f * fy + 3.0f * fx * fx) * std::sin(4.0f * fx + 1.0f),
          128 + 110 * std::cos(7.0f * (fx - fy) + std::sin(11.0f * fx * fy))};
      int index = 0;
      for (int c = 0; c < 3; ++c) {
        const float grain = static_cast<float>(random.Below(25) - 12);
        const float want = std::clamp(field[c] + grain + here[3 * (x + 1) + c], 0.0f, 255.0f);
        const float step = 255.0f / static_cast<float>(levels[c] - 1);
        const int level = static_cast<int>(std::lround(want / step));
        const float err = want - static_cast<float>(level) * step;
        here[3 * (x + 2) + c] += err * 7 / 16;
        next[3 * x + c] += err * 3 / 16;
        next[3 * (x + 1) + c] += err * 5 / 16;
        next[3 * (x + 2) + c] += err * 1 / 16;
        index = index * levels[c] + level;
      }
      p.rows[static_cast<size_t>(y) * size + x] = static_cast<uint8_t>(index);
    }
  }
  return p;
}

// Flat shapes with dark outlines on a two-band background: long runs of few colours.
Picture FlatCartoon(const char* name, uint16_t size) {
  constexpr int kColours = 32;
  constexpr int kShapes = 120;
  constexpr int kOutline = 3;
  Picture p{name, size, size, false, {}, {}};
  Random random(424242);
  p.colors.push_back({0, 0, 0});
  for (int i = 1; i < kColours; ++i)
    p.colors.push_back({static_cast<uint8_t>(random.Below(256)),
                        static_cast<uint8_t>(random.Below(256)),
                        static_cast<uint8_t>(random.Below(256))});
  p.rows.resize(size_t{size} * size);
  for (int y = 0; y < size; ++y)
    std::fill_n(p.rows.begin() + static_cast<long>(static_cast<size_t>(y) * size), size,
                y < size / 2 ? 1 : 2);
  for (int s = 0; s < kShapes; ++s) {
    const int cx = random.Below(size), cy = random.Below(size);
    const int rx = 20 + random.Below(size / 6), ry = 20 + random.Below(size / 6);
    const auto colour = static_cast<uint8_t>(3 + random.Below(kColours - 3));
    const bool ellipse = random.Below(2) == 0;
    for (int y = std::max(0, cy - ry); y <= std::min(size - 1, cy + ry); ++y) {
      const double dy = static_cast<double>(y - cy) / ry;
      const int outer = ellipse ? static_cast<int>(rx * std::sqrt(std::max(0.0, 1 - dy * dy))) : rx;
      const bool edge_row = std::abs(y - cy) > ry - kOutline;
      const int inner = edge_row ? -1 : outer - kOutline;
      for (int x = std::max(0, cx - outer); x <= std::min(size - 1, cx + outer); ++x)
        p.rows[static_cast<size_t>(y) * size + x] = std::abs(x - cx) > inner ? 0 : colour;
    }
  }
  return p;
}

Picture Noise(const char* name, uint16_t size) {
  Picture p{name, size, size, false, {}, {}};
  const int levels[3] = {8, 8, 4};
  p.colors = CubePalette(levels);
  Random random(99);
  p.rows.resize(size_t{size} * size);
  for (uint8_t& v : p.rows) v = static_cast<uint8_t>(random.Next() >> 24);
  return p;
}

// The largest picture, on which the whole zoraven run is measured.
constexpr const char* kLargestName = "cartoon";
constexpr uint16_t kLargestSize = 4096;

std::vector<Picture> MakePictures() {
  const int cube256[3] = {8, 8, 4};
  const int cube16[3] = {2, 4, 2};
  std::vector<Picture> pictures;
  pictures.push_back(DitheredPhoto("photo", 2048, cube256, false));
  pictures.push_back(FlatCartoon(kLargestName, kLargestSize));
  pictures.push_back(Noise("noise", 2048));
  pictures.push_back(DitheredPhoto("interlac", 1024, cube16, true));
  return pictures;
}

// ---- The library's side ------------------------------------------------------------------

gifpaltype* MakePalette(const std::vector<RGBtype>& colors) {
  gifpaltype* palette = AllocatePalette();
  for (size_t i = 0; i < colors.size(); ++i) palette->color[i] = colors[i];
  palette->totalcolors = static_cast<int16_t>(colors.size());
  return palette;
}

// The picture as the library's model, its palette owned by `global`.
struct Model {
  gifglbltype* global = nullptr;
  gifimgtype* image = nullptr;
};

Model MakeModel(const Picture& p) {
  Model m;
  m.global = AllocateGlobal();
  m.global->width = p.width;
  m.global->height = p.height;
  m.global->palette = MakePalette(p.colors);
  m.image = AllocateImage();
  SetImageWidth(m.image, p.width);
  SetImageHeight(m.image, p.height);
  m.image->interlace = p.interlace ? 1 : 0;
  m.image->palette = m.global->palette;
  for (size_t y = 0; y < p.height; ++y)
    for (size_t x = 0; x < p.width; ++x) m.image->pixels[x][y] = p.rows[y * p.width + x];
  return m;
}

void FreeModel(Model& m) {
  DeallocateImage(m.image);
  DeallocateGlobal(m.global);
  m = {};
}

bool WriteGifFile(const Picture& p, const std::string& path) {
  Model m = MakeModel(p);
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  WriteGlobal(m.global, fp);
  WriteImage(m.global, m.image, fp);
  const bool ok = EndGIF(fp) == 0;
  FreeModel(m);
  return ok;
}

// Where the first image's LZW data start, by the reader's own block scan; 0 when not found.
long ImageDataOffset(const std::vector<uint8_t>& file) {
  const testing_support::FirstImage image =
      testing_support::FindFirstImage(file.data(), file.size());
  return image.complete ? static_cast<long>(image.data_offset) : 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* fp = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, fp)) > 0;)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(fp);
  }
  return bytes;
}

// ---- giflib's side -----------------------------------------------------------------------

int DiscardOutput(GifFileType*, const GifByteType*, int length) {
  return length;
}

// Rows in the order the stream carries them.
std::vector<int> RowOrder(const Picture& p) {
  std::vector<int> order;
  if (!p.interlace) {
    for (int y = 0; y < p.height; ++y) order.push_back(y);
    return order;
  }
  for (const gifpasstype& pass : GIFInterlacePasses)
    for (int y = pass.first_row; y < p.height; y += pass.step) order.push_back(y);
  return order;
}

// ---- Shared state of the run ---------------------------------------------------------------

struct Subject {
  Picture picture;
  std::string path;
  long data_offset = 0;
  Model model;  // the picture as the encoders read it
  std::vector<int> row_order;
  bool encodings_agree = false;      // fast and reference encoder wrote the same bytes
  bool decodes_like_giflib = false;  // ReadImage gave giflib's pixels
};

std::vector<Subject> subjects;

struct ZoravenRun {
  bool ran = false;
  int status = -1;
  double seconds = 0;  // fastest of the runs
  long max_rss_kib = 0;
  uint64_t pixels = 0;
  std::string picture;
};
ZoravenRun zoraven_run;

uint64_t Pixels(const Subject& s) {
  return uint64_t{s.picture.width} * s.picture.height;
}

void SetPixelCounter(benchmark::State& state, const Subject& s) {
  state.counters["ns_per_px"] = benchmark::Counter(
      static_cast<double>(Pixels(s)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Benchmarks ----------------------------------------------------------------------------

void DecodeAgif(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, s.path.c_str());
    gifimgtype* image = ReadImage(global, fp);
    benchmark::DoNotOptimize(image->pixels[0][0]);
    std::fclose(fp);
    DeallocateImage(image);
    DeallocateGlobal(global);
  }
  SetPixelCounter(state, s);
}

// The per-value decoding path on the same data: the stream positioned at the image data.
void DecodeAgifReference(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    FILE* fp = std::fopen(s.path.c_str(), "rb");
    std::fseek(fp, s.data_offset, SEEK_SET);
    gifimgtype* image = AllocateImage();
    SetImageWidth(image, s.picture.width);
    SetImageHeight(image, s.picture.height);
    image->interlace = s.picture.interlace ? 1 : 0;
    gifcode::ReadLWZImageReference(image, fp);
    benchmark::DoNotOptimize(image->pixels[0][0]);
    std::fclose(fp);
    DeallocateImage(image);
  }
  SetPixelCounter(state, s);
}

void DecodeGiflib(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(s.path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib cannot read the file");
      break;
    }
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits[0]);
    DGifCloseFile(gif, &error);
  }
  SetPixelCounter(state, s);
}

void EncodeAgif(benchmark::State& state, size_t which, bool reference) {
  const Subject& s = subjects[which];
  FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    if (reference) {
      gifcode::WriteLWZImageReference(s.model.image, sink);
    } else {
      WriteLWZImage(s.model.image, sink);
    }
  }
  std::fclose(sink);
  SetPixelCounter(state, s);
}

void EncodeGiflib(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  const Picture& p = s.picture;
  std::vector<GifColorType> colors(size_t{1} << CountPaletteBits(s.model.global->palette) << 1);
  for (size_t i = 0; i < p.colors.size(); ++i)
    colors[i] = {p.colors[i].red, p.colors[i].green, p.colors[i].blue};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = EGifOpen(nullptr, DiscardOutput, &error);
    EGifPutScreenDesc(gif, p.width, p.height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, p.width, p.height, p.interlace, nullptr);
    for (int y : s.row_order)
      EGifPutLine(gif,
                  const_cast<GifPixelType*>(&p.rows[size_t{static_cast<unsigned>(y)} * p.width]),
                  p.width);
    EGifCloseFile(gif, &error);
  }
  GifFreeMapObject(map);
  SetPixelCounter(state, s);
}

// ---- Summary ---------------------------------------------------------------------------------

// Keeps the seconds per iteration of every run and prints the side-by-side table at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, fresh] = seconds_.emplace(run.benchmark_name(), seconds);
      if (!fresh) it->second = std::min(it->second, seconds);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-9s %-7s %10s %10s %10s %7s %7s  %s\n", "image", "op", "agif", "giflib",
                "agif-ref", "ratio", "target", "(ns per pixel; ratio = agif / giflib)");
    for (const Subject& s : subjects) {
      for (const char* op : {"decode", "encode"}) {
        const double px = static_cast<double>(Pixels(s));
        const double agif = Lookup(op, s, "agif") / px * 1e9;
        const double giflib = Lookup(op, s, "giflib") / px * 1e9;
        const double ref = Lookup(op, s, "agif-ref") / px * 1e9;
        const double target = std::strcmp(op, "decode") == 0 ? 0.45 : 0.5;
        const double ratio = agif / giflib;
        std::printf("%-9s %-7s %10.2f %10.2f %10.2f %7.3f %7.2f  %s\n", s.picture.name.c_str(), op,
                    agif, giflib, ref, ratio, target,
                    std::isnan(ratio) ? ""
                    : ratio <= target ? "met"
                                      : "NOT MET");
      }
      std::printf("%-9s %dx%d%s, %zu colours; encoders agree: %s; decodes like giflib: %s\n", "",
                  s.picture.width, s.picture.height, s.picture.interlace ? " interlaced" : "",
                  s.picture.colors.size(), s.encodings_agree ? "yes" : "NO",
                  s.decodes_like_giflib ? "yes" : "NO");
    }
    PrintZoravenRun();
    std::fflush(stdout);
  }

 private:
  double Lookup(const char* op, const Subject& s, const char* side) const {
    const auto it = seconds_.find(std::string(op) + "/" + s.picture.name + "/" + side);
    return it == seconds_.end() ? std::nan("") : it->second;
  }

  void PrintZoravenRun() const {
    const ZoravenRun& z = zoraven_run;
    if (!z.ran) {
      std::printf("\nzoraven run: not measured\n");
      return;
    }
    double decode = std::nan("");
    for (const Subject& s : subjects)
      if (s.picture.name == z.picture) decode = Lookup("decode", s, "agif");
    const double mib = 1024.0 * 1024.0;
    const double limit_kib = (1.2 * static_cast<double>(z.pixels) + 4 * mib) / 1024.0;
    const double ratio = z.seconds / decode;
    std::printf(
        "\nzoraven run on %s (%llu pixels), exit status %d:\n"
        "  time     %8.2f ms (fastest run); library decode %8.2f ms; ratio %.2f (target 1.30) %s\n"
        "  peak RSS %8.2f MiB; limit 1.2 x pixels + 4 MiB = %.2f MiB %s\n",
        z.picture.c_str(), static_cast<unsigned long long>(z.pixels), z.status, z.seconds * 1e3,
        decode * 1e3, ratio,
        std::isnan(ratio) ? ""
        : ratio <= 1.3    ? "met"
                          : "NOT MET",
        static_cast<double>(z.max_rss_kib) / 1024.0, limit_kib / 1024.0,
        static_cast<double>(z.max_rss_kib) <= limit_kib ? "met" : "NOT MET");
  }

  std::map<std::string, double> seconds_;
};

// ---- Set-up --------------------------------------------------------------------------------

// Makes and writes the pictures' GIF files in a child process, so that this process stays
// small for the zoraven runs that it forks (a child's peak memory counts what it had before
// exec).
bool WriteFilesInChild(const std::string& dir) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (const Picture& p : MakePictures())
      if (!WriteGifFile(p, dir + "/" + p.name + ".gif")) _exit(1);
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the built zoraven in `dir` on `base` (the GIF's name without ".gif"; a path that
// starts with "/" would be taken for a switch) and waits for it.
bool RunZoravenOnce(const std::string& dir, const std::string& base, double& seconds,
                    long& max_rss_kib, int& status) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(ZORAVEN_EXE, "zoraven", base.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  struct rusage usage {};
  if (wait4(pid, &wstatus, 0, &usage) != pid) return false;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  max_rss_kib = usage.ru_maxrss;
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return true;
}

void MeasureZoraven(const std::string& dir) {
  constexpr int kRuns = 5;
  ZoravenRun& z = zoraven_run;
  z.picture = kLargestName;
  z.pixels = uint64_t{kLargestSize} * kLargestSize;
  for (int i = 0; i < kRuns; ++i) {
    double seconds = 0;
    long rss = 0;
    int status = -1;
    if (!RunZoravenOnce(dir, z.picture, seconds, rss, status)) return;
    z.seconds = z.ran ? std::min(z.seconds, seconds) : seconds;
    z.max_rss_kib = std::max(z.max_rss_kib, rss);
    z.status = status;
    z.ran = true;
  }
}

// Reads each file back with the library, compares with giflib's decoding and with the
// picture, and checks that both encoders write the same bytes.
void PrepareSubjects(std::vector<Picture>& pictures, const std::string& dir) {
  for (Picture& p : pictures) {
    Subject s;
    s.path = dir + "/" + p.name + ".gif";
    s.data_offset = ImageDataOffset(ReadAll(s.path));
    s.model = MakeModel(p);
    s.row_order = RowOrder(p);

    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, s.path.c_str());
    gifimgtype* image = fp ? ReadImage(global, fp) : nullptr;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(s.path.c_str(), &error);
    if (image != nullptr && gif != nullptr && DGifSlurp(gif) == GIF_OK) {
      const GifByteType* raster = gif->SavedImages[0].RasterBits;
      bool same = true;
      for (size_t y = 0; y < p.height && same; ++y)
        for (size_t x = 0; x < p.width; ++x)
          same = same && image->pixels[x][y] == raster[y * p.width + x] &&
                 raster[y * p.width + x] == p.rows[y * p.width + x];
      s.decodes_like_giflib = same;
    }
    if (gif != nullptr) DGifCloseFile(gif, &error);
    if (fp != nullptr) std::fclose(fp);
    DeallocateImage(image);
    if (global != nullptr) DeallocateGlobal(global);

    std::vector<uint8_t> written[2];
    for (int path = 0; path < 2; ++path) {
      char* data = nullptr;
      size_t size = 0;
      FILE* out = open_memstream(&data, &size);
      if (path == 0) {
        WriteLWZImage(s.model.image, out);
      } else {
        gifcode::WriteLWZImageReference(s.model.image, out);
      }
      std::fclose(out);
      written[path].assign(data, data + size);
      std::free(data);
    }
    s.encodings_agree = written[0] == written[1];
    s.picture = std::move(p);
    subjects.push_back(std::move(s));
  }
}

void RegisterBenchmarks() {
  for (size_t i = 0; i < subjects.size(); ++i) {
    const std::string name = subjects[i].picture.name;
    benchmark::RegisterBenchmark(("decode/" + name + "/agif").c_str(), DecodeAgif, i)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/" + name + "/giflib").c_str(), DecodeGiflib, i)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/" + name + "/agif-ref").c_str(), DecodeAgifReference, i)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + name + "/agif").c_str(), EncodeAgif, i, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + name + "/giflib").c_str(), EncodeGiflib, i)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + name + "/agif-ref").c_str(), EncodeAgif, i, true)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  char dir_template[] = "/tmp/zrvbenchXXXXXX";  // no dot: zoraven cuts names at the first
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;

  if (!WriteFilesInChild(dir)) {
    std::fprintf(stderr, "cannot write the benchmark images in %s\n", dir.c_str());
    return 1;
  }
  MeasureZoraven(dir);

  std::vector<Picture> pictures = MakePictures();
  PrepareSubjects(pictures, dir);
  RegisterBenchmarks();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (Subject& s : subjects) FreeModel(s.model);
  std::filesystem::remove_all(dir);
  return 0;
}
