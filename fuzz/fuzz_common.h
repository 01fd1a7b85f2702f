// Shared by the fuzz targets: memory-backed files and a bound on the pixels an input asks for.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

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

// The pixel count of the first image descriptor, found by the same block scan as the
// reader's (0 when there is none). Inputs above a bound are passed over, so that the fuzzer
// spends its time on the decoder rather than on filling gigabytes of zeros.
inline uint64_t FirstImagePixels(const uint8_t* data, size_t size) {
  size_t at = 13;
  auto byte = [&](size_t i) -> int { return i < size ? data[i] : -1; };
  if (size < 13) return 0;
  if (data[10] & 0x80) at += 3u * (2u << (data[10] & 7));
  while (at < size) {
    const int b = byte(at++);
    if (b == 0x21) {
      const int label = byte(at++);
      if (label == 0xF9) {
        const int block = byte(at++);
        at += 3;
        if (block == 4) at += 1;
      } else {
        for (int len = byte(at++); len > 0; len = byte(at++)) at += static_cast<size_t>(len);
      }
    } else if (b == 0x2C) {
      const uint64_t width = static_cast<uint64_t>(std::max(byte(at + 4), 0)) |
                             static_cast<uint64_t>(std::max(byte(at + 5), 0)) << 8;
      const uint64_t height = static_cast<uint64_t>(std::max(byte(at + 6), 0)) |
                              static_cast<uint64_t>(std::max(byte(at + 7), 0)) << 8;
      return width * height;
    }
  }
  return 0;
}

constexpr uint64_t kMaxFuzzPixels = uint64_t{1} << 22;

}  // namespace fuzz
