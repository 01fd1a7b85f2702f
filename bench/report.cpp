// The tables at the end of a benchmark run, with each target beside its source.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace bench {
namespace {

// Decoding: at most 0.42 of giflib's time on the photos and noise, at most 0.08 on the flat
// cartoon, sequential or interlaced (the goals filed in issue 13, under what the fastest
// published GIF decoders reach: about 0.49 and 0.09).
constexpr double kDecodeTarget = 0.42;
constexpr double kDecodeFlatTarget = 0.08;
// Decoding through ReadImage in at most wuffs's time, on every picture (issue 19).
constexpr double kDecodeWuffsTarget = 1.0;
// Decoding through the row road (ReadImageRows) in at most 0.8 of wuffs's time (issue 19).
constexpr double kDecodeRowsWuffsTarget = 0.8;
// Encoding: at most 0.5 of giflib's time and 0.6 of cgif's on every picture, real
// photographs included (issue 19).
constexpr double kEncodeTarget = 0.5;
constexpr double kEncodeCgifTarget = 0.6;
// A whole zoraven run into a fresh directory: at most 1.2 times the process that only decodes
// the same file, and a peak RSS of at most a byte per pixel + 4 MiB (issue 19). A run over
// existing outputs also pays the filesystem's flush of the new data at the rename that
// replaces them, the price of outputs that are complete or not there; it has no target. The
// same target holds for a PNG against a process that only decodes it with libspng (issue 30).
constexpr double kWholeRunTarget = 1.2;
constexpr double kRssPerPixel = 1.0;
constexpr double kRssSlackMiB = 4;
// The size claim: peak RSS under 64 MiB, and a time of the same order as a small GIF's,
// taken here as under ten times the sample's (issue 12).
constexpr double kClaimRssMiB = 64;
constexpr double kClaimTimeRatio = 10;

constexpr double kMiB = 1024.0 * 1024.0;

const char* Verdict(double value, double target) {
  if (std::isnan(value)) return "";
  return value <= target ? "met" : "NOT MET";
}

// A number in a column of `width`, or a dash where there is none (a peer left out).
std::string Cell(double value, int width, int precision) {
  char text[32];
  if (std::isnan(value)) {
    std::snprintf(text, sizeof text, "%*s", width, "-");
  } else {
    std::snprintf(text, sizeof text, "%*.*f", width, precision, value);
  }
  return text;
}

const char* YesNo(int flag) {
  return flag < 0 ? "n/a" : flag ? "yes" : "NO";
}

// The rows of whole runs against their decode-only process, with the targets.
void PrintWholeRunRows(const std::vector<WholeRun>& whole_runs) {
  std::printf("%-11s %4s %9s %9s %9s %7s %7s %-7s %7s  %9s %9s %-7s\n", "image", "runs", "fresh ms",
              "decode ms", "over ms", "fresh", "target", "", "over", "peak MiB", "limit", "");
  for (const WholeRun& w : whole_runs) {
    const double fresh = MedianSeconds(w.zoraven);
    const double over = MedianSeconds(w.zoraven_over);
    const double decode = MedianSeconds(w.decode_only);
    const double ratio = decode > 0 ? fresh / decode : std::nan("");
    const double over_ratio = decode > 0 ? over / decode : std::nan("");
    const double rss =
        static_cast<double>(std::max(PeakRssKib(w.zoraven), PeakRssKib(w.zoraven_over))) / 1024.0;
    const double limit = kRssPerPixel * static_cast<double>(w.pixels) / kMiB + kRssSlackMiB;
    bool exited_well = !w.zoraven.empty();
    for (const auto* runs : {&w.zoraven, &w.zoraven_over})
      for (const ProcessRun& r : *runs) exited_well = exited_well && r.ran && r.status == 0;
    std::printf("%-11s %4zu %9.2f %9.2f %9.2f %7.3f %7.2f %-7s %7.3f  %9.2f %9.2f %-7s%s\n",
                w.picture.c_str(), w.zoraven.size(), fresh * 1e3, decode * 1e3, over * 1e3, ratio,
                kWholeRunTarget, Verdict(ratio, kWholeRunTarget), over_ratio, rss, limit,
                Verdict(rss, limit), exited_well ? "" : "  (zoraven failed)");
  }
}

}  // namespace

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred || run.iterations == 0) continue;
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    if (run.run_type == Run::RT_Iteration) {
      seconds_[run.benchmark_name()].push_back(seconds);
    } else if (run.aggregate_name == "median") {
      medians_[run.run_name.str()] = seconds;
    }
  }
}

double TableReporter::PerPixel(const std::string& op, const ImageFacts& image,
                               const std::string& side) const {
  const std::string name = op + "/" + image.name + "/" + side;
  double seconds = std::nan("");
  if (const auto it = seconds_.find(name); it != seconds_.end()) {
    std::vector<double> sorted = it->second;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    seconds = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  } else if (const auto m = medians_.find(name); m != medians_.end()) {
    seconds = m->second;
  }
  return seconds / static_cast<double>(image.Pixels()) * 1e9;
}

