// Pictures from GIF images: the first read straight into rows, each later one (the frames
// of an animation) decoded by the library's next-image reader and moved into rows.
#include "gif_picture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "gifcode.h"
#include "holders.h"

namespace zoraven {
namespace {

// Moves the image's matrix into the rows a block at a time.
void CopyRows(const gifimgtype* image, gifrowstype& rows) {
  const uint32_t block_rows = RowsPerBlock(image->width);
  for (uint32_t y = 0; y < image->height; y += block_rows) {
    const uint32_t count = std::min<uint32_t>(block_rows, image->height - y);
    const gifrowblocktype block = {0, image->width, y, 1, count};
    GatherRows(image, &block, rows.row[y], image->width);
  }
}

void TakeImage(const gifglbltype* global, const gifimgtype* image, const std::string& name,
               Picture& picture) {
  picture.name = name;
  picture.screen_width = global->width;
  picture.screen_height = global->height;
  picture.x = image->xoff;
  picture.y = image->yoff;
  picture.width = picture.pixels.get().width;
  picture.height = picture.pixels.get().height;
  const gifpaltype* palette = image->palette;
  const int total = palette == nullptr ? 0 : palette->totalcolors;
  picture.color_count = static_cast<uint16_t>(std::clamp<int>(total, 0, kMaxPictureColors));
  for (size_t n = 0; n < picture.color_count; ++n) picture.colors[n] = palette->color[n];
  // Without a transparent colour, colour 0 is the one a cel leaves out.
  picture.transparent = image->transparent;
  const int clear = image->transparent >= 0 ? image->transparent : 0;
  if (clear < static_cast<int>(kMaxPictureColors)) picture.clear[clear] = true;
}

}  // namespace

bool ReadGIFPictures(const std::string& name, bool first_only, std::vector<Picture>& pictures) {
  gifglbltype* global_record = nullptr;
  File in(ReadGIF(&global_record, name.c_str()));
  if (!in) {
    std::printf("Unable to read file %s\n", name.c_str());
    return false;
  }
  GlobalHolder global(global_record);
  gifrowstype read{};
  ImageHolder image(ReadImageRows(global.get(), in.get(), &read));
  PictureRows first;
  first.Take(read);
  if (!image) {
    std::puts("GIF file contains no image data");
    return false;
  }
  // The library reads the images after the first into its matrix only.
  bool matrix = false;
  uint16_t width = first.get().width;
  uint16_t height = first.get().height;
  uint32_t stored = first.get().stored;
  while (image) {
    // A local colour table read with the image is the caller's to release.
    PaletteHolder local(image->palette != global->palette ? image->palette : nullptr);
    if (image->palette == nullptr) {
      std::puts("GIF file contains no colour table");
      return false;
    }
    // A set is made of whole pictures: pixels the data never reached have no colour.
    const uint32_t pixels = uint32_t{width} * height;
    if (stored < pixels) {
      std::printf("%s: the image data end after %u of %u pixels\n", name.c_str(), stored, pixels);
      return false;
    }
    pictures.emplace_back();
    Picture& picture = pictures.back();
    if (matrix) {
      picture.pixels.Allocate(width, height);
      if (pixels > 0) CopyRows(image.get(), picture.pixels.get());
    } else {
      std::swap(picture.pixels, first);  // the first image's rows, read straight
    }
    TakeImage(global.get(), image.get(), name, picture);
    if (first_only) break;
    image.reset(ReadNextImage(global.get(), in.get()));
    matrix = true;
    if (image) {
      width = image->width;
      height = image->height;
      stored = LWZPixelsStored();
    }
  }
  return true;
}

}  // namespace zoraven
