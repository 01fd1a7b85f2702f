// The GIF89a writer: header and logical screen descriptor, colour tables, the looping
// extension, graphic control extension and image descriptor per image, and the trailer.
#include <cstdint>
#include <cstdio>

#include "agif.h"
#include "gifcode.h"

namespace {

// Only the six characters are written, never the terminating zero.
constexpr char giflabel[7] = "GIF89a";
constexpr int kSignatureLength = 6;

// The fixed start of the NETSCAPE2.0 looping extension, up to the repeat count.
constexpr uint8_t header[16] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                                'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kGraphicControlSize = 0x04;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kBlockTerminator = 0x00;
constexpr uint8_t kNoAspectRatio = 0x00;

// Logical screen descriptor packed byte.
constexpr uint8_t kGlobalTableFlag = 0x80;
constexpr int kResolutionShift = 4;
constexpr uint8_t kResolutionMask = 0x07;
constexpr uint8_t kGlobalSortFlag = 0x08;

// Graphic control extension packed byte.
constexpr uint8_t kTransparentFlag = 0x01;
constexpr int kDisposalShift = 2;
constexpr uint8_t kDisposalMask = 0x07;  // a larger method is cut to its three bits
constexpr int16_t kNoTransparent = -1;

// Image descriptor packed byte.
constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kLocalSortFlag = 0x20;

void PutByte(uint8_t value, FILE* fp) {
  std::fputc(value, fp);
}

// 16-bit numbers are little-endian in the stream.
void PutWord(uint16_t value, FILE* fp) {
  PutByte(static_cast<uint8_t>(value & 0xFF), fp);
  PutByte(static_cast<uint8_t>(value >> 8), fp);
}

void WriteGraphicControl(const gifimgtype* image, FILE* fp) {
  const bool has_transparent = image->transparent != kNoTransparent;
  uint8_t packed = has_transparent ? kTransparentFlag : 0;
  packed |= static_cast<uint8_t>((image->disposal & kDisposalMask) << kDisposalShift);

  PutByte(kExtensionIntroducer, fp);
  PutByte(kGraphicControlLabel, fp);
  PutByte(kGraphicControlSize, fp);
  PutByte(packed, fp);
  PutWord(image->delay, fp);
  PutByte(has_transparent ? static_cast<uint8_t>(image->transparent & 0xFF) : 0, fp);
  PutByte(kBlockTerminator, fp);
}

void WriteImageDescriptor(const gifimgtype* image, bool local_table, FILE* fp) {
  uint8_t packed = image->interlace != 0 ? kInterlaceFlag : 0;
  if (local_table) {
    packed |= kLocalTableFlag;
    if (image->palette->sorted != 0) packed |= kLocalSortFlag;
    packed |= CountPaletteBits(image->palette);
  }

  PutByte(kImageSeparator, fp);
  PutWord(image->xoff, fp);
  PutWord(image->yoff, fp);
  PutWord(image->width, fp);
  PutWord(image->height, fp);
  PutByte(packed, fp);
}

}  // namespace

extern "C" {

void WriteGlobal(const gifglbltype* global, FILE* fp) {
  std::fwrite(giflabel, 1, kSignatureLength, fp);
  PutWord(global->width, fp);
  PutWord(global->height, fp);

  auto packed = static_cast<uint8_t>((global->resolution & kResolutionMask) << kResolutionShift);
  if (global->palette != nullptr) {
    packed |= kGlobalTableFlag;
    if (global->palette->sorted != 0) packed |= kGlobalSortFlag;
    packed |= CountPaletteBits(global->palette);
  }
  PutByte(packed, fp);
  PutByte(global->bgcolor, fp);
  PutByte(kNoAspectRatio, fp);

  if (global->palette != nullptr) WritePalette(global->palette, fp);
}

void WriteNSLoop(uint16_t loop, FILE* fp) {
  std::fwrite(header, 1, sizeof header, fp);
  PutWord(loop, fp);
  PutByte(kBlockTerminator, fp);
}

bool WriteImage(const gifglbltype* global, const gifimgtype* image, FILE* fp) {
  // The encoder sizes its codes by the palette's colour count.
  if (image->palette == nullptr) return false;

  // Only a palette object other than the global one is written as a local table.
  const bool local_table = image->palette != global->palette;

  WriteGraphicControl(image, fp);
  WriteImageDescriptor(image, local_table, fp);
  if (local_table) WritePalette(image->palette, fp);
  WriteLWZImage(image, fp);
  return true;
}

bool WriteImageRows(const gifglbltype* global, const gifimgtype* image, const gifrowstype* rows,
                    FILE* fp) {
  if (image->palette == nullptr) return false;
  // The record's fields but the size, which the rows carry.
  gifimgtype sized = *image;
  sized.width = rows->width;
  sized.height = rows->height;
  const bool local_table = image->palette != global->palette;
  WriteGraphicControl(&sized, fp);
  WriteImageDescriptor(&sized, local_table, fp);
  if (local_table) WritePalette(image->palette, fp);
  WriteLWZRowTable(rows->row, rows->width, rows->height, image->interlace,
                   image->palette->totalcolors, fp);
  return true;
}

void WritePalette(const gifpaltype* palette, FILE* fp) {
  const int mincolors = 2 << CountPaletteBits(palette);
  for (int n = 0; n < mincolors; ++n) {
    PutByte(palette->color[n].red, fp);
    PutByte(palette->color[n].green, fp);
    PutByte(palette->color[n].blue, fp);
  }
}

int EndGIF(FILE* fp) {
  PutByte(kTrailer, fp);
  const bool failed = std::ferror(fp) != 0;
  const bool close_failed = std::fclose(fp) != 0;
  return failed || close_failed ? EOF : 0;
}

}  // extern "C"