// The generated pictures, then a line naming the real photographs and those.
void PrintRows(const std::vector<ImageFacts>& images,
               const std::function<void(const ImageFacts&)>& print) {
  bool real = false;
  for (const ImageFacts& image : images) {
    if (image.real && !real) std::printf("-- real photographs\n");
    real = image.real;
    print(image);
  }
}

void TableReporter::PrintCodecTables() const {
  std::printf(
      "\nDecoding, ns per pixel (agif: ReadImage, rows and the matrix; rows: ReadImageRows, the\n"
      "converter's road; stb_image hands out RGBA, 4 bytes a pixel, where the others store one\n"
      "colour index); ratio = agif / peer, below 1 is faster\n");
  std::printf("%-11s %8s %8s %8s %8s %8s %8s  %7s %7s %-7s  %7s %7s %-7s  %7s %7s %-7s  %7s\n",
              "image", "agif", "rows", "giflib", "wuffs", "stb", "agif-ref", "/giflib", "target",
              "", "/wuffs", "target", "", "rows/wuf", "target", "", "/stb");
  PrintRows(facts_.images, [&](const ImageFacts& image) {
    const double agif = PerPixel("decode", image, "agif");
    const double giflib = PerPixel("decode", image, "giflib");
    const double wuffs = PerPixel("decode", image, "wuffs");
    const double stb = PerPixel("decode", image, "stb");
    const double rows = PerPixel("decode", image, "rows");
    const double target = image.flat ? kDecodeFlatTarget : kDecodeTarget;
    std::printf("%-11s %s %s %s %s %s %s  %s %7.2f %-7s  %s %7.2f %-7s  %s %7.2f %-7s  %s\n",
                image.name.c_str(), Cell(agif, 8, 2).c_str(), Cell(rows, 8, 2).c_str(),
                Cell(giflib, 8, 2).c_str(), Cell(wuffs, 8, 2).c_str(), Cell(stb, 8, 2).c_str(),
                Cell(PerPixel("decode", image, "agif-ref"), 8, 2).c_str(),
                Cell(agif / giflib, 7, 3).c_str(), target, Verdict(agif / giflib, target),
                Cell(agif / wuffs, 7, 3).c_str(), kDecodeWuffsTarget,
                Verdict(agif / wuffs, kDecodeWuffsTarget), Cell(rows / wuffs, 7, 3).c_str(),
                kDecodeRowsWuffsTarget, Verdict(rows / wuffs, kDecodeRowsWuffsTarget),
                Cell(agif / stb, 7, 3).c_str());
  });

  std::printf(
      "\nEncoding, ns per pixel (agif: WriteLWZImage from the matrix; rows: WriteLWZRows from\n"
      "the picture's rows, as the peers take them; cgif writes every image sequentially, the\n"
      "interlaced ones too); ratio = rows / peer, and agif / cgif\n");
  std::printf("%-11s %8s %8s %8s %8s %8s  %7s %7s %-7s  %7s %7s %-7s  %7s\n", "image", "agif",
              "rows", "giflib", "cgif", "agif-ref", "/giflib", "target", "", "/cgif", "target", "",
              "agif/cg");
  PrintRows(facts_.images, [&](const ImageFacts& image) {
    const double agif = PerPixel("encode", image, "agif");
    const double rows = PerPixel("encode", image, "agif-rows");
    const double giflib = PerPixel("encode", image, "giflib");
    const double cgif = PerPixel("encode", image, "cgif");
    std::printf("%-11s %s %s %s %s %s  %s %7.2f %-7s  %s %7.2f %-7s  %s\n", image.name.c_str(),
                Cell(agif, 8, 2).c_str(), Cell(rows, 8, 2).c_str(), Cell(giflib, 8, 2).c_str(),
                Cell(cgif, 8, 2).c_str(), Cell(PerPixel("encode", image, "agif-ref"), 8, 2).c_str(),
                Cell(rows / giflib, 7, 3).c_str(), kEncodeTarget,
                Verdict(rows / giflib, kEncodeTarget), Cell(rows / cgif, 7, 3).c_str(),
                kEncodeCgifTarget, Verdict(rows / cgif, kEncodeCgifTarget),
                Cell(agif / cgif, 7, 3).c_str());
  });

  std::printf("\n");
  for (const ImageFacts& image : facts_.images)
    std::printf(
        "%-11s %ux%u%s, %s; encoders (matrix, rows, reference) agree: %s; decodes like giflib: %s; "
        "wuffs agrees: %s; "
        "stb_image agrees: %s; cgif's file reads back: %s\n",
        image.name.c_str(), image.width, image.height, image.interlace ? " interlaced" : "",
        image.what.c_str(), YesNo(image.encoders_agree), YesNo(image.decodes_like_giflib),
        YesNo(image.wuffs_agrees), YesNo(image.stb_agrees), YesNo(image.cgif_reads_back));
}

void TableReporter::PrintWholeRuns() const {
  std::printf(
      "\nWhole zoraven run against a process that only decodes the same file (median of\n"
      "runs taken in turn; ratio = zoraven / decode-only). \"fresh\": into a directory\n"
      "holding only the GIF; \"over\": over the outputs of an earlier run, paying the\n"
      "filesystem's flush of the new data at the rename that replaces them (no target)\n");
  PrintWholeRunRows(facts_.whole_runs);
}

