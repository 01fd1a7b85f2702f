// The palette file of a set rebuilt: every colour of the existing file stays at its index,
// so cels that are not made again (hand-made ones included) keep their colours, and new
// colours take the entries that are free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agif.h"

namespace zoraven {

// One palette file's entries. Kept entries hold their colour; an entry is free when it is
// part of the black run that ends the file (the padding a palette file is filled with),
// unless a cel kept as it is uses it, or when it lies past a 16-colour file, which then grows
// to 256 colours.
class StablePalette {
 public:
  // The file's colours, 16 or 256 of them, colour 0 the transparent one.
  explicit StablePalette(const gifpaltype& file);

  // Keeps the entries of the ending black run that `used` marks (one flag per index), the
  // indices of the cels kept as they are.
  void KeepUsed(const std::vector<bool>& used);
  // Keeps every entry of the file: when the cels kept are not known.
  void KeepAll();

  // The entry for `color`: the lowest kept entry past 0 holding it, else the first free
  // entry, which takes it and is kept from then on. -1 when no entry is free.
  int Take(const RGBtype& color);

  // Entries that can take a colour.
  [[nodiscard]] size_t Free() const;
  // How many entries the file holds now: 16, or 256 once an entry past 15 is taken.
  [[nodiscard]] uint16_t Count() const;
  [[nodiscard]] uint16_t FileCount() const { return file_count_; }

  // The palette to write: the kept entries' colours, black elsewhere.
  void Fill(gifpaltype& palette) const;

 private:
  static constexpr size_t kEntries = 256;
  RGBtype colors_[kEntries] = {};
  bool kept_[kEntries] = {};
  uint16_t file_count_ = 0;
  size_t padding_ = 0;  // the first entry of the ending black run
  bool grown_ = false;
};

}  // namespace zoraven
