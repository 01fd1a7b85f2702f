// The library's own allocators, with a failure seam for tests of the out-of-memory paths,
// and the byte readers the stream readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace agif {

// malloc, unless a failure has been injected. Null for a request of 0 bytes.
void* Allocate(std::size_t bytes);
// calloc, under the same failure seam: the block reads as zeros, and fresh pages from the
// system are not written until they are used.
void* AllocateZeroed(std::size_t bytes);
void Release(void* block);
// A zeroed block of `bytes` for pixels that are written front to back, under the same seam.
// A large one is mapped on its own with the system asked for 2 MiB pages, so that writing
// it takes a page fault for every 2 MiB rather than every 4 KiB. Released with
// ReleasePixels and the same size.
void* AllocatePixels(std::size_t bytes);
void ReleasePixels(void* block, std::size_t bytes);

// Tests: the next `successes` allocations succeed and every later one fails; -1 (the
// default) turns failures off.
void InjectAllocationFailure(long successes);

// One byte; 0 past the end of the stream, so that nothing is taken from unwritten memory.
inline uint8_t ReadByte(FILE* fp) {
  const int c = std::fgetc(fp);
  return c == EOF ? 0 : static_cast<uint8_t>(c);
}

// A little-endian 16-bit number; missing bytes count as 0.
inline uint16_t ReadWord(FILE* fp) {
  const uint16_t low = ReadByte(fp);
  const uint16_t high = ReadByte(fp);
  return static_cast<uint16_t>(low | (high << 8));
}

}  // namespace agif
