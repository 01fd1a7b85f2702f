// Pictures from GIF images: every image (the frames of an animation too) read straight into
// rows.
#include "gif_picture.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "holders.h"

namespace zoraven {
namespace {

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kGraphicControlBlockSize = 4;

// The bytes a look-ahead takes from a stream, kept to be given again.
class ReadAhead {
 public:
  explicit ReadAhead(FILE* in) : in_(in) {}
  int Next() {
    const int c = std::fgetc(in_);
    if (c != EOF) taken_.push_back(static_cast<char>(c));
    return c;
  }
  // A field's byte: 0 past the end of the stream, as the library reads it.
  unsigned Byte() {
    const int c = Next();
    return c == EOF ? 0 : static_cast<unsigned>(c);
  }
  unsigned Word() {
    const unsigned low = Byte();
    return low | (Byte() << 8);
  }
  std::string& taken() { return taken_; }

 private:
  FILE* in_;
  std::string taken_;
};

// The library's scan to an image descriptor, step for step: an extension's label, then a
// graphic control block's fields (the index byte only in a block of the usual size) or
// every sub-block of any other; any other byte alone. False at the end of the stream, or at
// a trailer after the first image.
bool ScanToImageSize(ReadAhead& ahead, bool first, uint32_t& width, uint32_t& height) {
  for (int c = ahead.Next(); c != EOF; c = ahead.Next()) {
    if (c == kExtensionIntroducer) {
      if (ahead.Next() == kGraphicControlLabel) {
        const unsigned block_size = ahead.Byte();
        ahead.Byte();  // packed fields
        ahead.Word();  // delay
        if (block_size == kGraphicControlBlockSize) ahead.Byte();
        continue;
      }
      for (int length = ahead.Next(); length != EOF && length > 0; length = ahead.Next()) {
        for (int n = 0; n < length; ++n) {
          if (ahead.Next() == EOF) break;
        }
      }
    } else if (c == kImageSeparator) {
      ahead.Word();  // the image's place
      ahead.Word();
      width = ahead.Word();
      height = ahead.Word();
      return true;
    } else if (c == kTrailer && !first) {
      return false;
    }
  }
  return false;
}

// A stream over a pipe that gives the bytes read ahead, then the rest of the pipe.
struct Replay {
  std::string ahead;
  size_t at = 0;
  FILE* rest = nullptr;
};

ssize_t ReadReplay(void* cookie, char* buffer, size_t size) {
  auto* replay = static_cast<Replay*>(cookie);
  if (replay->at < replay->ahead.size()) {
    const size_t count = std::min(size, replay->ahead.size() - replay->at);
    replay->ahead.copy(buffer, count, replay->at);
    replay->at += count;
    return static_cast<ssize_t>(count);
  }
  const size_t count = std::fread(buffer, 1, size, replay->rest);
  return count == 0 && std::ferror(replay->rest) ? -1 : static_cast<ssize_t>(count);
}

int CloseReplay(void* cookie) {
  auto* replay = static_cast<Replay*>(cookie);
  const int status = std::fclose(replay->rest);
  delete replay;
  return status;
}

// Gives the bytes taken back to `in`; the heap running out ends the process.
void GiveBack(File& in, std::string& taken, long start) {
  if (start >= 0 && std::fseek(in.get(), start, SEEK_SET) == 0) return;
  auto* replay = new (std::nothrow) Replay;
  if (replay == nullptr) FatalError("Can't Allocate Stream");
  replay->ahead.swap(taken);
  replay->rest = in.get();
  FILE* stream = fopencookie(replay, "rb", {ReadReplay, nullptr, nullptr, CloseReplay});
  if (stream == nullptr) {
    delete replay;
    FatalError("Can't Allocate Stream");
  }
  (void)in.release();  // the replay's close closes it
  in.reset(stream);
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

bool NextImageFits(File& in, bool first, uint64_t max_pixels, const std::string& name) {
  if (max_pixels == 0) return true;
  const long start = std::ftell(in.get());
  ReadAhead ahead(in.get());
  uint32_t width = 0;
  uint32_t height = 0;
  const bool found = ScanToImageSize(ahead, first, width, height);
  std::clearerr(in.get());
  GiveBack(in, ahead.taken(), start);
  if (!found || !OverPixelLimit(width, height, max_pixels)) return true;
  RefuseOverPixelLimit(name, width, height, max_pixels);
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
  if (!NextImageFits(in, true, max_pixels, name)) return false;
  gifrowstype read{};
  ImageHolder image(ReadImageRows(global.get(), in.get(), &read));
  PictureRows rows;
  rows.Take(read);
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
    if (!NextImageFits(in, false, max_pixels, name)) return false;
    image.reset(ReadNextImageRows(global.get(), in.get(), &read));
    rows.Take(read);
  }
  return true;
}

}  // namespace zoraven
