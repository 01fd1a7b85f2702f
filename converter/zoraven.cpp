// The converter's command line and its run: the GIF, cel and palette stages.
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

struct ImageReleaser {
  void operator()(gifimgtype* image) const { DeallocateImage(image); }
};
using Image = std::unique_ptr<gifimgtype, ImageReleaser>;

struct PaletteReleaser {
  void operator()(gifpaltype* palette) const { DeallocatePalette(palette); }
};
using Palette = std::unique_ptr<gifpaltype, PaletteReleaser>;

// Names a file on the console line: before the GIF is read, after an output is complete.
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

bool CelStage(const gifimgtype* image, const RunOptions& options, StreamOpener open) {
  if (image->palette == nullptr) {
    std::puts("GIF file contains no colour table");
    return false;
  }
  BoundingBox box;
  if (!FindBoundingBox(image, box)) {
    std::puts("GIF image has no pixels other than colour 0");
    return false;
  }
  const std::string celname = options.basename + ".cel";
  const auto write = [&](FILE* out) { return WriteCEL(image, box, out, options.notrim); };
  if (!WriteOutputFile(celname, write, open)) {
    std::printf("Unable to write to file %s\n", celname.c_str());
    return false;
  }
  Progress(celname);
  return true;
}

bool PaletteStage(const gifpaltype* palette, const RunOptions& options, StreamOpener open) {
  const std::string kcfname = options.KCFname + ".kcf";
  const auto write = [&](FILE* out) { return WriteKCF(palette, out); };
  if (!WriteOutputFile(kcfname, write, open)) {
    std::printf("Unable to write to file %s\n", kcfname.c_str());
    return false;
  }
  Progress(kcfname);
  std::printf("done.\n");
  return true;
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

  // Cel stage.
  Image image(ReadImage(global.get(), in.get()));
  in.reset();
  if (!image) {
    std::puts("GIF file contains no image data");
    return kStatusFailed;
  }
  // A local colour table read with the image is the caller's to release.
  Palette local(image->palette != global->palette ? image->palette : nullptr);
  if (!CelStage(image.get(), options)) return kStatusFailed;

  // Palette stage.
  return PaletteStage(image->palette, options) ? kStatusDone : kStatusFailed;
}

}  // namespace zoraven
