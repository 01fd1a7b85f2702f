// PNG pictures through libspng, row by row: an indexed PNG keeps its palette and indices, a
// grey or true-colour one its red, green, blue and alpha. A damaged PNG
// (a failed CRC, no IEND, an index past its palette) is refused with the damage named.
#include "png_picture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "alpha.h"

#ifdef ZORAVEN_HAVE_SPNG
#include <spng.h>
#endif
#ifdef ZORAVEN_SPNG_SONAME
#include "shared_library.h"
#endif

namespace zoraven {

#ifndef ZORAVEN_HAVE_SPNG

bool PNGSupported() {
  return false;
}

bool ReadPNGPicture(FILE* /*in*/, uint64_t /*max_pixels*/, bool /*palette_cels*/,
                    Picture& /*picture*/, std::string& why) {
  why = "is a PNG image; this build reads GIF only";
  return false;
}

#else

namespace {

constexpr uint32_t kMaxSide = UINT16_MAX;  // a cel's sizes are 16-bit
constexpr size_t kChunkLimit = size_t{1} << 24;
constexpr size_t kChunkCacheLimit = size_t{1} << 26;
constexpr uint8_t kOpaque = 0xFF;
constexpr size_t kRGBA = 4;

// The columns of each Adam7 pass: the first and the step.
constexpr uint8_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint8_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

// libspng's entry points. Where the build knows the name the library is loaded by
// (ZORAVEN_SPNG_SONAME), it is opened the first time a PNG is read: a GIF run then starts
// without it and the libraries it brings in (zlib, the maths library), whose loading cost a
// small picture's run a fifth of its time. Otherwise it is linked.
struct SpngApi {
  decltype(&spng_ctx_new) ctx_new;
  decltype(&spng_ctx_free) ctx_free;
  decltype(&spng_set_png_stream) set_png_stream;
  decltype(&spng_set_crc_action) set_crc_action;
  decltype(&spng_set_image_limits) set_image_limits;
  decltype(&spng_set_chunk_limits) set_chunk_limits;
  decltype(&spng_get_ihdr) get_ihdr;
  decltype(&spng_strerror) strerror;
  decltype(&spng_decode_image) decode_image;
  decltype(&spng_get_row_info) get_row_info;
  decltype(&spng_decode_row) decode_row;
  decltype(&spng_get_plte) get_plte;
  decltype(&spng_get_trns) get_trns;
  decltype(&spng_decode_chunks) decode_chunks;
  decltype(&spng_get_offs) get_offs;
};

#ifdef ZORAVEN_SPNG_SONAME

class SpngLibrary {
 public:
  SpngLibrary() : library_(ZORAVEN_SPNG_SONAME, false) { loaded_ = Load(); }
  SpngLibrary(const SpngLibrary&) = delete;
  SpngLibrary& operator=(const SpngLibrary&) = delete;

  [[nodiscard]] const SpngApi* api() const { return loaded_ ? &api_ : nullptr; }

 private:
  template <typename Function>
  bool Resolve(const char* name, Function& function) {
    return library_.Resolve(name, function);
  }
  bool Load() {
    return Resolve("spng_ctx_new", api_.ctx_new) && Resolve("spng_ctx_free", api_.ctx_free) &&
           Resolve("spng_set_png_stream", api_.set_png_stream) &&
           Resolve("spng_set_crc_action", api_.set_crc_action) &&
           Resolve("spng_set_image_limits", api_.set_image_limits) &&
           Resolve("spng_set_chunk_limits", api_.set_chunk_limits) &&
           Resolve("spng_get_ihdr", api_.get_ihdr) && Resolve("spng_strerror", api_.strerror) &&
           Resolve("spng_decode_image", api_.decode_image) &&
           Resolve("spng_get_row_info", api_.get_row_info) &&
           Resolve("spng_decode_row", api_.decode_row) && Resolve("spng_get_plte", api_.get_plte) &&
           Resolve("spng_get_trns", api_.get_trns) &&
           Resolve("spng_decode_chunks", api_.decode_chunks) &&
           Resolve("spng_get_offs", api_.get_offs);
  }

