// Picture files by their first bytes: a PNG through libspng, a GIF through the library, and
// anything else refused with what it is.
#include "picture_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "console.h"
#include "gif_picture.h"
#include "input_file.h"
#include "png_picture.h"
#include "sniff.h"

namespace zoraven {

bool ReadPictureFile(const std::string& name, bool first_only, uint64_t max_pixels,
                     std::vector<Picture>& pictures, bool palette_cels) {
  PictureSink sink;
  sink.palette_cels = palette_cels;
  sink.take = [&pictures](Picture& picture) {
    pictures.push_back(std::move(picture));
    return true;
  };
  return ReadPictureFile(name, first_only, max_pixels, sink);
}

bool ReadPictureFile(const std::string& name, bool first_only, uint64_t max_pixels,
                     const PictureSink& sink) {
  const PictureKind kind = SniffPicture(name);
  if (kind == PictureKind::kPNG && PNGSupported()) {
    std::string why;
    File in(OpenRegularFile(name, why));
    if (!in) {
      std::printf("Unable to read file %s\n", name.c_str());
      return false;
    }
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0) {
      std::printf("Unable to read file %s\n", name.c_str());
      return false;
    }
    if (sink.opened && !sink.opened(st)) return false;
    Picture picture;
    picture.name = name;
    if (!ReadPNGPicture(in.get(), max_pixels, sink.palette_cels, picture, why)) {
      if (OverPixelLimit(picture.width, picture.height, max_pixels)) {
        RefuseOverPixelLimit(name, picture.width, picture.height, max_pixels);
      } else {
        // A PNG that cannot be decoded is unreadable with the single-file run's line.
        std::printf("Unable to read file %s\n", name.c_str());
        Warn(name + " " + why);
      }
      return false;
    }
    return sink.take(picture);
  }
  if (kind != PictureKind::kGIF) {
    std::printf("Unable to read file %s\n", name.c_str());
    SayWhatItIs(name, kind);
    return false;
  }
  return ReadGIFPictures(name, first_only, max_pixels, sink);
}

}  // namespace zoraven
