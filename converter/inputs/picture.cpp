// Pictures' rows, owned whichever reader made them, and a picture turned back into the
// library's record for the single-file run's stages.
#include "picture.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zoraven {
namespace {

constexpr size_t kLargePage = size_t{2} << 20;

constexpr size_t RoundToLargePage(size_t bytes) {
  return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

// Zeroed bytes for RGBA pixels: a block of 2 MiB or more in pages of 2 MiB where the system
// grants them, as the library's rows are: faulting a 4096 x 4096 picture's 64 MiB in
// 4 KiB pages took a sixth of its run. Null when the memory is not there.
uint8_t* AllocateBlock(size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes >= kLargePage) {
    // Whole large pages, mapped with one more as slack, given back around the block once it
    // starts on a page boundary.
    const size_t kept = RoundToLargePage(bytes);
    const size_t mapped = kept + kLargePage;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    auto* const base = static_cast<uint8_t*>(map);
    const size_t head = (kLargePage - reinterpret_cast<uintptr_t>(map) % kLargePage) % kLargePage;
    uint8_t* const block = base + head;
    if (head > 0) munmap(base, head);
    if (mapped > head + kept) munmap(block + kept, mapped - head - kept);
    madvise(block, bytes & ~(kLargePage - 1), MADV_HUGEPAGE);  // advice: else small pages
    return block;
  }
#endif
  return static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
}

void ReleaseBlock(uint8_t* block, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes >= kLargePage) {
    if (block != nullptr) munmap(block, RoundToLargePage(bytes));
    return;
  }
#endif
  std::free(block);
}

}  // namespace

bool OverPixelLimit(uint32_t width, uint32_t height, uint64_t max_pixels) {
  return max_pixels != 0 && uint64_t{width} * height > max_pixels;
}

void RefuseOverPixelLimit(const std::string& name, uint32_t width, uint32_t height,
                          uint64_t max_pixels) {
  std::printf(
      "%s: %u x %u pixels are more than the %llu that a picture may hold; --max-pixels N sets "
      "the limit (0: none)\n",
      name.c_str(), width, height, static_cast<unsigned long long>(max_pixels));
}

PictureRows::PictureRows(PictureRows&& other) noexcept
    : rows_(std::exchange(other.rows_, gifrowstype{})), own_(other.own_) {}

PictureRows& PictureRows::operator=(PictureRows&& other) noexcept {
  if (this != &other) {
    Release();
    rows_ = std::exchange(other.rows_, gifrowstype{});
    own_ = other.own_;
  }
  return *this;
}

void PictureRows::Take(gifrowstype& read) {
  Release();
  rows_ = std::exchange(read, gifrowstype{});
  own_ = false;
}

void PictureRows::Allocate(uint16_t width, uint16_t height) {
  Release();
  // The library's zeroed rows, whose large block takes pages of 2 MiB where the system grants
  // them, as a GIF's rows do: a 4096 x 4096 PNG's first writes took a quarter of its run in
  // faults of 4 KiB pages.
  AllocateRows(&rows_, width, height);
  rows_.stored = static_cast<uint32_t>(size_t{width} * height);
  own_ = false;
}

void PictureRows::Release() {
  if (own_) {
    std::free(rows_.block);
    delete[] rows_.row;
    rows_ = gifrowstype{};
  } else {
    DeallocateRows(&rows_);
  }
  own_ = false;
}

PictureRGBA::PictureRGBA(PictureRGBA&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

PictureRGBA& PictureRGBA::operator=(PictureRGBA&& other) noexcept {
  if (this != &other) {
    Release();
    block_ = std::exchange(other.block_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

void PictureRGBA::Allocate(uint16_t width, uint16_t height) {
  Release();
  block_ = AllocateBlock(size_t{width} * height * kRGBABytes);
  if (block_ == nullptr) FatalError("Can't Allocate Picture");
  width_ = width;
  height_ = height;
}

void PictureRGBA::Release() {
  ReleaseBlock(block_, size_t{width_} * height_ * kRGBABytes);
  block_ = nullptr;
  width_ = 0;
  height_ = 0;
}

ImageHolder RecordOfPicture(const Picture& picture, PaletteHolder& palette) {
  ImageHolder image(AllocateImage());
  palette.reset(AllocatePalette());
  if (!image || !palette) FatalError("Can't Allocate Image");
  palette->totalcolors = static_cast<int16_t>(picture.color_count);
  for (size_t n = 0; n < picture.color_count; ++n) palette->color[n] = picture.colors[n];
  image->palette = palette.get();
  image->xoff = picture.x;
  image->yoff = picture.y;
  image->transparent = picture.transparent;
  return image;
}

}  // namespace zoraven
