// Owners of open streams and of the library's records at the converter's edges: each
// releases what it holds when it goes out of scope.
#pragma once

#include <cstdio>
#include <memory>

#include "agif.h"

namespace zoraven {

struct FileCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct GlobalReleaser {
  void operator()(gifglbltype* global) const { DeallocateGlobal(global); }
};
using GlobalHolder = std::unique_ptr<gifglbltype, GlobalReleaser>;

struct ImageReleaser {
  void operator()(gifimgtype* image) const { DeallocateImage(image); }
};
using ImageHolder = std::unique_ptr<gifimgtype, ImageReleaser>;

struct PaletteReleaser {
  void operator()(gifpaltype* palette) const { DeallocatePalette(palette); }
};
using PaletteHolder = std::unique_ptr<gifpaltype, PaletteReleaser>;

// An image's rows, released with the holder.
struct RowsHolder {
  gifrowstype rows{};
  RowsHolder() = default;
  RowsHolder(const RowsHolder&) = delete;
  RowsHolder& operator=(const RowsHolder&) = delete;
  ~RowsHolder() { DeallocateRows(&rows); }
};

}  // namespace zoraven
