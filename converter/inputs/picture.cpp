// Pictures' rows, owned whichever reader made them, and a picture turned back into the
// library's record for the single-file run's stages.
#include "picture.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace zoraven {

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
  const size_t bytes = size_t{width} * height;
  // calloc leaves fresh pages unwritten until pixels arrive, so memory follows the data.
  auto* block = static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
  auto* table = new (std::nothrow) uint8_t*[height == 0 ? 1 : height];
  if (block == nullptr || table == nullptr) FatalError("Can't Allocate Picture");
  for (size_t y = 0; y < height; ++y) table[y] = block + y * width;
  rows_.width = width;
  rows_.height = height;
  rows_.interlace = 0;
  rows_.stored = static_cast<uint32_t>(bytes);
  rows_.block = block;
  rows_.row = table;
  own_ = true;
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
  const size_t bytes = size_t{width} * height * kRGBABytes;
  block_ = static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
  if (block_ == nullptr) FatalError("Can't Allocate Picture");
  width_ = width;
  height_ = height;
}

void PictureRGBA::Release() {
  std::free(block_);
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
