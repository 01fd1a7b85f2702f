// The artist's workflow: an image mapped onto a set's palette file, the GIF's transparent
// colour made colour 0, and the GIF of a cel through the library's writing road.
#include "workflow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace zoraven {
namespace {

constexpr size_t kIndexCount = 256;
constexpr uint8_t kTrueColorResolution = 7;  // 8 bits per primary

uint32_t SquaredDistance(const RGBtype& a, const RGBtype& b) {
  const int red = a.red - b.red;
  const int green = a.green - b.green;
  const int blue = a.blue - b.blue;
  return static_cast<uint32_t>(red * red + green * green + blue * blue);
}

bool SameColor(const RGBtype& a, const RGBtype& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The stored pixels of a matrix, visited run by run down its columns.
struct MatrixPixels {
  gifimgtype* image;
  uint32_t stored;
  template <typename Visit>
  void Each(Visit visit) const {
    VisitStoredRuns(image, stored, [&](uint8_t* column, const RowRun& run) {
      uint8_t* at = column + run.first;
      for (uint32_t k = 0; k < run.count; ++k, at += run.step) visit(*at);
    });
  }
};

// The stored pixels of rows: the first `stored` bytes of their block.
struct RowPixels {
  uint8_t* block;
  uint32_t stored;
  template <typename Visit>
  void Each(Visit visit) const {
    for (uint32_t k = 0; k < stored; ++k) visit(block[k]);
  }
};

}  // namespace

void NearestColors::Add(const RGBtype& color, uint64_t count, uint8_t took, const RGBtype& taken) {
  ++colors;
  pixels += count;
  largest_distance = std::max(largest_distance, SquaredDistance(taken, color));
  each.push_back({color, count, took});
}

gifpaltype NearestSearchPalette(const gifpaltype* target) {
  // The entries past the file's colours repeat its last colour, which always wins a tie by
  // its lower index, so none of them is chosen.
  gifpaltype searched = *target;
  const size_t used = target->totalcolors < 1 ? 1 : static_cast<size_t>(target->totalcolors);
  for (size_t n = used; n < kIndexCount; ++n) searched.color[n] = target->color[used - 1];
  return searched;
}

uint8_t SetIndexOf(const gifpaltype* target, const gifpaltype* searched, const RGBtype& color) {
  // Colour 0 is the cel's transparent colour: no other colour may become it, also when the
  // palette file's colour 0 is the same colour.
  int16_t found = ExactColor(target, color.red, color.green, color.blue);
  if (found <= 0) found = ClosestColor(searched, color.red, color.green, color.blue, 0);
  return static_cast<uint8_t>(found);
}

namespace {

template <typename Pixels>
TransparentSwap SwapTransparentToZero(gifimgtype* image, const Pixels& pixels) {
  const int16_t transparent = image->transparent;
  if (transparent < 0) return TransparentSwap::kNone;
  if (transparent == 0) return TransparentSwap::kAlreadyZero;
  // An index beyond the table is no colour of the image; swapping it in would put colour
  // 0's pixels outside the cel's palette.
  if (image->palette == nullptr || transparent >= image->palette->totalcolors) {
    return TransparentSwap::kOutsideTable;
  }
  // SwapColors would visit the pixels the data never reached as well.
  uint8_t swapped[kIndexCount];
  for (size_t v = 0; v < kIndexCount; ++v) swapped[v] = static_cast<uint8_t>(v);
  swapped[0] = static_cast<uint8_t>(transparent);
  swapped[transparent] = 0;
  pixels.Each([&](uint8_t& v) { v = swapped[v]; });
  RGBtype* colors = image->palette->color;
  const RGBtype first = colors[0];
  colors[0] = colors[transparent];
  colors[transparent] = first;
  image->transparent = 0;
  return TransparentSwap::kSwapped;
}

template <typename Pixels>
NearestColors MapPixelsOntoPalette(const gifimgtype* image, const gifpaltype* target,
                                   const Pixels& pixels) {
  const gifpaltype searched = NearestSearchPalette(target);
  uint64_t counts[kIndexCount] = {};
  pixels.Each([&](const uint8_t& v) { ++counts[v]; });
  uint8_t index[kIndexCount] = {};
  NearestColors nearest;
  for (size_t value = 1; value < kIndexCount; ++value) {
    if (counts[value] == 0) continue;
    const RGBtype color = image->palette->color[value];
    const uint8_t found = SetIndexOf(target, &searched, color);
    index[value] = found;
    if (!SameColor(searched.color[found], color)) {
      nearest.Add(color, counts[value], found, searched.color[found]);
    }
  }
  pixels.Each([&](uint8_t& v) { v = index[v]; });
  return nearest;
}

}  // namespace

TransparentSwap MakeTransparentColorZero(gifimgtype* image, uint32_t stored) {
  return SwapTransparentToZero(image, MatrixPixels{image, stored});
}

TransparentSwap MakeTransparentColorZero(gifimgtype* image, gifrowstype& rows) {
  return SwapTransparentToZero(image, RowPixels{rows.block, rows.stored});
}

NearestColors MapOntoPalette(gifimgtype* image, const gifpaltype* target, uint32_t stored) {
  return MapPixelsOntoPalette(image, target, MatrixPixels{image, stored});
}

NearestColors MapOntoPalette(const gifimgtype* image, const gifpaltype* target, gifrowstype& rows) {
  return MapPixelsOntoPalette(image, target, RowPixels{rows.block, rows.stored});
}

uint8_t HighestColor(const gifrowstype& rows) {
  uint8_t highest = 0;
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* row = rows.row[y];
    for (size_t x = 0; x < rows.width; ++x) highest = row[x] > highest ? row[x] : highest;
  }
  return highest;
}

bool FitsOnScreen(const gifimgtype* image, const gifrowstype& rows) {
  return uint32_t{image->xoff} + rows.width <= UINT16_MAX &&
         uint32_t{image->yoff} + rows.height <= UINT16_MAX;
}

bool EncodeCelGIF(const gifimgtype* cel, const gifrowstype& rows, const gifpaltype* palette,
                  int16_t transparent, MemoryBlock& gif) {
  ImageHolder image(AllocateImage());
  PaletteHolder colors(AllocatePalette());
  gifglbltype* global = AllocateGlobal();
  if (!image || !colors || global == nullptr) {
    if (global != nullptr) DeallocateGlobal(global);
    return false;
  }
  CopyPalette(colors.get(), palette);
  global->palette = colors.release();
  global->width = static_cast<uint16_t>(cel->xoff + rows.width);
  global->height = static_cast<uint16_t>(cel->yoff + rows.height);
  global->resolution = kTrueColorResolution;

  // The record written: the cel's place, the pixels straight from its rows.
  image->xoff = cel->xoff;
  image->yoff = cel->yoff;
  image->palette = global->palette;
  image->transparent = transparent;
  image->interlace = 0;
  image->disposal = 0;
  image->delay = 0;

  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  bool written = false;
  if (out != nullptr) {
    WriteGlobal(global, out);
    written = WriteImageRows(global, image.get(), &rows, out);
    written = EndGIF(out) == 0 && written;
  }
  DeallocateGlobal(global);
  gif.data.reset(buffer);
  gif.size = written ? size : 0;
  return written;
}

}  // namespace zoraven
