// The zoraven command: converts the first image of a GIF into a KiSS cel and palette file.
#include "zoraven.h"

int main(int argc, char** argv) {
  zoraven::KeepStandardStreamsTaken();
  zoraven::RunOptions options;
  switch (zoraven::ParseCommandLine(argc, argv, options)) {
    case zoraven::Parsed::kRun:
      return zoraven::ConsoleStatus(options.to_gif ? zoraven::RunToGIF(options)
                                                   : zoraven::Run(options));
    case zoraven::Parsed::kHelp:
      zoraven::Usage(zoraven::kStatusDone);
    case zoraven::Parsed::kVersion:
      zoraven::PrintVersion();
      return zoraven::ConsoleStatus(zoraven::kStatusDone);
    case zoraven::Parsed::kUsage:
      break;
  }
  zoraven::Usage(zoraven::kStatusUsage);
}
