// The image model's storage: allocation and release of the records, the fatal exit, and
// the resizing of an image's pixel matrix.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agif.h"
#include "agif_internal.h"

namespace {

// Creates, resizes and frees the screen, image and palette records, taking their memory from one
// allocator whose countdown can force failures. Record allocators hand null back to the caller,
// while the two resizers end the process through FatalError instead. A resize builds a complete
// new column array, moves the surviving pixels, and only then replaces the old array and its size,
// so width and height describe the matrix that release walks.
long allocations_left = -1;  // -1: never fail

constexpr uint16_t kNewImageDelay = 1000;
constexpr uint8_t kNewGlobalResolution = 8;  // one above any value a stream can carry

using Column = uint8_t*;

// A column array of `count` entries, or null for count 0. `ok` is false when memory ran out.
Column* AllocateColumnArray(uint16_t count, bool& ok) {
  // Null is also the right result for count 0, so callers must test ok, not the pointer.
  ok = true;
  if (count == 0) return nullptr;
  auto* columns = static_cast<Column*>(agif::Allocate(sizeof(Column) * count));
  ok = columns != nullptr;
  return columns;
}

// A column of `height` zero bytes, or null for height 0. `ok` is false when memory ran out.
Column AllocateColumn(uint16_t height, bool& ok) {
  ok = true;
  if (height == 0) return nullptr;
  auto* column = static_cast<Column>(agif::Allocate(height));
  ok = column != nullptr;
  if (ok) std::memset(column, 0, height);
  return column;
}

}  // namespace

namespace agif {

void* Allocate(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  // Zero stays zero, so once the countdown is spent each later non-empty request fails too. With 2
  // injected, two requests reach malloc and the third returns null.
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::malloc(bytes);
}

void Release(void* block) {
  std::free(block);
}

void InjectAllocationFailure(long successes) {
  allocations_left = successes < 0 ? -1 : successes;
}

}  // namespace agif

extern "C" {

gifglbltype* AllocateGlobal(void) {
  auto* global = static_cast<gifglbltype*>(agif::Allocate(sizeof(gifglbltype)));
  if (global == nullptr) return nullptr;
  global->width = 0;
  global->height = 0;
  global->bgcolor = 0;
  global->resolution = kNewGlobalResolution;
  global->palette = nullptr;
  return global;
}

gifimgtype* AllocateImage(void) {
  auto* image = static_cast<gifimgtype*>(agif::Allocate(sizeof(gifimgtype)));
  if (image == nullptr) return nullptr;
  image->xoff = 0;
  image->yoff = 0;
  image->width = 0;
  image->height = 0;
  image->interlace = 0;
  image->disposal = 0;
  // No 8-bit pixel equals -1, so DrawImage copies every pixel until an index is set.
  image->transparent = -1;
  image->delay = kNewImageDelay;
  image->palette = nullptr;
  image->pixels = nullptr;
  return image;
}

gifpaltype* AllocatePalette(void) {
  auto* palette = static_cast<gifpaltype*>(agif::Allocate(sizeof(gifpaltype)));
  if (palette == nullptr) return nullptr;
  std::memset(palette->color, 0, sizeof palette->color);
  palette->totalcolors = 0;
  palette->sorted = 0;
  return palette;
}

// The palette goes with the record, so images still pointing at it must not use it afterwards.
void DeallocateGlobal(gifglbltype* global) {
  DeallocatePalette(global->palette);
  agif::Release(global);
}

// The image's palette is left alone, since it may be the global one that other images share.
void DeallocateImage(gifimgtype* image) {
  if (image == nullptr) return;
  if (image->pixels != nullptr) {
    for (uint32_t x = 0; x < image->width; ++x) agif::Release(image->pixels[x]);
    agif::Release(image->pixels);
  }
  agif::Release(image);
}

void DeallocatePalette(gifpaltype* palette) {
  agif::Release(palette);
}

// Does not return, which is why the resizers use their new columns without a further check.
void FatalError(const char* msg) {
  std::printf("%s\n", msg);
  std::fflush(stdout);
  std::exit(1);
}

void SetImageWidth(gifimgtype* image, uint16_t width) {
  if (width == image->width) return;
  bool ok = false;
  Column* columns = AllocateColumnArray(width, ok);
  if (!ok) FatalError("Can't Set Width1");

  const uint16_t old_width = image->width;
  const uint16_t height = image->height;
  for (uint32_t x = 0; x < width; ++x) {
    columns[x] = AllocateColumn(height, ok);
    if (!ok) FatalError("Can't Set Width2");
    // Growing from 3 to 5 copies columns 0-2 and leaves 3-4 zeroed; shrinking from 5 to 3 leaves
    // old columns 3-4 for the loop below to release.
    if (x < old_width) {
      if (height > 0) std::memcpy(columns[x], image->pixels[x], height);
      agif::Release(image->pixels[x]);
    }
  }
  for (uint32_t x = width; x < old_width; ++x) agif::Release(image->pixels[x]);

  agif::Release(image->pixels);
  image->pixels = columns;
  image->width = width;
}

void SetImageHeight(gifimgtype* image, uint16_t height) {
  if (height == image->height) return;
  const uint16_t width = image->width;
  bool ok = false;
  Column* columns = AllocateColumnArray(width, ok);
  if (!ok) FatalError("Can't Set Height1");

  // Bounds the copy by both heights: 10 to 4 keeps 4 rows, and 4 to 10 also keeps 4, with rows 4-9
  // zero.
  const uint16_t kept = height < image->height ? height : image->height;
  for (uint32_t x = 0; x < width; ++x) {
    columns[x] = AllocateColumn(height, ok);
    if (!ok) FatalError("Can't Set Height2");
    if (kept > 0) std::memcpy(columns[x], image->pixels[x], kept);
    agif::Release(image->pixels[x]);
  }

  agif::Release(image->pixels);
  image->pixels = columns;
  image->height = height;
}

}  // extern "C"
