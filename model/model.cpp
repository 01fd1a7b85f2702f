// The image model's storage: allocation and release of the records, the fatal exit, and
// the resizing of an image's pixel matrix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "agif_types.h"
#include "model_internal.h"

namespace {

long allocations_left = -1;  // -1: never fail

// Pixel blocks from this size on are mapped on their own in 2 MiB pages.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kLargePixels = kLargePage;

constexpr std::size_t RoundToLargePage(std::size_t bytes) {
  return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

constexpr uint16_t kNewImageDelay = 1000;
constexpr uint8_t kNewGlobalResolution = 8;  // one above any value a stream can carry

using Column = uint8_t*;

// The pixel matrix: a column array of `width` pointers into one block of width x height
// bytes, column 0 first. The block comes zeroed from the allocator, so its pages are touched
// only as pixels are stored: an image whose data fill little of it costs little memory.

// A column array of `count` entries, or null for count 0. `ok` is false when memory ran out.
Column* AllocateColumnArray(uint16_t count, bool& ok) {
  ok = true;
  if (count == 0) return nullptr;
  auto* columns = static_cast<Column*>(agif::Allocate(sizeof(Column) * count));
  ok = columns != nullptr;
  return columns;
}

// The zeroed block of a width x height matrix, or null when it has no pixels. `ok` is false
// when memory ran out.
uint8_t* AllocatePixelBlock(uint16_t width, uint16_t height, bool& ok) {
  ok = true;
  const size_t bytes = size_t{width} * height;
  if (bytes == 0) return nullptr;
  auto* block = static_cast<uint8_t*>(agif::AllocateZeroed(bytes));
  ok = block != nullptr;
  return block;
}

// Points the columns into `block`; with no block every column is empty (null).
void PointColumns(Column* columns, uint16_t width, uint16_t height, uint8_t* block) {
  for (uint32_t x = 0; x < width; ++x) {
    columns[x] = block == nullptr ? nullptr : block + size_t{x} * height;
  }
}

// Releases the matrix of `image`: its block (where column 0 starts) and its column array.
void ReleaseMatrix(gifimgtype* image) {
  if (image->pixels == nullptr) return;
  if (image->width > 0) agif::Release(image->pixels[0]);
  agif::Release(image->pixels);
}

}  // namespace

namespace agif {

void* Allocate(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::malloc(bytes);
}

void* AllocateZeroed(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::calloc(1, bytes);
}

void Release(void* block) {
  std::free(block);
}

#if defined(MADV_HUGEPAGE)
void* AllocatePixels(std::size_t bytes) {
  if (bytes < kLargePixels) return AllocateZeroed(bytes);
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  // Whole large pages, mapped with one more as slack, which is given back around the block
  // once it starts on a page boundary.
  const std::size_t kept = RoundToLargePage(bytes);
  const std::size_t mapped = kept + kLargePage;
  void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto* const base = static_cast<uint8_t*>(map);
  const std::size_t head =
      (kLargePage - reinterpret_cast<std::uintptr_t>(map) % kLargePage) % kLargePage;
  uint8_t* const block = base + head;
  if (head > 0) munmap(base, head);
  if (mapped > head + kept) munmap(block + kept, mapped - head - kept);
  // The last part page stays in small pages: memory still follows what is written.
  madvise(block, bytes & ~(kLargePage - 1), MADV_HUGEPAGE);  // advice: else small pages
  return block;
}

void ReleasePixels(void* block, std::size_t bytes) {
  if (bytes < kLargePixels) return Release(block);
  if (block != nullptr) munmap(block, RoundToLargePage(bytes));
}
#else
void* AllocatePixels(std::size_t bytes) {
  return AllocateZeroed(bytes);
}

void ReleasePixels(void* block, std::size_t /*bytes*/) {
  Release(block);
}
#endif

#if defined(MAP_ANONYMOUS)
void* AllocateFreshPages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return map == MAP_FAILED ? nullptr : map;
}

void ReleaseFreshPages(void* block, std::size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}
#else
void* AllocateFreshPages(std::size_t bytes) {
  return AllocateZeroed(bytes);
}

void ReleaseFreshPages(void* block, std::size_t /*bytes*/) {
  Release(block);
}
#endif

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
  global->loop = -1;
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
  image->transparent = -1;
  image->delay = kNewImageDelay;
  image->palette = nullptr;
  image->pixels = nullptr;
  image->control = 0;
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

void DeallocateGlobal(gifglbltype* global) {
  DeallocatePalette(global->palette);
  agif::Release(global);
}

void DeallocateImage(gifimgtype* image) {
  if (image == nullptr) return;
  ReleaseMatrix(image);
  agif::Release(image);
}

void DeallocatePalette(gifpaltype* palette) {
  agif::Release(palette);
}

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
  const uint16_t height = image->height;
  uint8_t* block = AllocatePixelBlock(width, height, ok);
  if (!ok) FatalError("Can't Set Width2");

  // The columns lie one after another, so the kept ones are one run of bytes.
  const uint16_t kept = width < image->width ? width : image->width;
  if (block != nullptr && kept > 0) std::memcpy(block, image->pixels[0], size_t{kept} * height);
  PointColumns(columns, width, height, block);

  ReleaseMatrix(image);
  image->pixels = columns;
  image->width = width;
}

void SetImageHeight(gifimgtype* image, uint16_t height) {
  if (height == image->height) return;
  const uint16_t width = image->width;
  bool ok = false;
  Column* columns = AllocateColumnArray(width, ok);
  if (!ok) FatalError("Can't Set Height1");
  uint8_t* block = AllocatePixelBlock(width, height, ok);
  if (!ok) FatalError("Can't Set Height2");

  PointColumns(columns, width, height, block);
  const uint16_t kept = height < image->height ? height : image->height;
  if (block != nullptr && kept > 0) {
    for (uint32_t x = 0; x < width; ++x) std::memcpy(columns[x], image->pixels[x], kept);
  }

  ReleaseMatrix(image);
  image->pixels = columns;
  image->height = height;
}

}  // extern "C"
