// Pictures from GIF images, the kind of a file told by its first bytes, and a picture turned
// back into the library's image for the designed stages.
#include "picture.h"

#include <algorithm>
#include <cstring>

#include "gifcode.h"
#include "holders.h"
#include "workflow.h"

namespace zoraven {
namespace {

// First bytes of the kinds an artist may hand over by mistake.
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kJPEGSignature[3] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t kKissCelMark = 0x20;
constexpr uint8_t kKissPaletteMark = 0x10;
constexpr size_t kSniffBytes = 8;

template <size_t N>
bool StartsWith(const uint8_t* bytes, size_t size, const uint8_t (&prefix)[N]) {
  return size >= N && std::memcmp(bytes, prefix, N) == 0;
}

// Moves the image's matrix into the picture's rows a block at a time.
void CopyRows(const gifimgtype* image, uint8_t* rows) {
  const uint32_t block_rows = RowsPerBlock(image->width);
  for (uint32_t y = 0; y < image->height; y += block_rows) {
    const uint32_t count = std::min<uint32_t>(block_rows, image->height - y);
    const gifrowblocktype block = {0, image->width, y, 1, count};
    GatherRows(image, &block, rows + size_t{y} * image->width, image->width);
  }
}

void TakeImage(const gifglbltype* global, const gifimgtype* image, const std::string& name,
               Picture& picture) {
  picture.name = name;
  picture.screen_width = global->width;
  picture.screen_height = global->height;
  picture.x = image->xoff;
  picture.y = image->yoff;
  picture.width = image->width;
  picture.height = image->height;
  picture.indices = AllocatePixels(image->width, image->height);
  if (image->width > 0 && image->height > 0) CopyRows(image, picture.indices.get());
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

PixelRows AllocatePixels(uint16_t width, uint16_t height) {
  const size_t bytes = size_t{width} * height;
  // calloc leaves fresh pages unwritten until pixels arrive, so memory follows the data.
  PixelRows pixels(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (!pixels) FatalError("Can't Allocate Picture");
  return pixels;
}

PictureKind SniffPicture(const std::string& name) {
  // Only a regular file is looked into: a pipe without a writer would hold the run.
  std::string why;
  File in(OpenRegularFile(name, why));
  if (!in) return PictureKind::kUnknown;
  uint8_t bytes[kSniffBytes] = {};
  const size_t size = std::fread(bytes, 1, sizeof bytes, in.get());
  if (size >= 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') return PictureKind::kGIF;
  if (StartsWith(bytes, size, kPNGSignature)) return PictureKind::kPNG;
  if (StartsWith(bytes, size, kJPEGSignature)) return PictureKind::kJPEG;
  if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return PictureKind::kBMP;
  if (size > 4 && std::memcmp(bytes, "KiSS", 4) == 0) {
    if (bytes[4] == kKissCelMark) return PictureKind::kCel;
    if (bytes[4] == kKissPaletteMark) return PictureKind::kPalette;
  }
  return PictureKind::kUnknown;
}

const char* DescribeKind(PictureKind kind) {
  switch (kind) {
    case PictureKind::kPNG:
      return "a PNG image";
    case PictureKind::kJPEG:
      return "a JPEG image";
    case PictureKind::kBMP:
      return "a BMP image";
    case PictureKind::kCel:
      return "a KiSS cel";
    case PictureKind::kPalette:
      return "a KiSS palette file";
    case PictureKind::kGIF:
    case PictureKind::kUnknown:
      break;
  }
  return nullptr;
}

bool ReadGIFPictures(const std::string& name, bool first_only, std::vector<Picture>& pictures) {
  gifglbltype* global_record = nullptr;
  File in(ReadGIF(&global_record, name.c_str()));
  if (!in) {
    std::printf("Unable to read file %s\n", name.c_str());
    return false;
  }
  GlobalHolder global(global_record);
  ImageHolder image(ReadImage(global.get(), in.get()));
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
    const uint32_t pixels = uint32_t{image->width} * image->height;
    if (LWZPixelsStored() < pixels) {
      std::printf("%s: the image data end after %u of %u pixels\n", name.c_str(), LWZPixelsStored(),
                  pixels);
      return false;
    }
    pictures.emplace_back();
    TakeImage(global.get(), image.get(), name, pictures.back());
    if (first_only) break;
    image.reset(ReadNextImage(global.get(), in.get()));
  }
  return true;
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

gifrowstype RowsOfPicture(Picture& picture, std::vector<uint8_t*>& table) {
  gifrowstype rows{};
  rows.width = picture.width;
  rows.height = picture.height;
  rows.stored = uint32_t{picture.width} * picture.height;
  table.resize(picture.height);
  uint8_t* const block = picture.indices.get();
  for (size_t y = 0; y < picture.height; ++y) table[y] = block + y * picture.width;
  rows.block = rows.stored > 0 ? block : nullptr;
  rows.row = picture.height > 0 ? table.data() : nullptr;
  return rows;
}

}  // namespace zoraven