  SharedLibrary library_;
  SpngApi api_{};
  bool loaded_ = false;
};

// Null where the library cannot be loaded.
const SpngApi* LoadSpng() {
  static const SpngLibrary library;
  return library.api();
}

#else

const SpngApi* LoadSpng() {
  static const SpngApi api{spng_ctx_new,        spng_ctx_free,         spng_set_png_stream,
                           spng_set_crc_action, spng_set_image_limits, spng_set_chunk_limits,
                           spng_get_ihdr,       spng_strerror,         spng_decode_image,
                           spng_get_row_info,   spng_decode_row,       spng_get_plte,
                           spng_get_trns,       spng_decode_chunks,    spng_get_offs};
  return &api;
}

#endif

// The entry points, once ReadPNGPicture has found them.
const SpngApi& Api() {
  return *LoadSpng();
}

struct ContextFree {
  void operator()(spng_ctx* ctx) const { Api().ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using Bytes = std::unique_ptr<uint8_t[], FreeBytes>;

Bytes AllocateRow(size_t bytes) {
  Bytes row(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (!row) FatalError("Can't Allocate PNG Row");
  return row;
}

// The CRC-32 of PNG chunks, a byte at a time.
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr auto kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Hands libspng the file's bytes and follows its chunks as they pass, so that a failure can
// name the chunk it fell in. libspng leaves out an ancillary chunk whose CRC fails without a
// word, so the follower checks the tRNS chunk's CRC itself: without it a picture would lose
// its transparent colour.
class ChunkFollower {
 public:
  explicit ChunkFollower(FILE* in) : in_(in) {}

  static int Read(spng_ctx* /*ctx*/, void* user, void* to, size_t length) {
    auto* self = static_cast<ChunkFollower*>(user);
    const size_t got = std::fread(to, 1, length, self->in_);
    self->Follow(static_cast<const uint8_t*>(to), got);
    if (got == length) return 0;
    return std::ferror(self->in_) != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
  }

  // The type of the last chunk read whole, its CRC included, when it is a chunk type's four
  // letters; empty before the first.
  [[nodiscard]] std::string Checked() const { return Type(checked_); }
  // The type of the chunk being read, likewise.
  [[nodiscard]] std::string Current() const { return Type(type_); }
  // A tRNS chunk before the image data failed its CRC.
  [[nodiscard]] bool TransparencyFails() const { return transparency_fails_; }

 private:
  enum class Part : uint8_t { kSignature, kHeader, kData, kCrc };
  static constexpr size_t kSignatureBytes = 8;
  static constexpr size_t kHeaderBytes = 8;  // length and type
  static constexpr uint32_t kCrcBytes = 4;

  static std::string Type(const uint8_t* type) {
    const bool letters = std::all_of(
        type, type + 4, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    return letters ? std::string(type, type + 4) : std::string();
  }

  void Follow(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      if (part_ == Part::kHeader) {
        const size_t take = std::min(count, kHeaderBytes - have_);
        std::memcpy(header_ + have_, bytes, take);
        have_ += take;
        bytes += take;
        count -= take;
        if (have_ < kHeaderBytes) continue;
        left_ = (uint32_t{header_[0]} << 24) | (uint32_t{header_[1]} << 16) |
                (uint32_t{header_[2]} << 8) | header_[3];
        std::memcpy(type_, header_ + 4, 4);
        if (std::memcmp(type_, "IDAT", 4) == 0) image_data_ = true;
        checking_ = !image_data_ && std::memcmp(type_, "tRNS", 4) == 0;
        crc_ = UpdateCrc(~0u, type_, 4);
        part_ = Part::kData;
        have_ = 0;
        continue;
      }
      const auto take = static_cast<size_t>(std::min<uint64_t>(count, left_));
      if (checking_ && part_ == Part::kData) crc_ = UpdateCrc(crc_, bytes, take);
      if (checking_ && part_ == Part::kCrc) {
        for (size_t i = 0; i < take; ++i) stored_ = (stored_ << 8) | bytes[i];
      }
      left_ -= take;
      bytes += take;
      count -= take;
      if (left_ > 0) continue;
      if (part_ == Part::kData) {
        part_ = Part::kCrc;
        left_ = kCrcBytes;
      } else {
        if (part_ == Part::kCrc) std::memcpy(checked_, type_, 4);
        if (checking_ && stored_ != ~crc_) transparency_fails_ = true;
        checking_ = false;
        part_ = Part::kHeader;
      }
    }
  }

  FILE* in_;
  Part part_ = Part::kSignature;
  uint64_t left_ = kSignatureBytes;  // of the signature, the chunk's data or its CRC
  uint8_t header_[kHeaderBytes] = {};
  size_t have_ = 0;  // of the header
  uint8_t type_[4] = {};
  uint8_t checked_[4] = {};
  bool image_data_ = false;
  bool checking_ = false;  // the chunk is a tRNS chunk whose CRC is followed
  uint32_t crc_ = 0;
  uint32_t stored_ = 0;  // the CRC the chunk ends with
  bool transparency_fails_ = false;
};

std::string CannotBeRead(const std::string& reason) {
  return "is a PNG image that cannot be read (" + reason + ")";
}

// The reason for libspng's `error`, naming the chunk whose CRC fails and a file that ends
// after its image data without IEND.
std::string Failure(int error, const ChunkFollower& follower, bool after_image = false) {
  if (error == SPNG_ECHUNK_CRC) {
    const std::string chunk = follower.Checked();
    if (chunk == "IDAT") return CannotBeRead("its IDAT chunk, the image data, fails its CRC check");
    return CannotBeRead((chunk.empty() ? "a chunk" : "its " + chunk + " chunk") +
                        " fails its CRC check");
  }
  if (after_image && (error == SPNG_IO_EOF || error == SPNG_EOF)) {
    return CannotBeRead(follower.Current() == "IEND" ? "its IEND chunk is cut short"
                                                     : "it ends without its IEND chunk");
  }
  return CannotBeRead(Api().strerror(error));
}

// Decodes every row into the buffer `row_for(y, first_column, step)` gives and hands it to
// `take(row, y, first_column, step)`, which takes the pixels of that pass, then reads the
// chunks after the image data to IEND. Rows of pixels of less than a byte (`merged`) are
// cleared first, as libspng merges such pixels into the row's bits. False with the reason in
// `why`.
template <typename RowFor, typename Take>
bool DecodeRows(spng_ctx* ctx, const ChunkFollower& follower, const spng_ihdr& ihdr, int format,
                int flags, bool merged, size_t row_bytes, std::string& why, RowFor row_for,
                Take take) {
  const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int error = Api().decode_image(ctx, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE);
  if (error != 0) {
    why = Failure(error, follower);
    return false;
  }
  // A picture with alpha has no use for a tRNS chunk.
  if (follower.TransparencyFails() && !alpha) {
    why = CannotBeRead("its tRNS chunk, the transparency, fails its CRC check");
    return false;
  }
  while (error == 0) {
    spng_row_info info{};
    error = Api().get_row_info(ctx, &info);
    if (error != 0) break;
    const int pass = interlaced ? info.pass : 6;
    if (pass < 0 || pass > 6) {
      error = SPNG_EINTERNAL;
      break;
    }
    uint8_t* row = row_for(info.row_num, kPassFirstColumn[pass], kPassColumnStep[pass]);
    if (merged) std::memset(row, 0, row_bytes);
    error = Api().decode_row(ctx, row, row_bytes);
    if (error != 0 && error != SPNG_EOI) break;
    take(row, info.row_num, kPassFirstColumn[pass], kPassColumnStep[pass]);
  }
  if (error != SPNG_EOI) {
    why = Failure(error, follower);
    return false;
  }
  // The last image data chunk's CRC is checked with the chunks that follow it.
  error = Api().decode_chunks(ctx);
  // libspng takes an IEND chunk whose CRC the file ends in.
  if (error == 0 && follower.Checked() != "IEND") error = SPNG_IO_EOF;
  if (error != 0) {
    why = Failure(error, follower, true);
    return false;
  }
  return true;
}

// The highest of a row's bytes (a loop the compiler turns into vector instructions).
uint8_t HighestByte(const uint8_t* bytes, size_t count) {
  uint8_t highest = 0;
  for (size_t i = 0; i < count; ++i) highest = std::max(highest, bytes[i]);
  return highest;
}

// Unpacks a whole row of indices of `Depth` bits, the first in each byte's high bits.
template <unsigned Depth>
void UnpackRow(const uint8_t* bits, uint32_t width, uint8_t* to) {
  constexpr unsigned kPerByte = 8 / Depth;
  constexpr unsigned kMask = (1u << Depth) - 1;
  const uint32_t whole = width / kPerByte;
  for (uint32_t b = 0; b < whole; ++b) {
    const unsigned byte = bits[b];
    for (unsigned k = 0; k < kPerByte; ++k) {
      to[size_t{b} * kPerByte + k] = static_cast<uint8_t>((byte >> (8 - Depth * (k + 1))) & kMask);
    }
  }
  for (uint32_t x = whole * kPerByte; x < width; ++x) {
    const unsigned shift = 8 - Depth * (x % kPerByte + 1);
    to[x] = static_cast<uint8_t>((bits[x / kPerByte] >> shift) & kMask);
  }
}

// Takes the indices of one decoded row (`depth` bits each) into `to`, those of columns
// first, first + step, ... (every column outside an interlaced picture's passes), and
// returns the highest taken.
uint8_t TakeIndices(const uint8_t* bits, unsigned depth, uint32_t width, uint32_t first,
                    uint32_t step, uint8_t* to) {
  if (first == 0 && step == 1) {
    switch (depth) {
      case 8:
        std::memcpy(to, bits, width);
        return HighestByte(to, width);
      case 4:
        UnpackRow<4>(bits, width, to);
        return HighestByte(to, width);
      case 2:
        UnpackRow<2>(bits, width, to);
        return HighestByte(to, width);
      case 1:
        UnpackRow<1>(bits, width, to);
        return HighestByte(to, width);
      default:
        break;
    }
  }
  const unsigned mask = (1u << depth) - 1;
  uint8_t highest = 0;
  for (uint32_t x = first; x < width; x += step) {
    const size_t bit = size_t{x} * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    to[x] = static_cast<uint8_t>((bits[bit / 8] >> shift) & mask);
    highest = std::max(highest, to[x]);
  }
  return highest;
}

bool ReadIndexed(spng_ctx* ctx, const ChunkFollower& follower, const spng_ihdr& ihdr,
                 Picture& picture, std::string& why) {
  spng_plte plte{};
  const int error = Api().get_plte(ctx, &plte);
  if (error != 0) {
    why = Failure(error, follower);
    return false;
  }
  picture.color_count = static_cast<uint16_t>(plte.n_entries);
  for (size_t n = 0; n < plte.n_entries && n < kMaxPictureColors; ++n) {
    picture.colors[n] = {plte.entries[n].red, plte.entries[n].green, plte.entries[n].blue};
  }
  uint8_t alpha[kMaxPictureColors];
  std::memset(alpha, kOpaque, sizeof alpha);
  spng_trns trns{};
  if (Api().get_trns(ctx, &trns) == 0) {
    for (size_t n = 0; n < trns.n_type3_entries && n < kMaxPictureColors; ++n) {
      alpha[n] = trns.type3_alpha[n];
    }
  }
  for (size_t n = 0; n < kMaxPictureColors; ++n) {
    picture.alpha[n] = alpha[n];
    if (alpha[n] != 0) continue;
    picture.clear[n] = true;
    if (picture.transparent < 0) picture.transparent = static_cast<int16_t>(n);
  }
  // Unlike a GIF, a PNG says its own transparency: without it every colour is opaque.

  const unsigned depth = ihdr.bit_depth;
  const size_t row_bytes = (size_t{ihdr.width} * depth + 7) / 8;
  Bytes row = AllocateRow(row_bytes);
  uint8_t* indices = picture.pixels.get().block;
  // A whole row of a byte per index is decoded where it stands.
  const bool in_place = depth == 8 && ihdr.interlace_method == SPNG_INTERLACE_NONE;
  const auto row_for = [&](uint32_t y, uint32_t /*first*/, uint32_t /*step*/) {
    return in_place ? indices + size_t{y} * ihdr.width : row.get();
  };
  // The highest index taken, checked against the palette once the rows are in.
  uint8_t highest = 0;
  const auto take = [&](const uint8_t* bits, uint32_t y, uint32_t first, uint32_t step) {
    uint8_t* to = indices + size_t{y} * ihdr.width;
    highest = std::max(highest, in_place ? HighestByte(to, ihdr.width)
                                         : TakeIndices(bits, depth, ihdr.width, first, step, to));
  };
  if (!DecodeRows(ctx, follower, ihdr, SPNG_FMT_PNG, 0, depth < 8, row_bytes, why, row_for, take)) {
    return false;
  }
  const size_t pixels = size_t{picture.width} * picture.height;
  // An index past the palette has no colour; the first such pixel in row order is named.
  if (highest >= plte.n_entries) {
    const uint8_t* past = std::find_if(indices, indices + pixels,
                                       [&](uint8_t index) { return index >= plte.n_entries; });
    const auto at = static_cast<size_t>(past - indices);
    why =
        CannotBeRead("its pixel at " + std::to_string(at % picture.width) + "," +
                     std::to_string(at / picture.width) + " takes colour " + std::to_string(*past) +
                     ", past the " + std::to_string(plte.n_entries) + " colours of its palette");
    return false;
  }
  // The pixels of colours partly transparent are counted only where the palette has some.
  bool partly[kMaxPictureColors] = {};
  bool any_partly = false;
  for (size_t n = 0; n < kMaxPictureColors; ++n) {
    partly[n] = alpha[n] != 0 && alpha[n] != kOpaque;
    any_partly = any_partly || partly[n];
  }
  if (any_partly) {
    uint64_t counts[kMaxPictureColors] = {};
    for (size_t i = 0; i < pixels; ++i) ++counts[indices[i]];
    for (size_t n = 0; n < kMaxPictureColors; ++n) {
      if (partly[n]) picture.partly_transparent += counts[n];
    }
  }
  return true;
}

// A grey or true-colour picture's pixels into its RGBA form, each pass's columns where they
// stand; its colour indices are made later, under the run's alpha cut (ApplyAlphaCut).
bool ReadTrueColor(spng_ctx* ctx, const ChunkFollower& follower, const spng_ihdr& ihdr,
                   bool palette_cels, Picture& picture, std::string& why) {
  const size_t row_bytes = size_t{ihdr.width} * kRGBA;
  picture.rgba.Allocate(picture.width, picture.height);
  spng_trns trns{};
  picture.opaque_grey =
      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && Api().get_trns(ctx, &trns) != 0;
  // Rows outside an interlaced picture's passes are decoded where they stand; a pass's row
  // goes through a row of its own, from which its columns are taken.
  const bool in_place = ihdr.interlace_method == SPNG_INTERLACE_NONE;
  Bytes row = AllocateRow(in_place ? 0 : row_bytes);
  const auto row_for = [&](uint32_t y, uint32_t /*first*/, uint32_t step) {
    return step == 1 && in_place ? picture.rgba.row(y) : row.get();
  };
  // Outside interlacing the rows come in order, and are indexed under the default cut while
  // they are at hand, unless the run makes 32-bit cels only.
  std::unique_ptr<RGBAIndexer> indexer;
  if (in_place && palette_cels) {
    indexer.reset(new (std::nothrow)
                      RGBAIndexer(picture.width, picture.height, AlphaCut{}, picture.opaque_grey));
    if (!indexer) FatalError("Can't Allocate Colour Table");
  }
  const auto take = [&](const uint8_t* rgba, uint32_t y, uint32_t first, uint32_t step) {
    if (in_place) {
      if (indexer) indexer->Take(rgba, ihdr.width);
      return;
    }
    uint8_t* to = picture.rgba.row(y);
    if (step == 1) {
      std::memcpy(to, rgba, row_bytes);
      return;
    }
    for (uint32_t x = first; x < ihdr.width; x += step) {
      std::memcpy(to + size_t{x} * kRGBA, rgba + size_t{x} * kRGBA, kRGBA);
    }
  };
  if (!DecodeRows(ctx, follower, ihdr, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, false, row_bytes, why,
                  row_for, take)) {
    return false;
  }
  if (indexer) picture.early = indexer->Finish();
  return true;
}

}  // namespace

bool PNGSupported() {
  return true;
}

bool ReadPNGPicture(FILE* in, uint64_t max_pixels, bool palette_cels, Picture& picture,
                    std::string& why) {
#ifdef ZORAVEN_SPNG_SONAME
  if (LoadSpng() == nullptr) {
    why = std::string("is a PNG image, but ") + ZORAVEN_SPNG_SONAME + " cannot be loaded";
    return false;
  }
#endif
  Context ctx(Api().ctx_new(0));
  if (!ctx) FatalError("Can't Allocate PNG Decoder");
  ChunkFollower follower(in);
  Api().set_png_stream(ctx.get(), ChunkFollower::Read, &follower);
  // A critical chunk whose CRC fails refuses the picture; an ancillary one is left out, as
  // it cannot change the pixels (the tRNS chunk, which can, the follower checks).
  Api().set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  Api().set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  Api().set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
  spng_ihdr ihdr{};
  const int error = Api().get_ihdr(ctx.get(), &ihdr);
  if (error != 0) {
    why = Failure(error, follower);
    return false;
  }
  picture.width = static_cast<uint16_t>(ihdr.width);
  picture.height = static_cast<uint16_t>(ihdr.height);
  picture.screen_width = picture.width;
  picture.screen_height = picture.height;
  if (OverPixelLimit(picture.width, picture.height, max_pixels)) return false;
  bool read = false;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    picture.pixels.Allocate(picture.width, picture.height);
    read = ReadIndexed(ctx.get(), follower, ihdr, picture, why);
  } else {
    read = ReadTrueColor(ctx.get(), follower, ihdr, palette_cels, picture, why);
  }
  // An offset in micrometres places nothing on a screen of pixels.
  spng_offs offs{};
  if (read && Api().get_offs(ctx.get(), &offs) == 0 && offs.unit_specifier == 0) {
    picture.has_offset = true;
    picture.offset_x = offs.x;
    picture.offset_y = offs.y;
  }
  return read;
}

#endif

}  // namespace zoraven
