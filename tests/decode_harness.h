// Both decoding paths on the same data: everything a decoding leaves behind (the pixels, where
// the stream is left, what the decoder hands out afterwards, how far the data filled the
// image), gathered the same way for the test of the two paths and for their fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "gifcode_internal.h"

namespace decode_harness {

struct Shape {
  uint16_t width;
  uint16_t height;
  bool interlace;
};

struct Outcome {
  std::vector<uint8_t> pixels;  // row order
  long offset = 0;              // where the stream was left
  std::vector<int> after;       // the decoder's next results, each with the offset after it
  uint32_t stored = 0;          // what LWZPixelsStored reports
  bool operator==(const Outcome&) const = default;
};

// A decoding path in a context of the caller's, which keeps the state the path leaves.
using DecodePath = void (*)(gifcode::Decoder&, gifimgtype*, FILE*);

// The per-value reference as a decoding path.
inline void ReadLWZImageByValues(gifcode::Decoder& d, gifimgtype* image, FILE* fp) {
  gifcode::ReadLWZImageReference(d.values, image, fp);
}

// A fresh image whose pixels hold a pattern of their own, so that a pixel written with a
// wrong value or not written at all shows.
inline gifimgtype* PatternedImage(const Shape& shape) {
  gifimgtype* image = AllocateImage();
  SetImageWidth(image, shape.width);
  SetImageHeight(image, shape.height);
  image->interlace = shape.interlace ? 1 : 0;
  for (uint32_t x = 0; x < shape.width; ++x)
    for (uint32_t y = 0; y < shape.height; ++y)
      image->pixels[x][y] = static_cast<uint8_t>(x * 7 + y * 13 + 1);
  return image;
}

// A row road as a decoding path: `read` into a zeroed block of the image's size, whose rows
// then go to the image through the data's row order. The pixels stored overwrite the
// image's; past them, a byte that is not 0 is put into the image too, so that a row road
// that leaves anything there shows.
template <class ReadRows>
void ReadImageByRows(gifimgtype* image, FILE* fp, ReadRows read) {
  const size_t width = image->width;
  const size_t total = width * image->height;
  std::vector<uint8_t> rows(total);
  std::vector<uint16_t> order(image->height);
  GIFDataRowOrder(image->height, image->interlace, order.data());
  const uint32_t stored = read(fp, image->width, image->height, rows.data(), total);
  for (size_t k = 0; k < total; ++k) {
    if (k >= stored && rows[k] == 0) continue;
    image->pixels[k % width][order[k / width]] = rows[k];
  }
}

// The row road, ReadLWZRows.
inline void ReadLWZImageByRows(gifcode::Decoder& d, gifimgtype* image, FILE* fp) {
  ReadImageByRows(image, fp, [&](FILE* f, uint16_t w, uint16_t h, uint8_t* rows, size_t room) {
    return gifcode::ReadLWZRows(d, f, w, h, rows, room);
  });
}

// The per-value reader into rows, which ReadLWZRows falls back on.
inline void ReadLWZImageByRowValues(gifcode::Decoder& d, gifimgtype* image, FILE* fp) {
  ReadImageByRows(image, fp, [&](FILE* f, uint16_t w, uint16_t h, uint8_t* rows, size_t room) {
    return gifcode::ReadLWZRowsReference(d.values, f, w, h, rows, room);
  });
}

// Where a stream stands: ftell, or a count of its own for a stream that cannot tell.
using Position = long (*)(FILE*);

// Decodes with `path`, in a context of its own, from byte `start` of `fp` (from where it
// stands when start < 0) into a patterned image. The image goes to *kept when asked for, and
// is released otherwise.
inline Outcome Run(DecodePath path, FILE* fp, long start, const Shape& shape,
                   gifimgtype** kept = nullptr, Position where = std::ftell) {
  // Left as it comes but for what the context's own initialisers set, as the library's calls
  // make it: a read of what no call has written shows under valgrind.
  const std::unique_ptr<gifcode::Decoder> d(new gifcode::Decoder);
  gifimgtype* image = PatternedImage(shape);
  if (start >= 0) std::fseek(fp, start, SEEK_SET);
  path(*d, image, fp);
  Outcome out;
  out.stored = LWZPixelsStored();
  out.offset = where(fp);
  for (int i = 0; i < 3; ++i) {
    out.after.push_back(gifcode::LWZReadByte(d->values, fp, 0, 0));
    out.after.push_back(static_cast<int>(where(fp)));
  }
  out.pixels.resize(size_t{shape.width} * shape.height);
  for (uint32_t x = 0; x < shape.width; ++x)
    for (uint32_t y = 0; y < shape.height; ++y)
      out.pixels[size_t{y} * shape.width + x] = image->pixels[x][y];
  if (kept != nullptr) {
    *kept = image;
  } else {
    DeallocateImage(image);
  }
  return out;
}

}  // namespace decode_harness
