// The per-value LZW encoder, built only into the tests, the fuzz targets and the benchmark:
// the oracle whose bytes the library's WriteLWZImage writes for every image.
#pragma once

#include <cstdio>

#include "agif_types.h"

namespace gifcode {

// WriteLWZImage taking one pixel at a time from the matrix and one hash probe at a time.
void WriteLWZImageReference(const gifimgtype* image, FILE* fp);

}  // namespace gifcode
