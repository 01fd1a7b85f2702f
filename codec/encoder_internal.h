// The encoder's string tables, each reachable on its own for the tests, the fuzz targets and
// the benchmark: WriteLWZImage and WriteLWZRows take one of them by the image's code size,
// and every one of them writes the per-value reference's bytes for every image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "agif_types.h"

namespace gifcode {

enum class StringTable {
  kChosen,     // the one WriteLWZImage takes for the image
  kChildren,   // an exact child table, the classic table filled only where key 0 needs it
  kExactHash,  // pairs in a direct table, longer strings in an exact hash table of 16384 slots,
               // the classic table filled as for kChildren
};

void WriteLWZImageWith(const gifimgtype* image, FILE* fp, StringTable table);
void WriteLWZRowsWith(const uint8_t* rows, size_t stride, uint16_t width, uint16_t height,
                      int interlace, int colors, FILE* fp, StringTable table);
void WriteLWZRowTableWith(const uint8_t* const* row, uint16_t width, uint16_t height, int interlace,
                          int colors, FILE* fp, StringTable table);

}  // namespace gifcode
