// What kind of stream a picture's GIF holds (pixels per code, the share of literals, clear
// codes, which encoder wrote it), and a second LZW encoder of the benchmark's own, so that
// the decoders are timed on streams our encoder does not write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

namespace bench {

struct StreamKind {
  std::string name;
  std::string encoder;    // "agif", "pillow" or "second"
  uint64_t codes = 0;     // strings and literals, without the control codes
  uint64_t literals = 0;  // codes below the clear code
  uint64_t clears = 0;    // clear codes after the first code
  uint64_t pixels = 0;    // values the codes carry
  [[nodiscard]] double PixelsPerCode() const;
  [[nodiscard]] double LiteralShare() const;
};

// Counts the codes of the first image's data in `file`, a GIF's bytes; what the data do not
// hold stays 0. Codes past the end code or that name nothing stop the count.
StreamKind CountCodes(const std::vector<uint8_t>& file);

// Writes the picture as a GIF whose data come from the second encoder, a plain LZW encoder
// that clears its table every `clear_every` codes, or when it fills if that comes first;
// with `clear_every` 0 it never clears, and goes on with the full table at 12 bits. Ours
// clears only when the table fills. False when the file cannot be written.
bool WriteSecondEncoderGif(const Picture& p, const std::string& path, uint32_t clear_every);

// The pictures the second encoder writes in the benchmark: the generated picture of that
// name, the file's name, and its clear interval.
struct SecondEncoderPicture {
  const char* source;
  const char* name;
  uint32_t clear_every;
};
const std::vector<SecondEncoderPicture>& SecondEncoderPictures();

}  // namespace bench
