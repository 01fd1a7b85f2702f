// The image block reader: scans the blocks after the header up to the first image
// descriptor, keeps graphic control values, and decodes that image; then, on request, the
// images after it, or passes over them to count them.
#include <cstdio>
#include <cstring>

#include "agif.h"
#include "agif_internal.h"
#include "gifcode.h"

using agif::ReadByte;
using agif::ReadWord;

namespace {

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kApplicationLabel = 0xFF;
constexpr uint8_t kGraphicControlBlockSize = 4;

constexpr uint8_t kDisposalMask = 0x1C;
constexpr uint8_t kDisposalShift = 2;
constexpr uint8_t kTransparentFlag = 0x01;

constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;

constexpr size_t kMaxSubBlock = 255;

// The looping extension: an application block of this name, then a sub-block whose first
// byte is 1 and whose next two are the repeat count. Browsers read the older name alike.
constexpr size_t kApplicationNameSize = 11;
constexpr const char* kLoopingNames[] = {"NETSCAPE2.0", "ANIMEXTS1.0"};
constexpr uint8_t kLoopingSubBlockId = 1;
constexpr size_t kLoopingSubBlockSize = 3;

// Drops data sub-blocks through the terminator or the end of the stream.
void SkipSubBlocks(FILE* fp) {
  uint8_t data[kMaxSubBlock];
  for (int length = std::fgetc(fp); length != EOF && length > 0; length = std::fgetc(fp)) {
    if (std::fread(data, 1, static_cast<size_t>(length), fp) != static_cast<size_t>(length)) {
      return;
    }
  }
}

// Disposal and delay are taken whatever the block size says; the index byte only from a
// block of the usual size. The terminator is left to the scan.
void ReadGraphicControl(gifimgtype* image, FILE* fp) {
  const uint8_t block_size = ReadByte(fp);
  const uint8_t packed = ReadByte(fp);
  image->disposal = static_cast<uint8_t>((packed & kDisposalMask) >> kDisposalShift);
  image->delay = ReadWord(fp);
  if (block_size != kGraphicControlBlockSize) return;
  const uint8_t index = ReadByte(fp);
  if (packed & kTransparentFlag) image->transparent = index;
}

// An application extension: the first looping extension's count goes to the screen's
// record; every other one is passed over.
void ReadApplication(gifglbltype* global, FILE* fp) {
  uint8_t data[kMaxSubBlock];
  int length = std::fgetc(fp);
  if (length == EOF || length == 0) return;
  if (std::fread(data, 1, static_cast<size_t>(length), fp) != static_cast<size_t>(length)) return;
  bool looping = false;
  for (const char* name : kLoopingNames) {
    looping = looping || (static_cast<size_t>(length) == kApplicationNameSize &&
                          std::memcmp(data, name, kApplicationNameSize) == 0);
  }
  for (length = std::fgetc(fp); length != EOF && length > 0; length = std::fgetc(fp)) {
    if (std::fread(data, 1, static_cast<size_t>(length), fp) != static_cast<size_t>(length)) {
      return;
    }
    if (looping && global->loop < 0 && static_cast<size_t>(length) >= kLoopingSubBlockSize &&
        data[0] == kLoopingSubBlockId) {
      global->loop = data[1] | (data[2] << 8);
    }
  }
}

void ReadExtension(gifglbltype* global, gifimgtype* image, FILE* fp) {
  const int label = std::fgetc(fp);
  if (label == kGraphicControlLabel) {
    image->control = 1;
    ReadGraphicControl(image, fp);
  } else if (label == kApplicationLabel) {
    ReadApplication(global, fp);
  } else {
    SkipSubBlocks(fp);
  }
}

// Where the pixels of the image being read go: the image's own matrix, or rows.
struct PixelTarget {
  gifrowstype* rows = nullptr;  // null: the matrix
  uint64_t max_pixels = 0;      // rows only: larger claims are not read; 0: no limit
};

// Sizes the rows of a width x height image: the row table, then the zeroed block, whose
// memory is taken up only as pixels are stored. Ends through FatalError with the matrix's
// messages when memory runs out.
void SizeRows(gifrowstype* rows, uint16_t width, uint16_t height) {
  rows->width = width;
  rows->height = height;
  if (height > 0) {
    rows->row = static_cast<uint8_t**>(agif::Allocate(sizeof(uint8_t*) * height));
    if (rows->row == nullptr) FatalError("Can't Set Height1");
  }
  const size_t pixels = size_t{width} * height;
  if (pixels > 0) {
    rows->block = static_cast<uint8_t*>(agif::AllocatePixels(pixels + GIF_ROWS_ROOM));
    if (rows->block == nullptr) FatalError("Can't Set Height2");
  }
}

// Row y of the image is the k-th that the data carry: row[y] = block + k x width.
void PointRows(gifrowstype* rows) {
  if (rows->block == nullptr) {
    for (uint32_t y = 0; y < rows->height; ++y) rows->row[y] = nullptr;
    return;
  }
  uint8_t* next = rows->block;
  const auto point = [&](uint32_t y) {
    rows->row[y] = next;
    next += rows->width;
  };
  if (!rows->interlace) {
    for (uint32_t y = 0; y < rows->height; ++y) point(y);
    return;
  }
  for (const gifpasstype& pass : GIFInterlacePasses)
    for (uint32_t y = pass.first_row; y < rows->height; y += pass.step) point(y);
}

// Reads the descriptor and the local table and decodes the data. False when memory for
// the local table runs out.
bool ReadDescriptorAndData(gifglbltype* global, gifimgtype* image, FILE* fp,
                           const PixelTarget& target) {
  image->palette = global->palette;
  image->xoff = ReadWord(fp);
  image->yoff = ReadWord(fp);
  const uint16_t width = ReadWord(fp);
  const uint16_t height = ReadWord(fp);
  if (target.rows != nullptr && target.max_pixels != 0 &&
      uint64_t{width} * height > target.max_pixels) {
    // Refused by its size alone: nothing more is read, and the rows only tell the claim.
    target.rows->width = width;
    target.rows->height = height;
    return true;
  }
  if (target.rows == nullptr) {
    SetImageWidth(image, width);
    SetImageHeight(image, height);
  } else {
    SizeRows(target.rows, width, height);
  }
  const uint8_t packed = ReadByte(fp);
  image->interlace = (packed & kInterlaceFlag) ? 1 : 0;
  if (packed & kLocalTableFlag) {
    // The image carries its local table; the caller owns it.
    gifpaltype* local = ReadPalette(packed & kTableSizeMask, fp);
    if (local == nullptr) return false;
    image->palette = local;
  }
  if (target.rows == nullptr) {
    ReadLWZImage(image, fp);
    return true;
  }
  gifrowstype* rows = target.rows;
  rows->interlace = image->interlace;
  PointRows(rows);
  const size_t pixels = size_t{width} * height;
  rows->stored =
      ReadLWZRows(fp, width, height, rows->block, pixels == 0 ? 0 : pixels + GIF_ROWS_ROOM);
  return true;
}

// Scans to the next image descriptor and reads that image. The first image's scan passes
// over the trailer as over any stray byte; the images after it end at the trailer, since
// whatever follows it is no part of the stream.
gifimgtype* ScanForImage(gifglbltype* global, FILE* fp, bool stop_at_trailer,
                         const PixelTarget& target = {}) {
  gifimgtype* image = AllocateImage();
  if (image == nullptr) return nullptr;
  for (int c = std::fgetc(fp); c != EOF; c = std::fgetc(fp)) {
    if (c == kExtensionIntroducer) {
      ReadExtension(global, image, fp);
    } else if (c == kImageSeparator) {
      if (ReadDescriptorAndData(global, image, fp, target)) return image;
      break;
    } else if (c == kTrailer && stop_at_trailer) {
      break;
    }
  }
  DeallocateImage(image);
  return nullptr;
}

// Passes over the rest of an image descriptor, its local table and its data sub-blocks
// without decoding them. False when the stream ends inside them.
bool SkipDescriptorAndData(FILE* fp) {
  uint8_t fields[9];  // position, size and packed byte
  if (std::fread(fields, 1, sizeof fields, fp) != sizeof fields) return false;
  const uint8_t packed = fields[8];
  if (packed & kLocalTableFlag) {
    const long table_bytes = 3L * (2L << (packed & kTableSizeMask));
    if (std::fseek(fp, table_bytes, SEEK_CUR) != 0) return false;
  }
  if (std::fgetc(fp) == EOF) return false;  // the LZW minimum code size
  SkipSubBlocks(fp);
  return true;
}

}  // namespace

