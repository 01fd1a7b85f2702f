// Side-by-side benchmark of the library's LZW decoding and encoding against giflib, stb_image,
// wuffs and cgif on generated pictures and real photographs, then whole zoraven runs against a
// decode-only process, and the size-claim run beside the sample's.
// Usage: zoraven_bench [--runs=N] [--real=DIR] [benchmark flags]
// (N: runs of each whole-run program, 5 by default; DIR: GIFs of real photographs, such as
// bench/make_real_pictures.py makes, each a further picture of every table).
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agif.h"
#include "first_image.h"
#include "gifcode.h"
#include "gifcode_internal.h"
#include "peers.h"
#include "pictures.h"
#include "reference_encoder.h"
#include "report.h"
#include "whole_run.h"

namespace {

using bench::Picture;

// The GIF of the picture NAME in DIR.
std::string GifIn(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".gif";
}

// ---- The pictures as the library's model and as files ----------------------------------

gifpaltype* MakePalette(const std::vector<RGBtype>& colors) {
  gifpaltype* palette = AllocatePalette();
  for (size_t i = 0; i < colors.size(); ++i) palette->color[i] = colors[i];
  // The count is a 16-bit field because a full palette has 256 colours, one more than a byte can
  // hold. Entries past the count are not set here.
  palette->totalcolors = static_cast<int16_t>(colors.size());
  return palette;
}

// The picture as the library's model, its palette owned by `global`.
struct Model {
  gifglbltype* global = nullptr;
  // Its palette pointer is the very one in `global`, so the palette has one owner and must not be
  // released through the image as well.
  gifimgtype* image = nullptr;
};

// Turns the row-major picture into the library's column-first layout: in a picture 10 wide, the
// pixel at x 3, y 2 is rows[23] and goes to pixels[3][2]. The caller releases the result with
// FreeModel.
Model MakeModel(const Picture& p) {
  Model m;
  m.global = AllocateGlobal();
  m.global->width = p.width;
  m.global->height = p.height;
  m.global->palette = MakePalette(p.colors);
  m.image = AllocateImage();
  // Both sizes go in through the setters before the loop below writes pixels; DecodeAgifReference
  // keeps the same order.
  SetImageWidth(m.image, p.width);
  SetImageHeight(m.image, p.height);
  m.image->interlace = p.interlace ? 1 : 0;
  m.image->palette = m.global->palette;
  for (size_t y = 0; y < p.height; ++y)
    for (size_t x = 0; x < p.width; ++x) m.image->pixels[x][y] = p.rows[y * p.width + x];
  return m;
}

// Makes no DeallocatePalette call, since the image only borrows the global palette. Clearing the
// model afterwards leaves null pointers instead of dangling ones.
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
  // EndGIF is the last use of `fp`; no fclose follows it.
  const bool ok = EndGIF(fp) == 0;
  FreeModel(m);
  return ok;
}

// A real photograph's GIF as a picture: its first image as the library reads it.
bool ReadPicture(const std::string& path, const std::string& name, Picture& p) {
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, path.c_str());
  if (fp == nullptr) return false;
  gifimgtype* image = ReadImage(global, fp);
  // An image without colours or with an empty side is refused, because the encoders need a palette
  // and the time per pixel would divide by zero.
  const bool ok =
      image != nullptr && image->palette != nullptr && image->width > 0 && image->height > 0;
  if (ok) {
    p.name = name;
    p.width = image->width;
    p.height = image->height;
    p.interlace = image->interlace != 0;
    p.real = true;
    const gifpaltype* palette = image->palette;
    // Takes just the colours in use, so colors.size() later gives the encoders the true colour
    // count rather than the capacity of the library's array.
    p.colors.assign(palette->color, palette->color + palette->totalcolors);
    p.what = "photo, " + std::to_string(palette->totalcolors) + " colours";
    // One side is widened before multiplying, because 65535 x 65535 does not fit a 32-bit int.
    p.rows.resize(size_t{p.width} * p.height);
    for (size_t y = 0; y < p.height; ++y)
      for (size_t x = 0; x < p.width; ++x) p.rows[y * p.width + x] = image->pixels[x][y];
  }
  if (image != nullptr) {
    // A palette of the image's own is released here. When the image shares the global one,
    // DeallocateGlobal below releases it, and doing it here too would free it twice.
    if (image->palette != global->palette) DeallocatePalette(image->palette);
    DeallocateImage(image);
  }
  std::fclose(fp);
  if (global != nullptr) DeallocateGlobal(global);
  return ok;
}

