// File names: directories, extensions matched in any case, and the input a typed name
// stands for.
#pragma once

#include <string>
#include <string_view>

namespace zoraven {

// Everything up to and including the last "/", or nothing.
std::string DirectoryOf(const std::string& path);

// True when `a` and `b` are the same but for the case of their letters.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The name by which `file` is reached from `directory` (as DirectoryOf gives it; empty for
// the working directory): both directories as the system resolves them, then ".." for each
// step up from `directory` to the directory they share and the steps down to `file`, whose
// own last component stays as named. Empty when either directory cannot be resolved.
std::string NameFrom(const std::string& directory, const std::string& file);

// `text` in small letters.
std::string Lower(std::string text);

// True when `text` is longer than `end` and ends with it in any case.
bool EndsWithIgnoringCase(const std::string& text, const char* end);

// Drops a final `extension` (such as ".gif", matched in any case) from the last path
// component of `name`, in place. A component that is nothing but the extension keeps it, and
// the directory part stays as typed.
void trimname(char* name, const char* extension);

// `name` without a final `extension` as trimname cuts it.
std::string Trimmed(std::string name, const char* extension);

// The first of base + extension, the name as typed and base + the extension in capitals
// that is a file; base + extension when none is.
std::string ChooseInputName(const std::string& typed, const std::string& base,
                            const char* extension);

}  // namespace zoraven
