// The image block reader: scans the blocks after the header up to the first image
// descriptor, keeps graphic control values, and decodes that image.
#include <cstdio>

#include "agif.h"
#include "agif_internal.h"
#include "gifcode.h"

using agif::ReadByte;
using agif::ReadWord;

namespace {

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kGraphicControlLabel = 0xF9;
constexpr uint8_t kGraphicControlBlockSize = 4;

constexpr uint8_t kDisposalMask = 0x1C;
constexpr uint8_t kDisposalShift = 2;
constexpr uint8_t kTransparentFlag = 0x01;

constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;

constexpr size_t kMaxSubBlock = 255;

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

void ReadExtension(gifimgtype* image, FILE* fp) {
  const int label = std::fgetc(fp);
  if (label == kGraphicControlLabel) {
    ReadGraphicControl(image, fp);
  } else {
    SkipSubBlocks(fp);
  }
}

// Reads the descriptor and the local table and decodes the data. False when memory for
// the local table runs out.
bool ReadDescriptorAndData(gifglbltype* global, gifimgtype* image, FILE* fp) {
  image->palette = global->palette;
  image->xoff = ReadWord(fp);
  image->yoff = ReadWord(fp);
  SetImageWidth(image, ReadWord(fp));
  SetImageHeight(image, ReadWord(fp));
  const uint8_t packed = ReadByte(fp);
  image->interlace = (packed & kInterlaceFlag) ? 1 : 0;
  if (packed & kLocalTableFlag) {
    // The image carries its local table; the caller owns it.
    gifpaltype* local = ReadPalette(packed & kTableSizeMask, fp);
    if (local == nullptr) return false;
    image->palette = local;
  }
  ReadLWZImage(image, fp);
  return true;
}

}  // namespace

extern "C" {

gifimgtype* ReadImage(gifglbltype* global, FILE* fp) {
  gifimgtype* image = AllocateImage();
  if (image == nullptr) return nullptr;
  // Only an image descriptor or the end of the stream ends the scan; the trailer and
  // stray bytes are passed over.
  for (int c = std::fgetc(fp); c != EOF; c = std::fgetc(fp)) {
    if (c == kExtensionIntroducer) {
      ReadExtension(image, fp);
    } else if (c == kImageSeparator) {
      if (ReadDescriptorAndData(global, image, fp)) return image;
      break;
    }
  }
  DeallocateImage(image);
  return nullptr;
}

}  // extern "C"