// The first image of a GIF file through the library, in row order; empty when unreadable.
std::vector<uint8_t> LibraryRows(const std::string& path) {
  std::vector<uint8_t> rows;
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, path.c_str());
  if (fp == nullptr) return rows;
  if (gifimgtype* image = ReadImage(global, fp)) {
    // Walks the column-first pixels row by row, so that Check can compare the result with
    // Picture::rows directly.
    for (size_t y = 0; y < image->height; ++y)
      for (size_t x = 0; x < image->width; ++x) rows.push_back(image->pixels[x][y]);
    if (image->palette != global->palette) DeallocatePalette(image->palette);
    DeallocateImage(image);
  }
  std::fclose(fp);
  if (global != nullptr) DeallocateGlobal(global);
  return rows;
}

// ---- Shared state of the run -------------------------------------------------------------

struct Subject {
  Picture picture;
  // Written by the child process before this process makes any picture. The decoding benchmarks
  // open it anew in each iteration.
  std::string path;
  long data_offset = 0;  // where the first image's LZW data start
  Model model;           // the picture as the encoders read it
  // The order in which GiflibEncode hands over the rows: top to bottom, or pass by pass for an
  // interlaced picture.
  std::vector<int> row_order;
};

// Filled by PrepareSubjects before the benchmarks are registered. They keep an index into this
// vector, so its elements must keep their places until the run is over.
std::vector<Subject> subjects;
// Collected by MeasureRuns and Check, then handed to the reporter, so both must have finished
// before the reporter is used.
bench::Facts facts;

// Reports time per pixel. The rate flag multiplies the pixels by the iterations and divides by the
// time, and kInvert turns the quotient over: 1,000,000 pixels in 10 iterations taking 0.05 s give
// 2e8 pixels a second, hence 5e-9 s, or 5 ns, a pixel.
void SetPixelCounter(benchmark::State& state, const Subject& s) {
  state.counters["ns_per_px"] = benchmark::Counter(
      static_cast<double>(uint64_t{s.picture.width} * s.picture.height),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Benchmarks --------------------------------------------------------------------------

void DecodeAgif(benchmark::State& state, size_t which) {
  // Each iteration covers the whole way: open, header, decode, close and release. The file is read
  // through stdio every time, as the peers' decoders open theirs.
  const Subject& s = subjects[which];
  for (auto _ : state) {
    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, s.path.c_str());
    gifimgtype* image = fp != nullptr ? ReadImage(global, fp) : nullptr;
    // The image is null both when the file did not open and when decoding failed, so the stream
    // and the global part are each tested before release. The loop must be left after
    // SkipWithError.
    if (image == nullptr) {
      state.SkipWithError("the library cannot read the file");
      if (fp != nullptr) std::fclose(fp);
      if (global != nullptr) DeallocateGlobal(global);
      break;
    }
    // Makes one pixel count as used, so that the compiler cannot drop the decoding as dead work.
    benchmark::DoNotOptimize(image->pixels[0][0]);
    std::fclose(fp);
    DeallocateImage(image);
    DeallocateGlobal(global);
  }
  SetPixelCounter(state, s);
}

// The per-value decoding path on the same data: the stream positioned at the image data.
// The row road: ReadImageRows, as the converter reads a GIF.
void DecodeAgifRows(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    gifglbltype* global = nullptr;
    FILE* fp = ReadGIF(&global, s.path.c_str());
    gifrowstype rows;
    gifimgtype* image = ReadImageRows(global, fp, &rows);
    benchmark::DoNotOptimize(rows.row[0][0]);
    std::fclose(fp);
    // The row buffers are released apart from the image, which is a separate allocation with its
    // own call.
    DeallocateRows(&rows);
    DeallocateImage(image);
    DeallocateGlobal(global);
  }
  SetPixelCounter(state, s);
}

