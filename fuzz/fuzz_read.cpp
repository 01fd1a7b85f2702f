// Fuzz target: arbitrary bytes through the reading road (ReadGIF, ReadImage).
#include <cstdint>
#include <cstdio>

#include "agif.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::FirstImagePixels(data, size) > fuzz::kMaxFuzzPixels) return 0;
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;

  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, file.path().c_str());
  if (fp == nullptr) return 0;
  if (gifimgtype* image = ReadImage(global, fp)) {
    // Touch every pixel so that a matrix out of step with its size shows up.
    unsigned sum = 0;
    for (uint32_t x = 0; x < image->width; ++x)
      for (uint32_t y = 0; y < image->height; ++y) sum += image->pixels[x][y];
    if (image->palette != nullptr && image->palette->totalcolors > 256) __builtin_trap();
    if (image->palette != global->palette) DeallocatePalette(image->palette);
    DeallocateImage(image);
    (void)sum;
  }
  std::fclose(fp);
  DeallocateGlobal(global);
  return 0;
}
