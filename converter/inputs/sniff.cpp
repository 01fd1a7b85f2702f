// The kind of a file by its first bytes: GIF, PNG, and the kinds an artist may hand over by
// mistake.
#include "sniff.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "input_file.h"
#include "kiss.h"

namespace zoraven {
namespace {

// Reads up to eight bytes of a file, matches them against known signatures and words a warning
// from the result. SniffPicture yields the kind, which SayWhatItIs takes along with the name;
// DescribeKind supplies the phrase, except for PNG, which has its own message. No state is kept
// between calls.
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kJPEGSignature[3] = {0xFF, 0xD8, 0xFF};
// Must cover the longest signature, PNG's 8 bytes: StartsWith refuses a prefix longer than what
// was read.
constexpr size_t kSniffBytes = 8;

template <size_t N>
bool StartsWith(const uint8_t* bytes, size_t size, const uint8_t (&prefix)[N]) {
  return size >= N && std::memcmp(bytes, prefix, N) == 0;
}

}  // namespace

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
  // The mark sits at offset 4, right after "KiSS", so at least 5 bytes must have been read.
  // Another mark, or an old-layout file without the magic, ends as kUnknown.
  if (size > kKissMarkAt && StartsWith(bytes, size, kKissMagic)) {
    if (bytes[kKissMarkAt] == kCelMark) return PictureKind::kCel;
    if (bytes[kKissMarkAt] == kPaletteMark) return PictureKind::kPalette;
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
    // Null for both kinds keeps SayWhatItIs silent.
    case PictureKind::kGIF:
    case PictureKind::kUnknown:
      break;
  }
  return nullptr;
}

void SayWhatItIs(const std::string& name, PictureKind kind) {
  if (kind == PictureKind::kPNG) {
    Warn(name + " is a PNG image; this build reads GIF only");
  } else if (const char* what = DescribeKind(kind)) {
    Warn(name + " is " + what + ", not a GIF");
  }
}

}  // namespace zoraven