void DecodeAgifReference(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  const auto values = std::make_unique<gifcode::ValueDecoder>();
  for (auto _ : state) {
    FILE* fp = std::fopen(s.path.c_str(), "rb");
    if (fp == nullptr) {
      state.SkipWithError("the file cannot be opened");
      break;
    }
    std::fseek(fp, s.data_offset, SEEK_SET);
    gifimgtype* image = AllocateImage();
    SetImageWidth(image, s.picture.width);
    SetImageHeight(image, s.picture.height);
    image->interlace = s.picture.interlace ? 1 : 0;
    gifcode::ReadLWZImageReference(*values, image, fp);
    benchmark::DoNotOptimize(image->pixels[0][0]);
    std::fclose(fp);
    DeallocateImage(image);
  }
  SetPixelCounter(state, s);
}

// One body serves giflib, stb_image and wuffs, chosen by the function pointer. The null output
// makes each adapter skip copying its result, so the copy is not part of the measured time.
void DecodePeer(benchmark::State& state, size_t which,
                bool (*decode)(const std::string&, std::vector<uint8_t>*)) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    if (!decode(s.path, nullptr)) {
      state.SkipWithError("the peer cannot read the file");
      break;
    }
  }
  SetPixelCounter(state, s);
}

// Both encoders read the same model, so `reference` changes nothing but the code path. The sink is
// opened once outside the loop to keep the open and close out of the timing.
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

// The row entry on the picture's rows, where they stand.
void EncodeAgifRows(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  // Encodes from the picture's rows and not from `model`, so the gap to EncodeAgif reflects the
  // memory layout as well as the encoder.
  const Picture& p = s.picture;
  FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    WriteLWZRows(p.rows.data(), p.width, p.width, p.height, p.interlace ? 1 : 0,
                 static_cast<int>(p.colors.size()), sink);
  }
  std::fclose(sink);
  SetPixelCounter(state, s);
}

// Unlike EncodeAgif, which writes only the image data, each iteration here builds a whole GIF,
// with its screen header and colour map.
void EncodeGiflib(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    if (!bench::GiflibEncode(s.picture, s.row_order, nullptr)) {
      state.SkipWithError("giflib cannot write the picture");
      break;
    }
  }
  SetPixelCounter(state, s);
}

void EncodeCgif(benchmark::State& state, size_t which) {
  const Subject& s = subjects[which];
  for (auto _ : state) {
    if (!bench::CgifEncode(s.picture, nullptr)) {
      state.SkipWithError("cgif cannot write the picture");
      break;
    }
  }
  SetPixelCounter(state, s);
}

// The arguments after the name are bound to the benchmark function: Register("decode/photo/stb",
// DecodePeer, 0, bench::StbDecode) later calls DecodePeer(state, 0, bench::StbDecode).
template <class... Args>
void Register(const std::string& name, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->Unit(benchmark::kMillisecond);
}

