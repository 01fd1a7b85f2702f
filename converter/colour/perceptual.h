// Nearest colours under a perceptual distance: the CIE 1976 colour difference (Euclidean in
// CIELAB, sRGB under D65), for true-colour pictures mapped onto a set's palette file.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "agif.h"

namespace zoraven {

class PerceptualNearest {
 public:
  // The colours searched are those of `set` beside colour 0, the transparent one.
  explicit PerceptualNearest(const gifpaltype* set);

  // The index `color` takes (never 0): the lowest of the same colour, else the nearest in
  // CIELAB. `distance` gets the difference, 0 for an exact colour; `first` whether this is
  // the first time the colour is asked for.
  uint8_t IndexOf(const RGBtype& color, double& distance, bool& first);

 private:
  struct Found {
    uint8_t index;
    float distance;
  };
  struct Lab {
    double l, a, b;
  };
  static Lab ToLab(const RGBtype& color);

  const gifpaltype* set_;
  int count_ = 0;  // entries searched, from 1
  Lab lab_[256] = {};
  std::unordered_map<uint32_t, Found> found_;
};

}  // namespace zoraven