extern "C" {

gifimgtype* ReadImage(gifglbltype* global, FILE* fp) {
  // Only an image descriptor or the end of the stream ends the scan; the trailer and
  // stray bytes are passed over.
  return ScanForImage(global, fp, false);
}

gifimgtype* ReadImageRows(gifglbltype* global, FILE* fp, gifrowstype* rows) {
  return ReadImageRowsWithin(global, fp, rows, 0);
}

gifimgtype* ReadImageRowsWithin(gifglbltype* global, FILE* fp, gifrowstype* rows,
                                uint64_t max_pixels) {
  *rows = gifrowstype{};
  gifimgtype* image = ScanForImage(global, fp, false, PixelTarget{rows, max_pixels});
  if (image == nullptr) DeallocateRows(rows);
  return image;
}

void AllocateRows(gifrowstype* rows, uint16_t width, uint16_t height) {
  *rows = gifrowstype{};
  SizeRows(rows, width, height);
  PointRows(rows);
}

void DeallocateRows(gifrowstype* rows) {
  if (rows == nullptr) return;
  agif::ReleasePixels(rows->block, size_t{rows->width} * rows->height + GIF_ROWS_ROOM);
  agif::Release(rows->row);
  *rows = gifrowstype{};
}

gifimgtype* ReadNextImage(gifglbltype* global, FILE* fp) {
  return ScanForImage(global, fp, true);
}

gifimgtype* ReadNextImageRows(gifglbltype* global, FILE* fp, gifrowstype* rows) {
  return ReadNextImageRowsWithin(global, fp, rows, 0);
}

gifimgtype* ReadNextImageRowsWithin(gifglbltype* global, FILE* fp, gifrowstype* rows,
                                    uint64_t max_pixels) {
  *rows = gifrowstype{};
  gifimgtype* image = ScanForImage(global, fp, true, PixelTarget{rows, max_pixels});
  if (image == nullptr) DeallocateRows(rows);
  return image;
}

uint32_t CountNextImages(FILE* fp) {
  uint32_t count = 0;
  for (int c = std::fgetc(fp); c != EOF && c != kTrailer; c = std::fgetc(fp)) {
    if (c == kExtensionIntroducer) {
      if (std::fgetc(fp) == EOF) break;  // the label: every extension's data are sub-blocks
      SkipSubBlocks(fp);
    } else if (c == kImageSeparator) {
      if (!SkipDescriptorAndData(fp)) break;
      ++count;
    }
  }
  return count;
}

}  // extern "C"
