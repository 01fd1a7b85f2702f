// The benchmark's whole-run timer: the built zoraven on a file, against a process that only
// decodes the same file, run alternately; and single runs of the sample and of a file whose
// descriptor claims 65535 x 65535 pixels with no pixel data behind it; and --set on GIFs of
// many images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One program run to its end: wall time and the peak resident set size the kernel reports.
struct ProcessRun {
  bool ran = false;
  int status = -1;  // exit status, or -1 when it did not exit normally
  double seconds = 0;
  long max_rss_kib = 0;
};

// Runs `argv` (its program first) in directory `dir` with its output thrown away. The peak
// RSS of a forked child counts the memory of its parent at the fork, so the parent must
// still be small when it calls this.
ProcessRun RunProcess(const std::string& dir, const std::vector<std::string>& argv);

struct WholeRun {
  std::string picture;
  uint64_t pixels = 0;
  std::vector<ProcessRun> zoraven;       // zoraven NAME, in a fresh directory
  std::vector<ProcessRun> zoraven_over;  // zoraven NAME, over the outputs of an earlier run
  std::vector<ProcessRun> decode_only;   // zoraven_decode_only NAME.gif, or the PNG's
};

// The programs on dir/NAME.gif in turn, `runs` times each: zoraven in a fresh directory
// holding only the GIF, the decode-only process, and zoraven over existing outputs, whose
// new files then take the old ones' names. The outputs written over are left to reach the
// disk before the next run, so that no run shares the machine with an earlier one's writes.
WholeRun MeasureWholeRun(const std::string& dir, const std::string& name, uint64_t pixels,
                         int runs);
// The same on dir/NAME`extension`, typed with its extension, and `decoder` as the process
// that only decodes it.
WholeRun MeasureWholeRunOf(const std::string& dir, const std::string& name,
                           const std::string& extension, const std::string& decoder,
                           uint64_t pixels, int runs);

// Median wall time and largest peak RSS of runs that ran.
double MedianSeconds(const std::vector<ProcessRun>& runs);
long PeakRssKib(const std::vector<ProcessRun>& runs);

// zoraven --set on one GIF of many images, each of which gives a cel.
struct SetRun {
  uint32_t images = 0;
  ProcessRun run;  // the fastest
};

// Writes dir/NAME.gif, a GIF of `images` images of one pixel of colour 1 (colour 0 is the
// transparent one), and times `zoraven --set NAME NAME` on it in a fresh directory, the
// fastest of `runs` (one when a run takes more than a second).
SetRun MeasureSetRun(const std::string& dir, const std::string& name, uint32_t images, int runs);

// Writes dir/NAME.gif: a two-colour GIF whose only image descriptor claims 65535 x 65535
// pixels, followed by a code size byte and no data sub-block; colour 1 is transparent, so
// that -z has colours to swap.
bool WriteSizeClaim(const std::string& dir, const std::string& name);

}  // namespace bench
