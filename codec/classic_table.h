// The classic table: the 5003-slot hash table that the LZW data this library writes have always
// come from, kept only as a map of its taken slots. Its bytes must stay those of that table:
// the stream it writes is what the library has always written, and files and tests hold it
// byte for byte. It differs from an exact table in one string only (the string of pixel 0
// after code 0, key 0), which is lost when a later string's probe walk passes its slot; the
// encoder finds every string in exact tables of its own and asks this one only when key 0
// goes.
#pragma once

#include <bit>
#include <cstdint>

namespace gifcode::classic {

constexpr int kMaxBits = 12;       // widest code
constexpr int kMaxMaxCode = 4096;  // 1 << kMaxBits: codes in a full table
constexpr uint32_t kHashSize = 5003;
constexpr uint32_t kNoSlot = ~0u;
constexpr uint32_t kTakenBytes = (kHashSize + 7) & ~7u;  // whole words, cleared a word at a time

// The classic table has 5003 slots; the first slot of the string of `prefix` followed by
// `pixel` (its key is pixel << 12 | prefix) is pixel << 4 ^ prefix (below 4096), and a string
// not found there walks on with a stride of 5003 minus that slot (1 from slot 0): the slots k
// times the first slot, modulo 5003, for k = 2, 3, ... (from slot 0: 5002, 5001, ...), up to
// the first free one, which it takes. It finds every string made since the last clear but
// one: key 0 stands in a slot that counts as taken when it is a walk's first slot and as free
// when a walk reaches it later, so the next string to walk there takes it over and key 0 is
// gone. Every other string is found exactly when it has been made; what this table decides is
// only when key 0 goes, and for that it is enough to know which of its slots are taken.
//
// A walk from a first slot f other than 0 passes the slots k f modulo 5003, never slot 0, and
// one from slot 0 starts there: so key 0 in slot 0 (free when it came, as no string of first
// slot 0 was made before it) stays until the clear, and no walk needs to be known after it.
//
// The map is kept only when it matters: while key 0 is in the table elsewhere than slot 0,
// every string made walks it; while it is out, the strings wait in the order made, their keys
// kept, and walk all at once when key 0 comes to a slot other than 0. Kept in an encoder's
// context: zeroed when made, emptied again by Clear.
struct alignas(64) Table {
  uint8_t taken[kTakenBytes];  // 1 for a taken slot; key 0's is left 0, so walks end there
  // Slots are only ever taken until the table is cleared, so a walk from a first slot goes on
  // where the last walk from it ended: resume[first] ^ first is the first slot of its way not
  // yet known taken (0: none known, the walk starts at `first`). Strings share first slots
  // often, and every walk from one would cross the slots the earlier ones took.
  uint16_t resume[kMaxMaxCode];
  uint32_t made_keys[kMaxMaxCode];  // by code, the keys of the strings waiting to walk
  int walked;                       // codes below this have their slots
  uint32_t key_zero_slot;           // where key 0 stands; kNoSlot while it is out of the table
                                    // (0: it stays, and nothing more is walked)
  bool marked;                      // slots taken since the map was emptied
};

inline uint32_t FirstSlot(uint32_t key) {
  return ((key >> kMaxBits) << 4) ^ (key & (kMaxMaxCode - 1));
}

// The slot after `slot` on the walk from `first`.
inline uint32_t NextSlot(uint32_t slot, uint32_t first) {
  const uint32_t step = first == 0 ? kHashSize - 1 : first;
  slot += step;
  return slot - (slot >= kHashSize ? kHashSize : 0);
}

// Where the walk of a string that is not in the table, from `first`, ends. The map's 5003
// bytes stay in the first-level cache beside the exact tables (the classic table's keys and
// codes would take 30 KiB).
inline uint32_t WalkEnd(const Table& table, uint32_t first) {
  // Four slots at a time: where a walk ends is all but random, and a branch on every slot
  // mispredicts on almost every walk; four taken at once are rarer.
  uint32_t slot = table.resume[first] ^ first;
  for (;;) {
    uint32_t slots[4];
    slots[0] = slot;
    for (int i = 1; i < 4; ++i) slots[i] = NextSlot(slots[i - 1], first);
    const uint32_t taken = uint32_t{table.taken[slots[0]]} | uint32_t{table.taken[slots[1]]} << 1 |
                           uint32_t{table.taken[slots[2]]} << 2 |
                           uint32_t{table.taken[slots[3]]} << 3;
    if (taken != 15) return slots[std::countr_one(taken)];
    slot = NextSlot(slots[3], first);
  }
}

// The walk from `first` ended on `slot`, which is taken now.
inline void Resume(Table& table, uint32_t first, uint32_t slot) {
  table.resume[first] = static_cast<uint16_t>(NextSlot(slot, first) ^ first);
}

// Made code `code` of `key`, not key 0, takes its slot. True when the walk ended on key 0's
// slot and took it over: key 0 is then out of the table, and its string is to be forgotten.
inline bool WalkOne(Table& table, uint32_t key, int code) {
  const uint32_t first = FirstSlot(key);
  const uint32_t slot = WalkEnd(table, first);
  const bool dropped = slot == table.key_zero_slot;
  if (dropped) [[unlikely]] {
    table.key_zero_slot = kNoSlot;
    table.walked = code + 1;  // while key 0 stays, every code made walks
  }
  table.taken[slot] = 1;
  Resume(table, first, slot);
  return dropped;
}

// Key 0 comes as `code`: to slot 0 where no string of that first slot was made, else the
// codes waiting take their slots, then key 0 its own.
void EnterKeyZero(Table& table, int code);

// The string of `key` made as `code`: its slot now while key 0 is in the table; key 0 itself
// coming; else it waits, its key kept for the walk. True when key 0 went.
inline bool Enter(Table& table, uint32_t key, int code) {
  // One compare for both: 1 to 5002 walk, and kNoSlot - 1 is above them as 0 - 1 is.
  if (table.key_zero_slot - 1 < kHashSize - 1) return WalkOne(table, key, code);
  if (table.key_zero_slot == 0) return false;
  if (key == 0) [[unlikely]] {
    EnterKeyZero(table, code);
  } else {
    table.made_keys[code] = key;
  }
  return false;
}

// Empties the table for the codes after `clear_code`.
void Clear(Table& table, int clear_code);

}  // namespace gifcode::classic
