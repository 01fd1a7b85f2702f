// A set made again over its existing configuration: the configuration read back and updated
// so that every line of the artist's stays as it is, the cels of new pictures added as
// objects of their own, and the indices that the cels kept as they are use.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "configuration.h"
#include "configuration_reader.h"
#include "fkiss.h"

namespace zoraven {

// A cel of this run as the update sees it.
struct RunCel {
  std::string listed;  // its name on a cel line
  ObjectPlace place;   // its object's place, when it is new
  uint32_t right = 0;  // the edges of what it shows there: place, offsets and size
  uint32_t bottom = 0;
  size_t palette = 0;   // the run's palette file it takes; SIZE_MAX for a 32-bit cel
  bool joined = false;  // in the object of the cel before it: a later frame of an animation
};

class ConfigurationUpdate {
 public:
  // Reads the configuration `name`, its files named from its directory. False when it
  // cannot be read back: it cannot be read, holds a line that is no configuration line, or
  // lists no cel.
  bool Read(const std::string& name);
  // Warns that the configuration that Read could not read back is kept as it is, and why.
  void WarnUnreadable() const;

  // Whether a cel line names `cel`, in any case.
  [[nodiscard]] bool Lists(const std::string& cel) const;
  // The play area the configuration gives, or the one viewers take without it.
  [[nodiscard]] uint32_t Width() const { return file_.width; }
  [[nodiscard]] uint32_t Height() const { return file_.height; }
  // The palette files it lists, and each one's line.
  [[nodiscard]] size_t PaletteFiles() const { return file_.palettes.size(); }
  [[nodiscard]] const PaletteLine& Palette(size_t number) const { return file_.palettes[number]; }
  // The palette number that the first line listing `cel` names (in any case); SIZE_MAX when
  // no line lists it.
  [[nodiscard]] size_t PaletteOf(const std::string& cel) const;

  // Warns of each cel the configuration lists that none of `cels` is; its file stays.
  void WarnMissing(const std::vector<RunCel>& cels) const;

  // Marks in `used` (a flag per index) the indices of the cels listed that none of `cels`
  // is and that take the palette file of line `number`. False when one of them cannot be
  // read, so that its indices are not known.
  bool KeptIndices(const std::vector<RunCel>& cels, size_t number, std::vector<bool>& used) const;

  // The configuration with a cel line for each of `cels` (bottom first) that it does not
  // list, drawn right above the nearest cel below it that it lists, as a new object placed
  // on every set (a joined cel in the object of the cel before it), naming its palette file
  // (`palettes` names the run's files as the configuration would) unless it is a 32-bit
  // cel; each palette file that a new cel takes listed if it is not, and the first one when
  // the configuration lists none; the play area grown to hold the new cels; the FKiSS lines
  // of `animations` (those whose cels are all new), their alarms after every alarm the
  // configuration's own FKiSS uses. Every other byte stays. `notes` gets a line for each
  // change.
  [[nodiscard]] std::string Updated(const std::vector<RunCel>& cels,
                                    const std::vector<std::string>& palettes,
                                    const std::vector<Animation>& animations,
                                    std::vector<std::string>& notes) const;

  // Whether the file at the name is still the one read.
  [[nodiscard]] bool Unchanged() const;

 private:
  std::string name_;
  ConfigurationFile file_;
  struct stat identity_ {};
  std::string unreadable_;  // why Read could not read it back
};

}  // namespace zoraven
