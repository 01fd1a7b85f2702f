// Pictures from GIF images: every image (the frames of an animation too) read straight into
// rows.
#include "gif_picture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "holders.h"

namespace zoraven {
namespace {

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
  picture.timed = image->control != 0;
  picture.delay = picture.timed ? image->delay : 0;
  picture.disposal = image->disposal;
  picture.loop = global->loop;
}

}  // namespace

bool ImageFits(const gifrowstype& rows, uint64_t max_pixels, const std::string& name) {
  if (!OverPixelLimit(rows.width, rows.height, max_pixels)) return true;
  RefuseOverPixelLimit(name, rows.width, rows.height, max_pixels);
  return false;
}

bool ReadGIFPictures(const std::string& name, bool first_only, uint64_t max_pixels,
                     const PictureSink& sink) {
  gifglbltype* global_record = nullptr;
  File in(ReadGIF(&global_record, name.c_str()));
  if (!in) {
    std::printf("Unable to read file %s\n", name.c_str());
    return false;
  }
  GlobalHolder global(global_record);
  struct stat st {};
  if (fstat(fileno(in.get()), &st) != 0) {
    std::printf("Unable to read file %s\n", name.c_str());
    return false;
  }
  if (sink.opened && !sink.opened(st)) return false;
  gifrowstype read{};
  ImageHolder image(ReadImageRowsWithin(global.get(), in.get(), &read, max_pixels));
  PictureRows rows;
  rows.Take(read);
  if (image && !ImageFits(rows.get(), max_pixels, name)) return false;
  if (!image) {
    std::puts("GIF file contains no image data");
    return false;
  }
  while (image) {
    // A local colour table read with the image is the caller's to release.
    PaletteHolder local(image->palette != global->palette ? image->palette : nullptr);
    if (image->palette == nullptr) {
      std::puts("GIF file contains no colour table");
      return false;
    }
    // A set is made of whole pictures: pixels the data never reached have no colour.
    const gifrowstype& read_rows = rows.get();
    const uint32_t pixels = uint32_t{read_rows.width} * read_rows.height;
    if (read_rows.stored < pixels) {
      std::printf("%s: the image data end after %u of %u pixels\n", name.c_str(), read_rows.stored,
                  pixels);
      return false;
    }
    {
      // The picture's pixels are released before the next image is read.
      Picture picture;
      std::swap(picture.pixels, rows);
      TakeImage(global.get(), image.get(), name, picture);
      if (!sink.take(picture)) return false;
    }
    if (first_only) break;
    image.reset(ReadNextImageRowsWithin(global.get(), in.get(), &read, max_pixels));
    rows.Take(read);
    if (image && !ImageFits(rows.get(), max_pixels, name)) return false;
  }
  return true;
}

}  // namespace zoraven
