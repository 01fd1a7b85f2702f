// The benchmark's yardstick for a whole zoraven run: a process that only reads the GIF's
// first image (ReadGIF and ReadImage) and exits. Usage: zoraven_decode_only FILE
#include <cstdio>

#include "agif.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, argv[1]);
  if (fp == nullptr) return 1;
  gifimgtype* image = ReadImage(global, fp);
  std::fclose(fp);
  return image != nullptr ? 0 : 1;
}
