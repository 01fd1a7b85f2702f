// The palette file of a set rebuilt: every colour of the existing file stays at its index,
// so cels that are not made again (hand-made ones included) keep their colours, and new
// colours take the entries that are free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "agif.h"

namespace zoraven {

// One palette file's entries. Kept entries hold their colour; an entry is free when it is
// part of the black run that ends the file's first colour group (the padding a palette file
// is filled with), unless a cel kept as it is uses it, or when it lies past a 16-colour file,
// which then grows to 256 colours. The file's other colour groups keep their colours at the
// kept entries and take the first group's new colours at the others.
class StablePalette {
 public:
  // Reads the palette file `name`, every colour group of it. False, with the reason in
  // `why` (a phrase to follow the name), when it cannot be read as a palette file.
  bool Read(const std::string& name, std::string& why);

  // Keeps the entries of the ending black run that `used` marks (one flag per index), the
  // indices of the cels kept as they are.
  void KeepUsed(const std::vector<bool>& used);
  // Keeps every entry of the file: when the cels kept are not known.
  void KeepAll();
  // Makes this a new file of 16 entries that holds only `background` as colour 0.
  void Start(const RGBtype& background);

  // How many of `colors` (none twice) no kept entry past 0 holds.
  [[nodiscard]] size_t NewEntries(const std::vector<RGBtype>& colors) const;

  // The entry for `color`: the lowest kept entry past 0 holding it, else the first free
  // entry, which takes it and is kept from then on. -1 when no entry is free.
  int Take(const RGBtype& color);

  // Entries that can take a colour.
  [[nodiscard]] size_t Free() const;
  // How many entries the file holds now: 16, or 256 once an entry past 15 is taken.
  [[nodiscard]] uint16_t Count() const;

  // The first group as a palette: the kept entries' colours, black elsewhere.
  void Fill(gifpaltype& palette) const;

  // Writes the palette file: the header, the first group as Fill gives it, then the others.
  // Write errors are left in the stream's error flag.
  void Write(FILE* out) const;

 private:
  static constexpr size_t kEntries = 256;
  RGBtype colors_[kEntries] = {};
  bool kept_[kEntries] = {};
  bool was_kept_[kEntries] = {};              // kept as read, before any colour was taken
  std::vector<std::vector<RGBtype>> others_;  // the groups after the first
  uint16_t file_count_ = 0;
  size_t padding_ = 0;  // the first entry of the ending black run
  bool grown_ = false;
};

// The file of `files` that can take `colors` (none twice) with the fewest new entries, the
// first of those; SIZE_MAX when none has room for them.
size_t FewestNewEntries(const std::vector<StablePalette>& files,
                        const std::vector<RGBtype>& colors);

}  // namespace zoraven
