// Shared by the fuzz targets: memory-backed files and a bound on the pixels an input asks for.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "first_image.h"

namespace fuzz {

// A file that lives in memory, reachable by name through /proc/self/fd.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// The pixel count of the first image descriptor (0 when there is none). Inputs above a bound
// are passed over, so that the fuzzer spends its time on the decoder rather than on filling
// gigabytes of zeros.
inline uint64_t FirstImagePixels(const uint8_t* data, size_t size) {
  const testing_support::FirstImage image = testing_support::FindFirstImage(data, size);
  return image.found ? uint64_t{image.width} * image.height : 0;
}

constexpr uint64_t kMaxFuzzPixels = uint64_t{1} << 22;

// The pixels a PNG's header claims (its width and height, big-endian after the signature
// and the IHDR chunk's length and type), or 0 when the bytes are no PNG.
inline uint64_t PNGClaimedPixels(const uint8_t* data, size_t size) {
  constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 24) return 0;
  for (size_t i = 0; i < sizeof kSignature; ++i) {
    if (data[i] != kSignature[i]) return 0;
  }
  const auto word = [&](size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  return uint64_t{word(16)} * word(20);
}

}  // namespace fuzz
