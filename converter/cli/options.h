// The command line: its options, short and long, and the names it gives the run.
#pragma once

#include <span>

#include "run_options.h"

namespace zoraven {

// What the command line asks for.
enum class Parsed { kRun, kUsage, kHelp, kVersion };

// An option beginning with "-": a short form ("-t"), a long form ("--help") or both. One that
// takes a value is given it as "--name=VALUE", "--name VALUE", "-xVALUE" or "-x VALUE".
struct Option {
  char short_name;  // '\0': long form only
  bool takes_value;
  const char* long_name;  // without the leading "--"; nullptr: short form only
  // Applies the option; `value` is null unless the option takes one. Any result but kRun ends
  // the parsing with that result.
  Parsed (*apply)(RunOptions& options, const char* value);
};

// The options of the zoraven command.
std::span<const Option> CommandOptions();

// Reads the arguments (argv[0] is the program) into `options`; names are cut in place.
// Arguments beginning with "/" and holding no other "/" are switches; those beginning with
// "-" are looked up in `table`, up to a "--" after which every argument is a name.
Parsed ParseArguments(int argc, char** argv, RunOptions& options, std::span<const Option> table);

// ParseArguments with the command's own options.
Parsed ParseCommandLine(int argc, char** argv, RunOptions& options);

}  // namespace zoraven
