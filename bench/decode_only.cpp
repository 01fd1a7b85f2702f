// The benchmark's yardstick for a whole zoraven run: a process that only reads the GIF's
// first image as rows (ReadGIF and ReadImageRows, as the converter reads it) and exits.
// Usage: zoraven_decode_only FILE
#include <cstdio>

#include "agif.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, argv[1]);
  if (fp == nullptr) return 1;
  gifrowstype rows;
  gifimgtype* image = ReadImageRows(global, fp, &rows);
  std::fclose(fp);
  return image != nullptr ? 0 : 1;
}
