// The console line on standard output and the warnings on standard error, which every run
// shares, with the first failure to write standard output kept for the exit status.
#pragma once

#include <cstdint>
#include <string>

namespace zoraven {

// Exit statuses: 0 only after a complete run.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

// Names a file on the console line, at once: before an input is read, after an output is
// complete, so that a warning on standard error comes after the name it concerns.
void Progress(const std::string& name);

// Flushes standard output, remembering the first failure.
void FlushConsole();

// Prints "zoraven: TEXT" on standard error, after what standard output holds.
void Warn(const std::string& text);

// `status`, or 1 after saying on standard error why when standard output could not be
// written or flushed. Files already written stay.
int ConsoleStatus(int status);

// "1 ONE" or "N MANY": a count with the word that goes with it.
std::string Plural(uint64_t count, const char* one, const char* many);

}  // namespace zoraven
