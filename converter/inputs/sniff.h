// What a file is, told by its first bytes, for the lines that say why a file is no GIF.
#pragma once

#include <cstdint>
#include <string>

namespace zoraven {

enum class PictureKind : uint8_t { kGIF, kPNG, kJPEG, kBMP, kCel, kPalette, kUnknown };

// The kind of the regular file `name`; kUnknown for anything else.
PictureKind SniffPicture(const std::string& name);

// "a PNG image", "a KiSS cel"...: what a file that is no GIF is, or null when unknown.
const char* DescribeKind(PictureKind kind);

// After "Unable to read file": says on standard error what the file `name` of `kind` is,
// when that is known.
void SayWhatItIs(const std::string& name, PictureKind kind);

}  // namespace zoraven
