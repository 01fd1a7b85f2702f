// The table of decoding by kind of stream: which encoder wrote each picture, its pixels per
// code, share of literals and clear codes, beside the row road's and ReadImage's times
// against wuffs reading the same file as ours does.
#include <cmath>
#include <cstdio>

#include "report.h"

namespace bench {
namespace {

// The row road in at most 0.8 of wuffs's time on every stream; ReadImage in at most wuffs's
// time on every one but the flat cartoons, whose transpose into the matrix is the record's
// price (issue 30).
constexpr double kRowsTarget = 0.8;
constexpr double kImageTarget = 1.0;

const char* Verdict(double value, double target) {
  if (std::isnan(value)) return "";
  return value <= target ? "met" : "NOT MET";
}

}  // namespace

void TableReporter::PrintStreamKinds() const {
  std::printf(
      "\nDecoding by kind of stream (encoder: agif, ours; second, the benchmark's own, which\n"
      "clears at other moments; other, the GIF as found, Pillow's for the real pictures);\n"
      "wuffs reads the file as ours does (open, size, one read)\n");
  std::printf("%-13s %-7s %7s %6s %6s %8s %8s %8s  %7s %-7s  %7s %-7s\n", "image", "encoder",
              "px/code", "lit %", "clears", "rows", "agif", "wuffs", "rows/wu", "", "agif/wu", "");
  for (size_t i = 0; i < facts_.images.size() && i < facts_.streams.size(); ++i) {
    const ImageFacts& image = facts_.images[i];
    const StreamKind& kind = facts_.streams[i];
    const double rows = PerPixel("decode", image, "rows");
    const double agif = PerPixel("decode", image, "agif");
    const double wuffs = PerPixel("decode", image, "wuffs");
    const double by_rows = rows / wuffs;
    const double by_image = agif / wuffs;
    std::printf("%-13s %-7s %7.2f %6.1f %6llu %8.2f %8.2f %8.2f  %7.3f %-7s  %7.3f %-7s\n",
                image.name.c_str(), kind.encoder.c_str(), kind.PixelsPerCode(),
                100 * kind.LiteralShare(), static_cast<unsigned long long>(kind.clears), rows, agif,
                wuffs, by_rows, Verdict(by_rows, kRowsTarget), by_image,
                image.flat ? "(none)" : Verdict(by_image, kImageTarget));
  }
}

}  // namespace bench
