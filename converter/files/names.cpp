// File names: the directory part, extensions in any case, and the input a name stands for.
#include "names.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input_file.h"

namespace zoraven {

// The slash stays on, so a file name can be appended directly and the result's size is the offset
// of the last component, which NameFrom relies on.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
    // accept.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

// The directory's components as the system resolves it (links followed, "." and ".."
// taken); false when it cannot be resolved.
bool ResolvedComponents(const std::string& directory, std::vector<std::string>& components) {
  char resolved[PATH_MAX];
  // realpath fails on an empty path, so the working directory is passed as ".".
  if (realpath(directory.empty() ? "." : directory.c_str(), resolved) == nullptr) return false;
  components.clear();
  const std::string path = resolved;
  // Starts past the leading slash of the absolute path; the root alone gives no components.
  for (size_t start = 1; start < path.size();) {
    // With no further slash, min turns npos into the path's length, so the last component is taken
    // and the loop ends.
    const size_t slash = std::min(path.find('/', start), path.size());
    components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string NameFrom(const std::string& directory, const std::string& file) {
  std::vector<std::string> from;
  std::vector<std::string> to;
  const std::string file_directory = DirectoryOf(file);
  if (!ResolvedComponents(directory, from) || !ResolvedComponents(file_directory, to)) return {};
  // From /a/b/ to /a/c/x.gif one component is shared, so the name is "../" + "c/" + "x.gif".
  size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  std::string name;
  for (size_t i = shared; i < from.size(); ++i) name += "../";
  for (size_t i = shared; i < to.size(); ++i) name += to[i] + "/";
  return name + file.substr(file_directory.size());
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWithIgnoringCase(const std::string& text, const char* end) {
  const size_t length = std::strlen(end);
  // Only `text` is lowered, so `end` must be given in small letters.
  return text.size() > length && Lower(text.substr(text.size() - length)) == end;
}

void trimname(char* name, const char* extension) {
  char* base = std::strrchr(name, '/');
  base = base == nullptr ? name : base + 1;
  const size_t length = std::strlen(base);
  const size_t cut = std::strlen(extension);
  // "dir/cat.GIF" with ".gif" is cut at 7 - 4 = 3 within the base, leaving "dir/cat".
  if (length > cut && EqualIgnoringCase(base + length - cut, extension)) base[length - cut] = '\0';
}

std::string Trimmed(std::string name, const char* extension) {
  trimname(name.data(), extension);
  // trimname only writes a terminator into the buffer; the string's own size must be brought down
  // to it.
  name.resize(std::char_traits<char>::length(name.c_str()));
  return name;
}

std::string ChooseInputName(const std::string& typed, const std::string& base,
                            const char* extension) {
  std::string lower = base + extension;
  std::string upper = lower;
  for (size_t i = base.size(); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  // The order decides when several exist: for "cat" typed, cat.gif wins over a file named cat.
  for (const std::string& name : {lower, typed, upper}) {
    if (!name.empty() && IsFile(name)) return name;
  }
  return lower;
}

}  // namespace zoraven
