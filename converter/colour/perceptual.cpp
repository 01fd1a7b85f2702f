// CIELAB from sRGB (D65 white) and the nearest palette entry under the CIE 1976 difference,
// each colour asked for searched once.
#include "perceptual.h"

#include <cmath>

namespace zoraven {
namespace {

// The white's Y is 1, so ToLab divides only x and z by the white.
constexpr double kWhiteX = 0.95047;  // D65
constexpr double kWhiteZ = 1.08883;
// At kEpsilon both branches of LabF give 6/29: the cube root of 216/24389, and (8 + 16) / 116. The
// curve therefore has no step where they meet.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

double Linear(uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LabF(double t) {
  return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

}  // namespace

PerceptualNearest::Lab PerceptualNearest::ToLab(const RGBtype& color) {
  const double r = Linear(color.red);
  const double g = Linear(color.green);
  const double b = Linear(color.blue);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
  const double fx = LabF(x);
  const double fy = LabF(y);
  const double fz = LabF(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Keeps the pointer and converts the entries once, so `set` must outlive this object and keep its
// colours: a later change would reach the exact comparison but not lab_.
PerceptualNearest::PerceptualNearest(const gifpaltype* set) : set_(set) {
  count_ = set->totalcolors > 256 ? 256 : set->totalcolors;
  for (int n = 1; n < count_; ++n) lab_[n] = ToLab(set->color[n]);
}

uint8_t PerceptualNearest::IndexOf(const RGBtype& color, double& distance, bool& first) {
  const uint32_t key = (uint32_t{color.red} << 16) | (uint32_t{color.green} << 8) | color.blue;
  const auto known = found_.find(key);
  first = known == found_.end();
  if (!first) {
    distance = known->second.distance;
    return known->second.index;
  }
  // This answer, index 1 at distance 0, stands when the set has no entry beside colour 0.
  Found found{1, 0.0F};
  bool exact = false;
  // Equal bytes are looked for before any Lab arithmetic, so an exact colour gets distance 0 and
  // the lowest of its duplicates.
  for (int n = 1; n < count_ && !exact; ++n) {
    const RGBtype& entry = set_->color[n];
    if (entry.red == color.red && entry.green == color.green && entry.blue == color.blue) {
      found = Found{static_cast<uint8_t>(n), 0.0F};
      exact = true;
    }
  }
  if (!exact && count_ > 1) {
    const Lab lab = ToLab(color);
    // A negative `best` means nothing compared yet. Squared distances order the entries as their
    // roots would, so one root at the end is enough; on a tie the strict comparison keeps the
    // lower index.
    double best = -1;
    for (int n = 1; n < count_; ++n) {
      const double dl = lab.l - lab_[n].l;
      const double da = lab.a - lab_[n].a;
      const double db = lab.b - lab_[n].b;
      const double d = dl * dl + da * da + db * db;
      if (best < 0 || d < best) {
        best = d;
        found.index = static_cast<uint8_t>(n);
      }
    }
    found.distance = static_cast<float>(std::sqrt(best));
  }
  found_.emplace(key, found);
  distance = found.distance;
  return found.index;
}

}  // namespace zoraven
