// The converter's command line and run sequence.
#include "zoraven.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zoraven {
namespace {

constexpr size_t kMaxBaseLength = 8;

constexpr const char* kUsageLines[] = {
    "ZORAVEN <GIF filename> [KCF filename] [/t]",
    "\tCEL will have same base name as GIF",
    "\tKCF will default to same base name as GIF",
    "\t/t - Don't Trim. By default, ZORAVEN removes empty space around\n"
    "\t     the image and sets the offset to zero. This option removes\n"
    "\t     the excess space but sets the offset to match the removed space",
};

struct FileCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct GlobalReleaser {
  void operator()(gifglbltype* global) const { DeallocateGlobal(global); }
};
using Global = std::unique_ptr<gifglbltype, GlobalReleaser>;

void Progress(const std::string& name) {
  std::printf("%s... ", name.c_str());
}

}  // namespace

void trimname(char* name) {
  char* base = std::strrchr(name, '/');
  base = base == nullptr ? name : base + 1;
  if (char* dot = std::strchr(base, '.')) *dot = '\0';
  if (std::strlen(base) > kMaxBaseLength) base[kMaxBaseLength] = '\0';
}

bool ParseCommandLine(int argc, char** argv, RunOptions& options) {
  if (argc < 2) return false;
  char* names[2] = {nullptr, nullptr};
  int name_count = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] == '/') {
      if (std::tolower(static_cast<unsigned char>(arg[1])) != 't') return false;
      options.notrim = 1;
    } else {
      if (name_count == 2) return false;
      names[name_count++] = arg;
    }
  }
  if (name_count == 0) return false;
  trimname(names[0]);
  options.basename = names[0];
  if (name_count == 2) {
    trimname(names[1]);
    options.KCFname = names[1];
  } else {
    options.KCFname = options.basename;
  }
  return true;
}

void Usage() {
  for (const char* line : kUsageLines) std::puts(line);
  std::fflush(stdout);
  std::exit(kStatusUsage);
}

int Run(const RunOptions& options) {
  // GIF stage.
  const std::string gifname = options.basename + ".gif";
  Progress(gifname);
  gifglbltype* global_record = nullptr;
  File in(ReadGIF(&global_record, gifname.c_str()));
  if (!in) {
    std::printf("Unable to read file %s\n", gifname.c_str());
    return kStatusFailed;
  }
  Global global(global_record);

  // The cel and palette stages follow here.
  std::printf("\n");
  return kStatusDone;
}

}  // namespace zoraven
