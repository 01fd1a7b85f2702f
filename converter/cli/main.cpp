// The zoraven command: converts the first image of a GIF into a KiSS cel and palette file,
// builds a set with --set, turns a cel back into a GIF with --to-gif, and a set into PNG
// pictures with --unpack.
#include "console.h"
#include "options.h"
#include "output_file.h"
#include "run.h"
#include "set.h"
#include "streams.h"
#include "to_gif.h"
#include "unpack.h"
#include "usage.h"

int main(int argc, char** argv) {
  zoraven::KeepStandardStreamsTaken();
  zoraven::InstallCleanupHandlers();
  zoraven::RunOptions options;
  switch (zoraven::ParseCommandLine(argc, argv, options)) {
    case zoraven::Parsed::kRun:
      if (!options.set_name.empty()) return zoraven::ConsoleStatus(zoraven::RunSet(options));
      if (!options.unpack.empty()) return zoraven::ConsoleStatus(zoraven::RunUnpack(options));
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