void TableReporter::PrintPngRuns() const {
  if (facts_.png_runs.empty()) return;
  std::printf(
      "\nWhole zoraven run of a PNG (png-: indexed, grey-, rgb-: true colour; greya-, rgba-: with\n"
      "alpha, colour 0 transparent) against a process that only decodes it with libspng, as\n"
      "the converter asks for its pixels\n");
  PrintWholeRunRows(facts_.png_runs);
}

void TableReporter::PrintSizeClaim() const {
  const ProcessRun& sample = facts_.sample;
  std::vector<std::pair<std::string, ProcessRun>> claims = {{"size claim", facts_.claim}};
  for (const auto& [options, run] : facts_.claim_options)
    claims.emplace_back("size claim " + options, run);
  std::printf("\nA descriptor claiming 65535 x 65535 pixels with no data, beside the sample\n");
  std::printf("%-24s %7s %11s %9s\n", "run", "status", "time ms", "peak MiB");
  std::printf("%-24s %7d %11.2f %9.2f\n", "sample", sample.status, sample.seconds * 1e3,
              static_cast<double>(sample.max_rss_kib) / 1024.0);
  for (const auto& [name, claim] : claims) {
    std::printf("%-24s %7d %11.2f %9.2f\n", name.c_str(), claim.status, claim.seconds * 1e3,
                static_cast<double>(claim.max_rss_kib) / 1024.0);
  }
  if (!sample.ran) return;
  for (const auto& [name, claim] : claims) {
    if (!claim.ran) continue;
    const double rss = static_cast<double>(claim.max_rss_kib) / 1024.0;
    const double ratio = claim.seconds / sample.seconds;
    std::printf(
        "%s: peak RSS %.2f MiB (target under %.0f MiB) %s; time %.1f x the "
        "sample's (target under %.0f) %s\n",
        name.c_str(), rss, kClaimRssMiB, Verdict(rss, kClaimRssMiB), ratio, kClaimTimeRatio,
        Verdict(ratio, kClaimTimeRatio));
  }
}

void TableReporter::PrintSetRuns() const {
  if (facts_.set_runs.empty()) return;
  std::printf("\n--set on one GIF of many 1 x 1 images, a cel each\n");
  std::printf("%-8s %7s %11s %9s\n", "images", "status", "time ms", "peak MiB");
  for (const SetRun& set : facts_.set_runs) {
    std::printf("%-8u %7d %11.2f %9.2f\n", set.images, set.run.status, set.run.seconds * 1e3,
                static_cast<double>(set.run.max_rss_kib) / 1024.0);
  }
  const SetRun& fewer = facts_.set_runs.front();
  const SetRun& more = facts_.set_runs.back();
  if (!fewer.run.ran || !more.run.ran || fewer.run.seconds <= 0) return;
  // Twice the images in at most twice the time: the run is linear in the cels.
  const double ratio = more.run.seconds / fewer.run.seconds;
  const double target = static_cast<double>(more.images) / fewer.images;
  std::printf("%u images take %.2f x the time of %u (target at most %.1f) %s\n", more.images, ratio,
              fewer.images, target, Verdict(ratio, target));
}

void TableReporter::PrintSoftEdges() const {
  const SoftEdgeRun& soft = facts_.soft_edges;
  if (soft.drawings == 0) return;
  std::printf(
      "\nSoft edges: %d anti-aliased drawings, %llu pixels, %llu of them soft (alpha 1 to 247); "
      "each cel alone over the play area against its drawing's composite over the same colour\n",
      soft.drawings, static_cast<unsigned long long>(soft.pixels),
      static_cast<unsigned long long>(soft.soft_pixels));
  std::printf("%-24s %16s %24s\n", "cels", "more than 48 off", "of them where alpha cut");
  const auto row = [](const char* name, const SoftEdgeCels& cels) {
    if (!cels.made) {
      std::printf("%-24s %16s\n", name, "not made");
      return;
    }
    std::printf("%-24s %16llu %24llu\n", name, static_cast<unsigned long long>(cels.off),
                static_cast<unsigned long long>(cels.off_cut));
  };
  row("32-bit (--truecolor)", soft.true_color);
  row("palette (threshold 128)", soft.palette);
  if (soft.true_color.made) {
    std::printf("32-bit cels: %llu pixels more than %d off (target 0) %s\n",
                static_cast<unsigned long long>(soft.true_color.off), kSoftEdgeBound,
                soft.true_color.off == 0 ? "met" : "NOT MET");
  }
  if (soft.palette.made) {
    std::printf("palette cels: off only where the threshold cuts %s\n",
                soft.palette.off == soft.palette.off_cut ? "met" : "NOT MET");
  }
}

void TableReporter::Finalize() {
  ConsoleReporter::Finalize();
  PrintCodecTables();
  PrintStreamKinds();
  PrintWholeRuns();
  PrintPngRuns();
  PrintSizeClaim();
  PrintSetRuns();
  PrintSoftEdges();
  std::fflush(stdout);
}

}  // namespace bench