// Needs `subjects` complete, since it registers indices into it. A peer that was not built in is
// left out here, because its stub returns false and would show up as a failed benchmark.
void RegisterBenchmarks() {
  for (size_t i = 0; i < subjects.size(); ++i) {
    const std::string decode = "decode/" + subjects[i].picture.name;
    const std::string encode = "encode/" + subjects[i].picture.name;
    Register(decode + "/agif", DecodeAgif, i);
    Register(decode + "/rows", DecodeAgifRows, i);
    Register(decode + "/giflib", DecodePeer, i, bench::GiflibDecode);
    if (bench::kHaveStb) Register(decode + "/stb", DecodePeer, i, bench::StbDecode);
    if (bench::kHaveWuffs) Register(decode + "/wuffs", DecodePeer, i, bench::WuffsDecode);
    Register(decode + "/agif-ref", DecodeAgifReference, i);
    Register(encode + "/agif", EncodeAgif, i, false);
    Register(encode + "/agif-rows", EncodeAgifRows, i);
    Register(encode + "/giflib", EncodeGiflib, i);
    if (bench::kHaveCgif) Register(encode + "/cgif", EncodeCgif, i);
    Register(encode + "/agif-ref", EncodeAgif, i, true);
  }
}

// ---- Set-up --------------------------------------------------------------------------------

constexpr const char* kSampleName = "sample";
constexpr const char* kClaimName = "claim";
// A bare file name: WriteSetPalette puts it in the working directory of the benchmark, and the
// runs receive that directory separately from their arguments.
constexpr const char* kSetName = "SET.kcf";

// A set's palette file for -p: the 16 colours of a KiSS palette file, black and white first.
bool WriteSetPalette(const std::string& dir) {
  uint8_t bytes[32 + 16 * 3] = {'K', 'i', 'S', 'S', 0x10, 24, 0, 0, 16, 0, 1, 0};
  // Starts at colour 1 because the initialiser already left colour 0 black. Colour n sits at byte
  // 32 + 3n: colour 2 fills bytes 38 to 40 with 34, and colour 15 fills bytes 77 to 79, the last
  // of the array, with 255.
  for (int n = 1; n < 16; ++n)
    for (int c = 0; c < 3; ++c) bytes[32 + 3 * n + c] = static_cast<uint8_t>(n == 1 ? 255 : 17 * n);
  FILE* fp = std::fopen((dir + "/" + kSetName).c_str(), "wb");
  if (fp == nullptr) return false;
  const bool written = std::fwrite(bytes, 1, sizeof bytes, fp) == sizeof bytes;
  // The close comes first in the expression, so the stream is closed even after a short write, and
  // a failed flush still counts as an error.
  return std::fclose(fp) == 0 && written;
}

// Makes and writes the GIF files in a child process, so that this process stays small for
// the runs it forks: a child's peak memory counts what its parent had at the fork. The real
// photographs' GIFs are copied from `real` under their own names. Writes the pictures'
// names, one a line, on `names`.
bool WriteFilesInChild(const std::string& dir, const std::vector<std::string>& real,
                       std::vector<std::string>& names) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    for (const Picture& p : bench::MakePictures()) {
      if (!WriteGifFile(p, GifIn(dir, p.name))) _exit(1);
      std::fprintf(out, "%s\n", p.name.c_str());
    }
    std::error_code error;
    for (const std::string& path : real) {
      const std::string name = std::filesystem::path(path).stem().string();
      std::filesystem::copy_file(path, GifIn(dir, name), error);
      if (error) _exit(1);
      std::fprintf(out, "%s\n", name.c_str());
    }
    std::fclose(out);
    std::filesystem::copy_file(ZORAVEN_SOURCE_DIR "/examples/sample.gif", GifIn(dir, kSampleName),
                               error);
    if (error || !bench::WriteSizeClaim(dir, kClaimName) || !WriteSetPalette(dir)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    names.emplace_back(line);
  }
  std::fclose(in);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fastest of `runs` zoraven runs on dir/NAME.gif, with `options` before the name; a run
// longer than a second is not repeated.
bench::ProcessRun FastestZoraven(const std::string& dir, const std::string& name, int runs,
                                 const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {ZORAVEN_EXE};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(name);
  bench::ProcessRun best;
  for (int i = 0; i < runs; ++i) {
    const bench::ProcessRun run = bench::RunProcess(dir, argv);
    // Until one run has succeeded, the newest result is taken, even a failed one. After that a
    // failed run never replaces a success, and a success must be faster.
    if (!best.ran || (run.ran && run.seconds < best.seconds)) best = run;
    // With five runs asked for, a program needing 1.4 s is run once and one needing 0.2 s five
    // times.
    if (run.seconds > 1.0) break;
  }
  return best;
}

