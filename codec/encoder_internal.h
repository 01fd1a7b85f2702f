// The encoder's string tables, each reachable on its own for the tests, the fuzz targets and
// the benchmark: WriteLWZImage takes one of them by the image's code size, and every one of
// them writes the same bytes as the per-value reference for every image.
#pragma once

#include <cstdio>

#include "agif_types.h"

namespace gifcode {

enum class StringTable {
  kChosen,    // the one WriteLWZImage takes for the image
  kDesigned,  // the designed 5003-slot hash table alone
  kChildren,  // an exact child table, the designed table filled only where key 0 needs it
};

void WriteLWZImageWith(const gifimgtype* image, FILE* fp, StringTable table);

}  // namespace gifcode
