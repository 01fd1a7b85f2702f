// The benchmark's closing tables: decode and encode times per pixel against every peer with
// their ratios and targets, the whole zoraven runs against the decode-only process, and the
// size-claim run beside the sample's.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "soft_edges.h"
#include "whole_run.h"

namespace bench {

// What the tables say about one picture besides its times.
struct ImageFacts {
  std::string name;
  std::string what;
  uint16_t width = 0;
  uint16_t height = 0;
  bool interlace = false;
  bool flat = false;
  bool real = false;            // a real photograph
  bool encoders_agree = false;  // the library's encoder and the per-value reference
  bool decodes_like_giflib = false;
  int stb_agrees = -1;       // stb_image's RGBA matches the picture's colours; -1: no stb
  int wuffs_agrees = -1;     // wuffs's colour indices are the picture's; -1: no wuffs
  int cgif_reads_back = -1;  // cgif's GIF reads back as the picture; -1: no cgif
  [[nodiscard]] uint64_t Pixels() const { return uint64_t{width} * height; }
};

struct Facts {
  std::vector<ImageFacts> images;
  std::vector<WholeRun> whole_runs;
  ProcessRun sample;  // zoraven on examples/sample.gif
  ProcessRun claim;   // zoraven on the size-claim file
  // The same with -z, -p SET.kcf and both: the options that rewrite the stored pixels.
  std::vector<std::pair<std::string, ProcessRun>> claim_options;
  uint64_t sample_pixels = 0;
  std::vector<SetRun> set_runs;  // --set on GIFs of 10,000 and 20,000 images
  SoftEdgeRun soft_edges;        // anti-aliased drawings as 32-bit and palette cels
};

// The console output of Google Benchmark, then the tables. Benchmarks are named
// OP/PICTURE/SIDE (decode/photo/giflib); of repeated runs the median counts (the median
// aggregate when only aggregates are reported).
class TableReporter : public benchmark::ConsoleReporter {
 public:
  explicit TableReporter(const Facts& facts) : facts_(facts) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  [[nodiscard]] double PerPixel(const std::string& op, const ImageFacts& image,
                                const std::string& side) const;
  void PrintCodecTables() const;
  void PrintWholeRuns() const;
  void PrintSizeClaim() const;
  void PrintSetRuns() const;
  void PrintSoftEdges() const;

  const Facts& facts_;
  std::map<std::string, std::vector<double>> seconds_;  // per iteration, of each run
  std::map<std::string, double> medians_;               // of the median aggregates
};

}  // namespace bench
