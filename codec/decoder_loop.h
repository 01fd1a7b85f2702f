// The loop both roads run: codes out of the window, the table's entries made and the
// code width grown, clear codes and the hand-over; where the values go is the road's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "decoder_state.h"
#include "decoder_window.h"

namespace gifcode {

// A road holds the string decoded last and where the values go, and gives:
//   String StringOf(code)        the string of a literal or of an entry made
//   uint8_t First(String)        its first value;  PrevFirst(): that of the string decoded last
//   void MakeEntry(next, first)  enters the string decoded last followed by `first`
//   bool PutLiteral(code)        stores a literal, which becomes the string decoded last
//   bool PutString(code, s)      the same for code's string s; both true once the road is full
//   int PrevCode()               the code decoded last
//   uint64_t Values()            the values stored so far
//   void HandOver(fd, c, code, first)  gives the rest to the per-value reader, `code` just
//                                read (as a first code when `first`), with the counters c
//   void Finish(fd, c)           leaves the per-value reader as it would stand at the end
//   Result()                     what the caller is given back
//   kLiteralWayOnFullTable       whether data almost all literals take the literals' way
//                                once the table is full (on a road whose runs of strings
//                                take them faster without entries to make, they do not)
// Decodes the data from the reader d.values just initialised until the road is full, or
// hands over. The road is copied into a local of the loop, whose address no call takes: its
// fields stay in registers while values are stored through byte pointers. The road reaches
// its tables through the same context `d`, so that one register addresses the window and
// the tables.
template <class Road>
auto DecodeStrings(Decoder& d, FILE* fd, const Road& start) {
  ValueDecoder& v = d.values;
  Window& w = d.window;
  Road road = start;
  const int clear = v.clear_code;
  int code_bits = v.code_bits;
  int next_code = v.next_code;
  int grow_at = GrowAt(code_bits);
  uint32_t code_mask = (1u << code_bits) - 1;
  StartWindow(w, v, fd);
  int bit_at = StartBit();
  int bit_end = StartBit();
  // Data made almost only of literals (noise, dithering in many colours) branch well on
  // them, and a literal on a way of its own costs less; other data do better without that
  // branch. The way is chosen again at each clear code, by how many values the codes since
  // the clear before gave on average.
  bool literal_way = false;
  uint64_t values_at_clear = 0;

  const auto take_code = [&] { return TakeCode(w, fd, code_bits, code_mask, bit_at, bit_end); };
  const auto counters = [&](int prev_code, int first_value) {
    return Counters{code_bits, next_code, prev_code, first_value, bit_at};
  };
  // The entry the code after the string decoded last makes, with `first`, that code's first
  // value; the codes grow by one bit once the next entry no longer fits.
  const auto make_entry = [&](uint8_t first) {
    road.MakeEntry(next_code, first);
    if (++next_code >= grow_at) {
      grow_at = GrowAt(++code_bits);
      code_mask = (1u << code_bits) - 1;
    }
  };

  // The codes after a first code, up to a clear code, the road full or a hand-over, on one
  // of the two ways.
  // kChoose: the table is full and the way is to change.
  enum class SegmentEnd : uint8_t { kClear, kFull, kHandedOver, kChoose };
  // Once the table is full (an encoder that keeps it), the way is chosen again every so many
  // bits of codes, by the values they gave, since no clear code comes to choose it.
  constexpr int kChoiceBits = kMaxCodeBits * 1024;
  int full_bits = 0;
  uint64_t values_at_choice = 0;
  const auto run_segment = [&](auto literal_way_tag) -> SegmentEnd {
    for (;;) {
      if constexpr (requires { &Road::PutLiterals; }) {
        const int run_from = bit_at;
        // The codes up to the next that the run leaves (see the road's), the end of the
        // block or the next change of width, in a run of the road's own; the code after them
        // comes below, with every check.
        const LiteralsAt at{bit_end, code_bits, code_mask, clear, std::min(grow_at, kTableSize)};
        const int before = next_code;
        bool full = false;
        if constexpr (decltype(literal_way_tag)::value) {
          full = road.PutLiterals(w.bytes, at, bit_at, next_code);
        } else {
          road.PutStrings(at, bit_at, next_code);
        }
        // The smallest code sizes start their entries past grow_at: only entries made grow.
        if (next_code != before && next_code >= grow_at) {
          grow_at = GrowAt(++code_bits);
          code_mask = (1u << code_bits) - 1;
        }
        if (full) return SegmentEnd::kFull;
        if (next_code >= kTableSize) {
          // The run's codes and the one after it.
          full_bits += bit_at - run_from + code_bits;
          if (full_bits >= kChoiceBits) {
            const auto codes = static_cast<uint64_t>(full_bits / code_bits);
            const uint64_t values = road.Values();
            const bool literals =
                Road::kLiteralWayOnFullTable && (values - values_at_choice) * 8 < codes * 9;
            full_bits = 0;
            values_at_choice = values;
            if (literals != decltype(literal_way_tag)::value) {
              literal_way = literals;
              return SegmentEnd::kChoose;
            }
          }
        }
      }
      const int code = take_code();
      if constexpr (decltype(literal_way_tag)::value) {
        if (static_cast<unsigned>(code) < static_cast<unsigned>(clear)) {
          if (next_code < kTableSize) make_entry(static_cast<uint8_t>(code));
          if (road.PutLiteral(code)) return SegmentEnd::kFull;
          continue;
        }
      }
      typename Road::String string;
      // Literals and the strings made so far take the same way, the literals' single values
      // standing in the table; the control codes lie between them.
      if (static_cast<unsigned>(code) >= static_cast<unsigned>(next_code) ||
          static_cast<unsigned>(code - clear) < 2u) [[unlikely]] {
        if (code == clear) return SegmentEnd::kClear;
        if (code != next_code) {
          // The end code, the end of the data, or a code beyond the next.
          road.HandOver(fd, counters(road.PrevCode(), road.PrevFirst()), code, false);
          return SegmentEnd::kHandedOver;
        }
        // The string being made, the last one and its own first value: its entry is made
        // first, and it is then a string like the others. The table is not full, or no code
        // would be the next.
        make_entry(road.PrevFirst());
        string = road.StringOf(code);
      } else {
        string = road.StringOf(code);
        if (next_code < kTableSize) [[likely]]
          make_entry(Road::First(string));
      }
      if (road.PutString(code, string)) return SegmentEnd::kFull;
    }
  };

  v.first_code_due = false;
  for (;;) {
    // After a reset only a pixel value starts the strings; the leading clear codes are
    // passed over.
    int code = 0;
    do {
      code = take_code();
    } while (code == clear);
    if (ClassOf(code, clear, next_code) != CodeClass::kLiteral) {
      road.HandOver(fd, counters(code, code), code, true);
      return road.Result();
    }
    if (road.PutLiteral(code)) break;

    SegmentEnd end = SegmentEnd::kChoose;
    while (end == SegmentEnd::kChoose)
      end = literal_way ? run_segment(std::true_type{}) : run_segment(std::false_type{});
    if (end == SegmentEnd::kHandedOver) return road.Result();
    if (end == SegmentEnd::kFull) break;
    // Codes since the clear before: the first made no entry. Fewer than 9 values for 8 codes
    // take the literals' way.
    const auto codes = static_cast<uint64_t>(next_code - clear - 1);
    const uint64_t values = road.Values();
    literal_way = (values - values_at_clear) * 8 < codes * 9;
    values_at_clear = values;
    full_bits = 0;
    values_at_choice = values;
    code_bits = v.min_code_size + 1;
    grow_at = GrowAt(code_bits);
    code_mask = (1u << code_bits) - 1;
    next_code = clear + 2;
  }
  road.Finish(fd, counters(road.PrevCode(), road.PrevFirst()));
  return road.Result();
}

// The row road's loop from the reader d.values just initialised on code sizes up to 8:
// `total` values into `pixels`, whose first `room` bytes (room >= total) it may write.
// Returns how many it stored. The matrix road takes it for an image its block of rows holds
// whole.
size_t RowRoadInto(Decoder& d, FILE* fd, uint8_t* pixels, size_t total, size_t room);

}  // namespace gifcode
