// The benchmark's peers, as black boxes: giflib (decode and encode), stb_image (decode; it
// hands out RGBA pixels, not colour indices), wuffs (decode, into colour indices) and cgif
// (encode). stb_image and cgif are built in only where they were found, wuffs only where
// ZORAVEN_WUFFS_C names its file (ZORAVEN_HAVE_STB, ZORAVEN_HAVE_CGIF, ZORAVEN_HAVE_WUFFS).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

namespace bench {

#ifdef ZORAVEN_HAVE_STB
constexpr bool kHaveStb = true;
#else
constexpr bool kHaveStb = false;
#endif
#ifdef ZORAVEN_HAVE_CGIF
constexpr bool kHaveCgif = true;
#else
constexpr bool kHaveCgif = false;
#endif
#ifdef ZORAVEN_HAVE_WUFFS
constexpr bool kHaveWuffs = true;
#else
constexpr bool kHaveWuffs = false;
#endif

// The bytes of the file at `path`; empty when it cannot be read.
std::vector<uint8_t> ReadAll(const std::string& path);

// Each decodes the first image of the GIF file at `path` the peer's whole way (open, read,
// decode, release) and returns false on any error; wuffs reads the file as our reader does
// (open, size, one read). With `out`, the result is kept there:
// colour indices in row order for giflib and wuffs, RGBA bytes for stb_image.
bool GiflibDecode(const std::string& path, std::vector<uint8_t>* out);
bool StbDecode(const std::string& path, std::vector<uint8_t>* out);
bool WuffsDecode(const std::string& path, std::vector<uint8_t>* out);

// Each encodes the picture as a whole GIF, into a sink that drops the bytes or, with `out`,
// into `out`; false on any error. `rows` is the picture's row order. cgif writes every
// picture sequentially (it has no interlaced output).
bool GiflibEncode(const Picture& p, const std::vector<int>& rows, std::vector<uint8_t>* out);
bool CgifEncode(const Picture& p, std::vector<uint8_t>* out);

}  // namespace bench
