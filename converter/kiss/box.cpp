// The bounding box a cel is cut to, found in an image's rows: only the pixels that the data
// stored are looked at, eight bytes at a time.
#include "box.h"

#include <algorithm>
#include <cstring>

#include "gifcode.h"

namespace zoraven {
namespace {

// The first byte other than 0 in row[from, to), or `to`; eight bytes are tested at a time.
uint32_t FirstSet(const uint8_t* row, uint32_t from, uint32_t to) {
  constexpr uint32_t kWord = sizeof(uint64_t);
  uint32_t at = from;
  for (uint64_t word = 0; at + kWord <= to; at += kWord) {
    std::memcpy(&word, row + at, kWord);
    if (word != 0) break;
  }
  while (at < to && row[at] == 0) ++at;
  return at;
}

// One past the last byte other than 0 in row[from, to), or `from`.
uint32_t EndOfSet(const uint8_t* row, uint32_t from, uint32_t to) {
  constexpr uint32_t kWord = sizeof(uint64_t);
  uint32_t end = to;
  for (uint64_t word = 0; end >= from + kWord; end -= kWord) {
    std::memcpy(&word, row + end - kWord, kWord);
    if (word != 0) break;
  }
  while (end > from && row[end - 1] == 0) --end;
  return end;
}

// Where the first and the last byte other than 0 of a row stand; false when it has none.
bool SpanOfRow(const uint8_t* row, uint32_t length, uint32_t& first, uint32_t& last) {
  first = FirstSet(row, 0, length);
  if (first == length) return false;
  last = EndOfSet(row, first, length) - 1;
  return true;
}

// Where row y comes in the order the data fill the rows: pass after pass when interlaced.
uint32_t DataOrderOf(uint32_t y, uint32_t height, bool interlace) {
  if (!interlace) return y;
  uint32_t before = 0;
  for (const gifpasstype& pass : GIFInterlacePasses) {
    if (y >= pass.first_row && (y - pass.first_row) % pass.step == 0) {
      return before + (y - pass.first_row) / pass.step;
    }
    if (height > pass.first_row) before += (height - pass.first_row + pass.step - 1u) / pass.step;
  }
  return before;  // every row is in one of the passes
}

}  // namespace

bool FindBoundingBox(const gifrowstype& rows, BoundingBox& box) {
  if (rows.block == nullptr || rows.width == 0 || rows.row == nullptr) return false;
  const uint32_t width = rows.width;
  const uint64_t stored = std::min<uint64_t>(rows.stored, uint64_t{width} * rows.height);
  // The pixels of row y that the data stored: its first ones, or none.
  const auto stored_in = [&](uint32_t y) -> uint32_t {
    const uint64_t start = uint64_t{DataOrderOf(y, rows.height, rows.interlace != 0)} * width;
    return start >= stored ? 0 : static_cast<uint32_t>(std::min<uint64_t>(width, stored - start));
  };
  // The first and the last row holding a colour bound the box above and below. The rows
  // between them can only widen it, so only their bytes outside it are looked at, and none
  // once it is as wide as the image: a picture that reaches both sides costs two rows.
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t top = 0;
  while (top < rows.height && !SpanOfRow(rows.row[top], stored_in(top), first, last)) ++top;
  if (top == rows.height) return false;
  uint32_t left = first;
  uint32_t right = last;
  uint32_t bottom = top;
  for (uint32_t y = rows.height - 1; y > top; --y) {
    if (SpanOfRow(rows.row[y], stored_in(y), first, last)) {
      bottom = y;
      left = std::min(left, first);
      right = std::max(right, last);
      break;
    }
  }
  for (uint32_t y = top + 1; y < bottom && (left > 0 || right + 1 < width); ++y) {
    const uint8_t* row = rows.row[y];
    const uint32_t length = stored_in(y);
    const uint32_t before_box = std::min(left, length);
    const uint32_t found = FirstSet(row, 0, before_box);
    if (found < before_box) left = found;
    if (length > right + 1) {
      const uint32_t end = EndOfSet(row, right + 1, length);
      if (end > right + 1) right = end - 1;
    }
  }
  box = {static_cast<uint16_t>(left), static_cast<uint16_t>(top), static_cast<uint16_t>(right),
         static_cast<uint16_t>(bottom)};
  return true;
}

}  // namespace zoraven
