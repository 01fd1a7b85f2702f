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
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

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

}  // namespace fuzz
