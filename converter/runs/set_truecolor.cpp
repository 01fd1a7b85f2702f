// True colour and soft edges in a run: the options turned into the alpha cut, and the choice
// of a 32-bit cel or a palette cel for each picture.
#include "set_truecolor.h"

namespace zoraven {

AlphaCut PaletteCut(const RunOptions& /*options*/) {
  AlphaCut cut;
  cut.threshold = 1;  // every pixel of alpha above 0 visible
  return cut;
}

}  // namespace zoraven
