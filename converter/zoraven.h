// ZORAVEN: the converter's command line and its three stages (GIF, cel, palette file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "agif.h"

namespace zoraven {

// Exit statuses: 0 only after a complete run.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

struct RunOptions {
  std::string basename;  // base of the GIF and the cel name
  std::string KCFname;   // base of the palette file name
  uint8_t notrim = 0;    // set by /t: the cel keeps its place on the logical screen
};

// Cuts the last path component of `name` in place at its first ".", then after its 8th
// character; the directory part is kept as typed.
void trimname(char* name);

// Reads the arguments (argv[0] is the program) into `options`, cutting names in place.
// Returns false when the usage text is due.
bool ParseCommandLine(int argc, char** argv, RunOptions& options);

// Prints the usage text and ends the process with kStatusUsage.
[[noreturn]] void Usage();

// Runs the stages, printing the console line; returns the exit status.
int Run(const RunOptions& options);

}  // namespace zoraven
