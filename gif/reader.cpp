// The stream header reader: signature, logical screen descriptor and colour tables.
#include <cstdio>
#include <cstring>

#include "agif.h"
#include "agif_internal.h"

using agif::ReadByte;
using agif::ReadWord;

namespace {

constexpr char kSignature[] = "GIF";
constexpr size_t kSignatureLength = 3;
constexpr size_t kSignatureAndVersionLength = 6;

constexpr uint8_t kGlobalTableFlag = 0x80;
constexpr uint8_t kResolutionMask = 0x70;
constexpr uint8_t kResolutionShift = 4;
constexpr uint8_t kSortFlag = 0x08;
constexpr uint8_t kTableSizeMask = 0x07;
constexpr size_t kMaxColors = 256;

}  // namespace

extern "C" {

gifpaltype* ReadPalette(uint8_t size, FILE* fp) {
  gifpaltype* palette = AllocatePalette();
  if (palette == nullptr) return nullptr;
  palette->totalcolors = static_cast<int16_t>(2 << (size & kTableSizeMask));
  // In one read; an entry the stream does not reach stays 0,0,0.
  uint8_t bytes[3 * kMaxColors] = {};
  const auto count = static_cast<size_t>(palette->totalcolors);
  static_cast<void>(std::fread(bytes, 1, 3 * count, fp));
  for (size_t n = 0; n < count; ++n) {
    palette->color[n].red = bytes[3 * n];
    palette->color[n].green = bytes[3 * n + 1];
    palette->color[n].blue = bytes[3 * n + 2];
  }
  return palette;
}

FILE* ReadGIF(gifglbltype** globalp, const char* filename) {
  FILE* fp = std::fopen(filename, "rb");
  if (fp == nullptr) return nullptr;

  gifglbltype* global = AllocateGlobal();
  *globalp = global;
  if (global == nullptr) {
    std::fclose(fp);
    return nullptr;
  }

  unsigned char signature[kSignatureAndVersionLength] = {};
  const size_t got = std::fread(signature, 1, sizeof signature, fp);
  if (got < kSignatureLength || std::memcmp(signature, kSignature, kSignatureLength) != 0) {
    DeallocateGlobal(global);
    *globalp = nullptr;
    std::fclose(fp);
    return nullptr;
  }

  global->width = ReadWord(fp);
  global->height = ReadWord(fp);
  // A field the stream does not reach keeps its initial value; a missing packed byte
  // counts as 0, that is no global table.
  const int packed_or_eof = std::fgetc(fp);
  const uint8_t packed = packed_or_eof == EOF ? 0 : static_cast<uint8_t>(packed_or_eof);
  if (packed_or_eof != EOF) {
    global->resolution = static_cast<uint8_t>((packed & kResolutionMask) >> kResolutionShift);
  }
  global->bgcolor = ReadByte(fp);
  (void)ReadByte(fp);  // pixel aspect ratio: not used

  if (packed & kGlobalTableFlag) {
    global->palette = ReadPalette(packed & kTableSizeMask, fp);
    if (global->palette == nullptr) {
      DeallocateGlobal(global);
      *globalp = nullptr;
      std::fclose(fp);
      return nullptr;
    }
    global->palette->sorted = packed & kSortFlag;
  }
  return fp;
}

}  // extern "C"
