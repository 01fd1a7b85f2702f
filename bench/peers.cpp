// Adapters between the benchmark's pictures and files and the peers' own APIs.
#include "peers.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstring>

#ifdef ZORAVEN_HAVE_STB
#include <stb_image.h>
#endif
#ifdef ZORAVEN_HAVE_CGIF
#include <cgif.h>
#endif

namespace bench {
namespace {

// Output of the encoders: appended to a vector, or dropped.
int GiflibWrite(GifFileType* gif, const GifByteType* bytes, int length) {
  // UserData is the `out` pointer that GiflibEncode gives EGifOpen; null means the bytes are
  // dropped. Returning the full length tells giflib that the write succeeded in both cases.
  if (auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData))
    out->insert(out->end(), bytes, bytes + length);
  return length;
}

}  // namespace

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* fp = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    // A read error ends the loop just as the end of the file does, so the bytes read up to then
    // are returned.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, fp)) > 0;)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(fp);
  }
  return bytes;
}

bool GiflibDecode(const std::string& path, std::vector<uint8_t>* out) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return false;
  // DGifSlurp reads every image of the file, not only the first, so a GIF with several images
  // costs more here. The count is tested before SavedImages[0] is used.
  const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
  if (ok && out != nullptr) {
    const SavedImage& image = gif->SavedImages[0];
    const size_t size = size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height);
    out->assign(image.RasterBits, image.RasterBits + size);
  }
  DGifCloseFile(gif, &error);
  return ok;
}

bool GiflibEncode(const Picture& p, const std::vector<int>& rows, std::vector<uint8_t>* out) {
  // giflib accepts only colour maps whose size is a power of two, so the palette is padded with
  // zeroed entries: 5 colours give bits = 3 and a map of 8. Starting at 1 keeps at least two
  // entries.
  int bits = 1;
  while ((size_t{1} << bits) < p.colors.size()) ++bits;
  std::vector<GifColorType> colors(size_t{1} << bits);
  for (size_t i = 0; i < p.colors.size(); ++i)
    colors[i] = {p.colors[i].red, p.colors[i].green, p.colors[i].blue};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  int error = 0;
  GifFileType* gif = EGifOpen(out, GiflibWrite, &error);
  bool ok = map != nullptr && gif != nullptr &&
            EGifPutScreenDesc(gif, p.width, p.height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, p.width, p.height, p.interlace, nullptr) == GIF_OK;
  // EGifPutLine stores lines in the order it gets them and does not interlace them itself, so
  // `rows` must already hold the file's order, which for an interlaced picture starts 0, 8, 16.
  for (size_t n = 0; ok && n < rows.size(); ++n) {
    auto* row = const_cast<GifPixelType*>(&p.rows[size_t(rows[n]) * p.width]);
    ok = EGifPutLine(gif, row, p.width) == GIF_OK;
  }
  // Closing also releases the handle, so it is done after a failed step too, and its own failure
  // makes the result false.
  if (gif != nullptr && EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  GifFreeMapObject(map);
  return ok;
}

#ifdef ZORAVEN_HAVE_STB
bool StbDecode(const std::string& path, std::vector<uint8_t>* out) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds, hence the four bytes a pixel below;
  // `channels` is not used.
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (pixels == nullptr) return false;
  if (out != nullptr) out->assign(pixels, pixels + size_t(width) * size_t(height) * 4);
  stbi_image_free(pixels);
  return true;
}
#else
bool StbDecode(const std::string&, std::vector<uint8_t>*) {
  return false;
}
#endif

#ifndef ZORAVEN_HAVE_WUFFS  // else in peer_wuffs.cpp
bool WuffsDecode(const std::string& /*path*/, std::vector<uint8_t>* /*out*/) {
  return false;
}
#endif

#ifdef ZORAVEN_HAVE_CGIF
namespace {

int CgifWrite(void* context, const uint8_t* bytes, const size_t length) {
  if (auto* out = static_cast<std::vector<uint8_t>*>(context))
    out->insert(out->end(), bytes, bytes + length);
  return CGIF_OK;
}

}  // namespace

bool CgifEncode(const Picture& p, std::vector<uint8_t>* out) {
  std::vector<uint8_t> palette;
  for (const RGBtype& c : p.colors) palette.insert(palette.end(), {c.red, c.green, c.blue});
  CGIF_Config config;
  std::memset(&config, 0, sizeof config);
  config.pGlobalPalette = palette.data();
  config.numGlobalPaletteEntries = static_cast<uint16_t>(p.colors.size());
  config.width = p.width;
  config.height = p.height;
  config.pWriteFn = CgifWrite;
  config.pContext = out;
  CGIF* gif = cgif_newgif(&config);
  if (gif == nullptr) return false;
  CGIF_FrameConfig frame;
  std::memset(&frame, 0, sizeof frame);
  frame.pImageData = const_cast<uint8_t*>(p.rows.data());
  const bool added = cgif_addframe(gif, &frame) == CGIF_OK;
  // cgif_close stands before `added` so that && cannot skip it: the handle is released even when
  // the frame was refused.
  return cgif_close(gif) == CGIF_OK && added;
}
#else
bool CgifEncode(const Picture&, std::vector<uint8_t>*) {
  return false;
}
#endif

}  // namespace bench
