// The zoraven command: converts the first image of a GIF into a KiSS cel and palette file.
#include "zoraven.h"

int main(int argc, char** argv) {
  zoraven::RunOptions options;
  if (!zoraven::ParseCommandLine(argc, argv, options)) zoraven::Usage();
  return zoraven::Run(options);
}