// The pixels of a GIF's logical screen, from the file's first ten bytes.
uint64_t ScreenPixels(const std::string& path) {
  uint8_t head[10] = {};
  if (FILE* fp = std::fopen(path.c_str(), "rb")) {
    // A short file gets width 0 and so 0 pixels. A file that does not open gives the same, because
    // the buffer starts zeroed.
    if (std::fread(head, 1, sizeof head, fp) != sizeof head) head[6] = head[7] = 0;
    std::fclose(fp);
  }
  // Both sizes are little-endian: bytes 0x8D 0x04 make 141 + 4 * 256 = 1165.
  return uint64_t(head[6] | head[7] << 8) * uint64_t(head[8] | head[9] << 8);
}

// Before any picture is made in this process, which must stay small for the runs it forks.
void MeasureRuns(const std::string& dir, const std::vector<std::string>& names, int runs) {
  for (const std::string& name : names)
    facts.whole_runs.push_back(
        bench::MeasureWholeRun(dir, name, ScreenPixels(GifIn(dir, name)), runs));
  facts.sample = FastestZoraven(dir, kSampleName, runs);
  // The claim is past the default picture limit, which would refuse it unread.
  const std::vector<std::string> no_limit = {"--max-pixels", "0"};
  facts.claim = FastestZoraven(dir, kClaimName, runs, no_limit);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-z"}, {"-p", kSetName}, {"-z", "-p", kSetName}}) {
    std::string shown;
    for (const std::string& option : options) shown += (shown.empty() ? "" : " ") + option;
    std::vector<std::string> args = no_limit;
    args.insert(args.end(), options.begin(), options.end());
    facts.claim_options.emplace_back(shown, FastestZoraven(dir, kClaimName, runs, args));
  }
  for (const uint32_t images : {10000u, 20000u}) {
    facts.set_runs.push_back(bench::MeasureSetRun(dir, "many", images, runs));
  }
  facts.soft_edges = bench::MeasureSoftEdges(dir);
}

// Checks that the library and each peer agree on each picture, and that both encoders of the
// library write the same bytes.
bench::ImageFacts Check(const Subject& s) {
  const Picture& p = s.picture;
  bench::ImageFacts f{p.name, p.what, p.width, p.height, p.interlace, p.flat};
  f.real = p.real;
  std::vector<uint8_t> giflib;
  // p.rows is the expected answer for giflib and the library alike. For a real photograph those
  // rows came from the library itself, so there the independent evidence is giflib's result.
  f.decodes_like_giflib =
      bench::GiflibDecode(s.path, &giflib) && giflib == p.rows && LibraryRows(s.path) == p.rows;
  if (bench::kHaveStb) {
    std::vector<uint8_t> rgba;
    // stb_image returns colours, so each index is looked up in the palette and compared with four
    // bytes, alpha being 255. The size is tested first to keep the loop inside `rgba`, and the
    // loop stops at the first difference.
    bool same = bench::StbDecode(s.path, &rgba) && rgba.size() == p.rows.size() * 4;
    for (size_t i = 0; same && i < p.rows.size(); ++i) {
      const RGBtype& c = p.colors[p.rows[i]];
      same = rgba[4 * i] == c.red && rgba[4 * i + 1] == c.green && rgba[4 * i + 2] == c.blue &&
             rgba[4 * i + 3] == 255;
    }
    f.stb_agrees = same;
  }
  if (bench::kHaveWuffs) {
    std::vector<uint8_t> wuffs;
    f.wuffs_agrees = bench::WuffsDecode(s.path, &wuffs) && wuffs == p.rows;
  }
  if (bench::kHaveCgif) {
    std::vector<uint8_t> file;
    // cgif's output goes through a temporary file because LibraryRows reads from a path. The file
    // is removed once it has been read back.
    const std::string path = s.path + ".cgif";
    bool same = bench::CgifEncode(p, &file);
    if (FILE* fp = std::fopen(path.c_str(), "wb")) {
      same = same && std::fwrite(file.data(), 1, file.size(), fp) == file.size();
      same = std::fclose(fp) == 0 && same;
    }
    std::vector<uint8_t> rows = LibraryRows(path);
    f.cgif_reads_back = same && rows == p.rows;
    std::remove(path.c_str());
  }
  // Slot 0 holds the model encoder's bytes, slot 1 the row encoder's and slot 2 the reference's,
  // which the other two are measured against.
  std::vector<uint8_t> written[3];
  for (int path = 0; path < 3; ++path) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    if (path == 0) {
      WriteLWZImage(s.model.image, out);
    } else if (path == 1) {
      WriteLWZRows(p.rows.data(), p.width, p.width, p.height, p.interlace ? 1 : 0,
                   static_cast<int>(p.colors.size()), out);
    } else {
      gifcode::WriteLWZImageReference(s.model.image, out);
    }
    // open_memstream sets `data` and `size` reliably only on a flush or close, so the copy must
    // come after this. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    written[path].assign(data, data + size);
    std::free(data);
  }
  f.encoders_agree = written[0] == written[2] && written[1] == written[2];
  return f;
}

