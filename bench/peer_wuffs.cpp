// wuffs as a black-box decode peer: its GIF decoder called through its public API, the first
// frame decoded into 8-bit colour indices. Built only where ZORAVEN_WUFFS_C names the file.
#include <cstdlib>
#include <memory>

#include "peers.h"

#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include ZORAVEN_WUFFS_NAME  // declarations only; its implementation is a library of its own

namespace bench {

bool WuffsDecode(const std::string& path, std::vector<uint8_t>* out) {
  std::vector<uint8_t> file = ReadAll(path);
  // The decoder comes from the C allocator, so it must be released with free and not delete.
  const std::unique_ptr<wuffs_gif__decoder, decltype(&std::free)> decoder(
      wuffs_gif__decoder__alloc(), &std::free);
  if (file.empty() || decoder == nullptr) return false;
  // The last argument marks the input as complete, so a truncated file ends in an error status
  // instead of a request for more data.
  wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader(file.data(), file.size(), true);
  wuffs_base__image_config config{};
  wuffs_base__status status =
      wuffs_gif__decoder__decode_image_config(decoder.get(), &config, &source);
  if (!wuffs_base__status__is_ok(&status)) return false;
  const uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
  const uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
  // Asks for indexed pixels in place of the decoder's default choice, so the output can be
  // compared with Picture::rows byte for byte. The stride given below equals the width, so rows
  // follow each other without gaps.
  wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
  const size_t size = size_t{width} * height;
  const std::unique_ptr<uint8_t[]> pixels(new uint8_t[size]);
  uint8_t palette[WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH];
  wuffs_base__pixel_buffer buffer{};
  status = wuffs_base__pixel_buffer__set_interleaved(
      &buffer, &config.pixcfg, wuffs_base__make_table_u8(pixels.get(), width, height, width),
      wuffs_base__make_slice_u8(palette, sizeof palette));
  if (!wuffs_base__status__is_ok(&status)) return false;
  // The scratch size depends on the image, so it can be asked for only after the configuration has
  // been decoded.
  const uint64_t work_size = wuffs_gif__decoder__workbuf_len(decoder.get()).max_incl;
  const std::unique_ptr<uint8_t[]> work(new uint8_t[work_size]);
  // Called once, so later frames of an animation are not decoded. SRC blending stores the indices
  // instead of mixing them with the buffer.
  status = wuffs_gif__decoder__decode_frame(
      decoder.get(), &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
      wuffs_base__make_slice_u8(work.get(), work_size), nullptr);
  if (!wuffs_base__status__is_ok(&status)) return false;
  if (out != nullptr) out->assign(pixels.get(), pixels.get() + size);
  return true;
}

}  // namespace bench
