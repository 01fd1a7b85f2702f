// Child processes of the benchmark, their wall time and peak memory.
#include "whole_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace bench {

// Starts programs as child processes, times them and reads their peak memory, and writes the small
// GIFs some of those runs need. Each run goes through RunProcess, which forks, changes directory,
// replaces the child with the program and waits for it. MeasureRuns calls it for three kinds of
// run in rotation and gathers the results by kind, which MedianSeconds and PeakRssKib then reduce
// to one figure, while MeasureSetRun keeps a single fastest run. Failures to fork or wait come
// back as a run whose ran is false.
ProcessRun RunProcess(const std::string& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // execv takes pointers to writable characters, so the arguments are copied; the copies must
  // outlive args, which points into them.
  std::vector<std::string> copies = argv;
  args.reserve(copies.size() + 1);
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  ProcessRun run;
  // The clock starts before the fork, so the time includes creating the process and loading the
  // program.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    // _exit skips the parent's exit handlers and the stdio buffers the fork copied, which exit
    // would write out a second time. A child that fails here or at execv still counts as run, with
    // status 127.
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this child, where getrusage would give the largest peak of all
  // children waited for so far.
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_rss_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.ran = true;
  return run;
}

namespace {

// Waits for the outputs of a zoraven run on NAME to reach the disk.
void SettleOutputs(const std::string& dir, const std::string& name) {
  const std::string base = dir + "/" + name;
  for (const char* extension : {".cel", ".kcf"}) {
    // A read-only descriptor is enough, as fdatasync writes out the file's data whichever process
    // wrote them. An output that does not exist is passed over.
    const int fd = open((base + extension).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    fdatasync(fd);
    close(fd);
  }
}

}  // namespace

namespace {

// The runs on dir/NAME`extension`, zoraven given `typed`.
WholeRun MeasureRuns(const std::string& dir, const std::string& name, const std::string& extension,
                     const std::string& typed, const std::string& decoder, uint64_t pixels,
                     int runs) {
  namespace fs = std::filesystem;
  WholeRun w;
  w.picture = name;
  w.pixels = pixels;
  const fs::path file = fs::path(dir) / (name + extension);
  const fs::path fresh = fs::path(dir) / ("fresh-" + name);
  RunProcess(dir, {ZORAVEN_EXE, typed});  // the outputs the runs over them replace
  // In turn, so that a change in the machine's load falls on all alike.
  for (int i = 0; i < runs; ++i) {
    std::error_code error;
    // Rebuilt each round, so that the run in it never finds outputs of the round before.
    fs::remove_all(fresh, error);
    fs::create_directory(fresh, error);
    // A link spares writing the picture again just before a timed run; the copy is for file
    // systems that refuse links.
    fs::create_hard_link(file, fresh / file.filename(), error);
    if (error) fs::copy_file(file, fresh / file.filename(), error);
    w.zoraven.push_back(RunProcess(fresh.string(), {ZORAVEN_EXE, typed}));
    w.decode_only.push_back(RunProcess(dir, {decoder, name + extension}));
    w.zoraven_over.push_back(RunProcess(dir, {ZORAVEN_EXE, typed}));
    // The rename over the old outputs started writing the new ones out; the next run,
    // whichever it is, starts once that is done rather than beside it.
    SettleOutputs(dir, name);
  }
  std::error_code error;
  fs::remove_all(fresh, error);
  return w;
}

}  // namespace

WholeRun MeasureWholeRun(const std::string& dir, const std::string& name, uint64_t pixels,
                         int runs) {
  // Here zoraven is typed the bare name, while the decoder gets the name with .gif.
  return MeasureRuns(dir, name, ".gif", name, ZORAVEN_DECODE_ONLY_EXE, pixels, runs);
}

WholeRun MeasureWholeRunOf(const std::string& dir, const std::string& name,
                           const std::string& extension, const std::string& decoder,
                           uint64_t pixels, int runs) {
  return MeasureRuns(dir, name, extension, name + extension, decoder, pixels, runs);
}

// Runs that did not run are left out, and 0 means none ran. An even count takes the mean of the
// middle two: 1, 2, 4 and 8 seconds give 3.
double MedianSeconds(const std::vector<ProcessRun>& runs) {
  std::vector<double> seconds;
  for (const ProcessRun& r : runs)
    if (r.ran) seconds.push_back(r.seconds);
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  const size_t middle = seconds.size() / 2;
  return seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
}

long PeakRssKib(const std::vector<ProcessRun>& runs) {
  long peak = 0;
  for (const ProcessRun& r : runs)
    if (r.ran) peak = std::max(peak, r.max_rss_kib);
  return peak;
}

SetRun MeasureSetRun(const std::string& dir, const std::string& name, uint32_t images, int runs) {
  namespace fs = std::filesystem;
  SetRun set;
  set.images = images;
  const fs::path fresh = fs::path(dir) / ("set-" + name);
  std::error_code error;
  fs::remove_all(fresh, error);
  fs::create_directory(fresh, error);
  static const uint8_t kHead[] = {'G',  'I', 'F', '8', '9', 'a', 1,   0,   1,  0,
                                  0x80, 0,   0,   0,   0,   0,   255, 255, 255};
  // A 1 x 1 image of colour 1: clear, 1, end in 3-bit codes.
  static const uint8_t kImage[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x4C, 0x01, 0x00};
  // The file is built in memory first: 19 bytes of head, 15 for each image and the trailer, so
  // 1000 images make 15020 bytes.
  std::string bytes(reinterpret_cast<const char*>(kHead), sizeof kHead);
  for (uint32_t i = 0; i < images; ++i)
    bytes.append(reinterpret_cast<const char*>(kImage), sizeof kImage);
  bytes.push_back(0x3B);
  FILE* fp = std::fopen((fresh / (name + ".gif")).c_str(), "wb");
  if (fp == nullptr) return set;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  // Closing comes first in the test, so the file is closed even after a short write, and is
  // complete on disk before zoraven opens it.
  if (std::fclose(fp) != 0 || !written) return set;
  for (int i = 0; i < runs; ++i) {
    const ProcessRun run = RunProcess(fresh.string(), {ZORAVEN_EXE, "--set", name, name});
    // The first result is taken whatever it is; after that a failed run never replaces one that
    // ran.
    if (!set.run.ran || (run.ran && run.seconds < set.run.seconds)) set.run = run;
    if (run.seconds > 1.0) break;
  }
  fs::remove_all(fresh, error);
  return set;
}

bool WriteSizeClaim(const std::string& dir, const std::string& name) {
  // These 40 bytes claim 4,294,836,225 pixels, just under 2 to the 32nd. The 0 after the code size
  // ends the image data at once.
  static const uint8_t kBytes[] = {
      'G',  'I',  'F', '8', '9', 'a',  0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0,  // screen, 2 colours
      0,    0,    0,   255, 255, 255,                                       // colour table
      0x21, 0xF9, 4,   1,   0,   0,    1,    0,                             // colour 1 clear
      0x2C, 0,    0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0x00,              // descriptor
      0x02, 0x00,                                                           // code size, no data
      0x3B};
  FILE* fp = std::fopen((dir + "/" + name + ".gif").c_str(), "wb");
  if (fp == nullptr) return false;
  const bool written = std::fwrite(kBytes, 1, sizeof kBytes, fp) == sizeof kBytes;
  return std::fclose(fp) == 0 && written;
}

}  // namespace bench