void PrepareSubjects(const std::string& dir, const std::vector<std::string>& real) {
  std::vector<Picture> pictures = bench::MakePictures();
  for (const std::string& path : real) {
    const std::string name = std::filesystem::path(path).stem().string();
    Picture p;
    if (ReadPicture(GifIn(dir, name), name, p)) {
      pictures.push_back(std::move(p));
    } else {
      std::fprintf(stderr, "%s: no image the library reads; left out\n", path.c_str());
    }
  }
  for (Picture& p : pictures) {
    Subject s;
    s.path = GifIn(dir, p.name);
    const std::vector<uint8_t> file = bench::ReadAll(s.path);
    const testing_support::FirstImage first =
        testing_support::FindFirstImage(file.data(), file.size());
    s.data_offset = first.complete ? static_cast<long>(first.data_offset) : 0;
    s.model = MakeModel(p);
    s.row_order = bench::RowOrder(p);
    s.picture = std::move(p);
    facts.images.push_back(Check(s));
    subjects.push_back(std::move(s));
  }
}

struct Options {
  int runs = 5;
  std::vector<std::string> real;  // the real photographs' GIFs, sorted
};

// Takes --runs=N and --real=DIR out of the arguments.
Options TakeOptions(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      options.runs = std::max(1, static_cast<int>(std::strtol(argv[i] + 7, nullptr, 10)));
    } else if (std::strncmp(argv[i], "--real=", 7) == 0) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i] + 7, error))
        if (entry.path().extension() == ".gif") options.real.push_back(entry.path().string());
      if (error) std::fprintf(stderr, "%s: %s\n", argv[i] + 7, error.message().c_str());
    } else {
      argv[kept++] = argv[i];
    }
  }
  std::sort(options.real.begin(), options.real.end());
  argc = kept;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // A writable array, since mkdtemp replaces the six X characters in place.
  char dir_template[] = "/tmp/zrvbenchXXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;

  std::vector<std::string> names;
  if (!WriteFilesInChild(dir, options.real, names)) {
    std::fprintf(stderr, "cannot write the benchmark images in %s\n", dir.c_str());
    return 1;
  }
  // Has to precede PrepareSubjects, whose pictures and models would enlarge this process and with
  // it the memory figures of the programs it forks.
  MeasureRuns(dir, names, options.runs);

  PrepareSubjects(dir, options.real);
  RegisterBenchmarks();
  bench::TableReporter reporter(facts);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (Subject& s : subjects) FreeModel(s.model);
  std::filesystem::remove_all(dir);
  return 0;
}
