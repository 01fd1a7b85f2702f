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
  bool true_color = false;  // a 32-bit cel: its line names no palette
  bool joined = false;      // in the object of the cel before it: a later frame of an animation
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

  // Warns of each cel the configuration lists that none of `cels` is; its file stays.
  void WarnMissing(const std::vector<RunCel>& cels) const;

  // Marks in `used` (a flag per index) the indices of the cels listed that none of `cels`
  // is and that take the palette file `palette` (as the configuration names it). False when
  // one of them cannot be read, so that its indices are not known.
  bool KeptIndices(const std::vector<RunCel>& cels, const std::string& palette,
                   std::vector<bool>& used) const;

  // The configuration with a cel line for each of `cels` (bottom first) that it does not
  // list, drawn right above the nearest cel below it that it lists, as a new object placed
  // on every set (a joined cel in the object of the cel before it); the palette file
  // `palette` listed if it is not; the play area grown to hold the new cels; the FKiSS
  // lines of `animations` (those whose cels are all new), their alarms after every alarm
  // the configuration's own FKiSS uses. Every other byte stays. `notes` gets a line for
  // each change.
  [[nodiscard]] std::string Updated(const std::vector<RunCel>& cels, const std::string& palette,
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
