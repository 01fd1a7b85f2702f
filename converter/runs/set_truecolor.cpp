// True colour and soft edges in a run: the options turned into the alpha cut, the choice of a
// 32-bit cel or a palette cel for each picture, the 32-bit cel's box and file (in a set, or
// alone in the single-file run), and the line that tells an artist what became of the soft
// pixels.
#include "set_truecolor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "alpha.h"
#include "cel.h"
#include "console.h"
#include "output_file.h"
#include "picture_file.h"
#include "stages.h"

namespace zoraven {
namespace {

constexpr unsigned kMaxPaletteCelColors = 255;  // beside colour 0, the transparent one

}  // namespace

const char* const kTrueColorHint = "--truecolor keeps every colour in a 32-bit cel";

namespace {

RGBtype MatteOf(const RunOptions& options) {
  const auto rgb = static_cast<uint32_t>(options.matte);
  return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb)};
}

// A palette cel shows the picture as it is: no soft pixel, and its visible colours fit.
bool ExactInPalette(Picture& picture, const RunOptions& options) {
  if (SoftPixelCount(picture) > 0) return false;
  ApplyAlphaCut(picture, PaletteCut(options));
  if (!picture.HasIndices()) return false;
  if (!picture.IsTrueColor()) return true;
  const unsigned transparent = picture.transparent >= 0 ? 1 : 0;
  return picture.distinct - transparent <= kMaxPaletteCelColors;
}

}  // namespace

AlphaCut PaletteCut(const RunOptions& options) {
  AlphaCut cut;
  cut.threshold = options.alpha_threshold;
  cut.matte = options.matte >= 0;
  if (cut.matte) cut.matte_color = MatteOf(options);
  return cut;
}

bool ReadyForCel(Picture& picture, const RunOptions& options, bool& true_color) {
  true_color = options.truecolor == TrueColorCels::kAll ||
               (options.truecolor == TrueColorCels::kAuto && !ExactInPalette(picture, options));
  if (true_color) {
    FillRGBA(picture);
    return true;
  }
  if (options.truecolor == TrueColorCels::kAuto) return true;  // cut already
  ApplyAlphaCut(picture, PaletteCut(options));
  if (picture.HasIndices()) return true;
  RefuseTooManyColors(picture, kTrueColorHint);
  return false;
}

bool TrueColorBox(const Picture& picture, BoundingBox& box) {
  box = BoundingBox{picture.width, picture.height, 0, 0};
  bool any = false;
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.rgba.row(y);
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (row[x * kRGBABytes + 3] == 0) continue;
      const auto x16 = static_cast<uint16_t>(x);
      const auto y16 = static_cast<uint16_t>(y);
      if (!any) box.lowy = y16;
      any = true;
      box.lowx = std::min(box.lowx, x16);
      box.hix = std::max(box.hix, x16);
      box.hiy = y16;
    }
  }
  return any;
}

bool WriteTrueColorSetCel(const Picture& picture, const BoundingBox& box, int64_t shift_x,
                          int64_t shift_y, FILE* out) {
  // The offsets wrap at 65536 like every 16-bit field of the cel; the set refuses a cel
  // placed past them before it writes.
  return WriteTrueColorCEL(picture.rgba.row(0), picture.width, box,
                           static_cast<uint16_t>(picture.x + shift_x + box.lowx),
                           static_cast<uint16_t>(picture.y + shift_y + box.lowy), out);
}

void WarnSoftPixels(const std::string& name, const SoftPixels& soft, const RunOptions& options) {
  if (soft.total() == 0) return;
  Warn(name + ": " + SoftPixelsNote(soft, options));
}

std::string SoftPixelsNote(const SoftPixels& soft, const RunOptions& options) {
  if (soft.total() == 0) return "";
  const std::string threshold = std::to_string(options.alpha_threshold);
  std::string line = Plural(soft.total(), "soft pixel", "soft pixels") + " (alpha 1 to 247): ";
  line += soft.cut > 0
              ? std::to_string(soft.cut) + " below alpha " + threshold + " made transparent"
              : "none below alpha " + threshold;
  if (soft.visible > 0) {
    line += ", " + std::to_string(soft.visible) + " at or above it " +
            (options.matte >= 0 ? "blended over " + Hex(MatteOf(options)) + " and shown opaque"
                                : "shown opaque");
  }
  return line + "; --truecolor keeps them soft";
}

int RunTrueColorCel(const RunOptions& options, const std::string& name) {
  std::vector<Picture> pictures;
  if (!ReadPictureFile(name, true, options.max_pixels, pictures, false)) return kStatusFailed;
  Picture& picture = pictures.front();
  FillRGBA(picture);
  BoundingBox box;
  if (!TrueColorBox(picture, box)) {
    std::printf("%s has no pixels that are not wholly transparent\n", name.c_str());
    return kStatusFailed;
  }
  // The offsets wrap at 65536 like every 16-bit field of the cel.
  const auto xoff = static_cast<uint16_t>(options.notrim ? picture.x + box.lowx : 0);
  const auto yoff = static_cast<uint16_t>(options.notrim ? picture.y + box.lowy : 0);
  const std::string celname = options.basename + ".cel";
  const auto write = [&](FILE* out) {
    return WriteTrueColorCEL(picture.rgba.row(0), picture.width, box, xoff, yoff, out);
  };
  if (!WriteOutputFile(celname, write)) {
    std::printf("Unable to write to file %s\n", celname.c_str());
    return kStatusFailed;
  }
  Progress(celname);
  std::printf("done.\n");
  return kStatusDone;
}

}  // namespace zoraven
