// The usage text, the option list that --help prints, and the version line.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zoraven {

// One line of the option list that --help prints: the option's forms ("-p, --palette=FILE.kcf",
// long-only forms indented by four blanks) and what it does.
struct OptionHelp {
  const char* forms;
  const char* text;
};

// The option list of --help, every option of the command once.
std::span<const OptionHelp> HelpOptions();

// The column (counted from 0) where the option list's descriptions start.
constexpr size_t kHelpColumn = 30;

// With `help`, the text --help prints: the usage text, the command's other forms and the
// option list. Otherwise the text of a mistake: the usage text and a line pointing to --help.
std::string UsageText(bool help);

// Prints UsageText, the help after --help (status 0), and ends the process with `status`
// (1 when the text could not be written).
[[noreturn]] void Usage(int status);

// Prints "zoraven VERSION".
void PrintVersion();

}  // namespace zoraven
