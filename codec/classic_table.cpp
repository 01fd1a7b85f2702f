// The classic table's rare steps: key 0 coming, with the strings that waited for it walking
// at once, and the table emptied at a clear.
#include "classic_table.h"

#include <algorithm>

namespace gifcode::classic {

void EnterKeyZero(Table& table, int code) {
  // Only a string whose first slot is 0 takes slot 0, as no walk from elsewhere reaches it.
  bool slot_zero_taken = table.taken[0] != 0;
  for (int waiting = table.walked; waiting < code && !slot_zero_taken; ++waiting)
    slot_zero_taken = FirstSlot(table.made_keys[waiting]) == 0;
  if (!slot_zero_taken) {
    table.key_zero_slot = 0;  // for good: the waiting strings need not walk
    table.walked = code + 1;
    return;
  }
  // Key 0 is out of the table while strings wait, so none of these walks ends on its slot.
  for (int waiting = table.walked; waiting < code; ++waiting)
    WalkOne(table, table.made_keys[waiting], waiting);
  const uint32_t slot = WalkEnd(table, 0);
  table.key_zero_slot = slot;
  // Key 0's slot (not 0, which is taken) counts as taken where a walk starts on it, and as
  // free where a walk reaches it later: the walks from slot 0 go on from it, and those that
  // start on it past it. No walk has started on it yet, or it would have taken it.
  table.resume[0] = static_cast<uint16_t>(slot);  // slot ^ 0
  if (slot < kMaxMaxCode) Resume(table, slot, slot);
  table.walked = code + 1;
  table.marked = true;
}

// clang 14 fails to compile the alignment check that its undefined-behaviour sanitizer puts
// on __builtin_assume_aligned; the table is aligned by its type, so the check has nothing to
// find.
#if defined(__clang__)
__attribute__((no_sanitize("alignment")))
#endif
void Clear(Table& table, int clear_code) {
  if (table.marked) {
    // Aligned whole words: cleared a word at a time, without a call.
    auto* const taken = static_cast<uint8_t*>(__builtin_assume_aligned(table.taken, 64));
    std::fill(taken, taken + kTakenBytes, uint8_t{0});
    std::fill(table.resume, table.resume + kMaxMaxCode, uint16_t{0});
  }
  table.walked = clear_code + 2;
  table.key_zero_slot = kNoSlot;
  table.marked = false;
}

}  // namespace gifcode::classic
