// wuffs as a black-box decode peer: its GIF decoder called through its public API, the first
// frame decoded into 8-bit colour indices. Built only where ZORAVEN_WUFFS_C names the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "peers.h"

#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include ZORAVEN_WUFFS_NAME  // declarations only; its implementation is a library of its own

namespace bench {
namespace {

// The file read as our reader reads it: opened, sized, and read in one call.
struct WholeFile {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

WholeFile ReadInOne(const std::string& path) {
  WholeFile file;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return file;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<size_t>(st.st_size);
    file.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    const ssize_t got = read(fd, file.bytes.get(), size);
    file.size = got > 0 ? static_cast<size_t>(got) : 0;
  }
  close(fd);
  return file;
}

}  // namespace

bool WuffsDecode(const std::string& path, std::vector<uint8_t>* out) {
  const WholeFile file = ReadInOne(path);
  const std::unique_ptr<wuffs_gif__decoder, decltype(&std::free)> decoder(
      wuffs_gif__decoder__alloc(), &std::free);
  if (file.size == 0 || decoder == nullptr) return false;
  wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader(file.bytes.get(), file.size, true);
  wuffs_base__image_config config{};
  wuffs_base__status status =
      wuffs_gif__decoder__decode_image_config(decoder.get(), &config, &source);
  if (!wuffs_base__status__is_ok(&status)) return false;
  const uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
  const uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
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
  const uint64_t work_size = wuffs_gif__decoder__workbuf_len(decoder.get()).max_incl;
  const std::unique_ptr<uint8_t[]> work(new uint8_t[work_size]);
  status = wuffs_gif__decoder__decode_frame(
      decoder.get(), &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
      wuffs_base__make_slice_u8(work.get(), work_size), nullptr);
  if (!wuffs_base__status__is_ok(&status)) return false;
  if (out != nullptr) out->assign(pixels.get(), pixels.get() + size);
  return true;
}

}  // namespace bench
