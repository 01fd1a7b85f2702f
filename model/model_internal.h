// The model's allocators, which the codec and the library above it share, with a failure seam
// for tests of the out-of-memory paths.
#pragma once

#include <cstddef>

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
// A zeroed block of `bytes` mapped on its own, under the same seam, for large working tables
// that are written here and there: its pages are taken up only as they are written, where
// calloc would clear by hand a block that the heap had kept. Released with ReleaseFreshPages
// and the same size.
void* AllocateFreshPages(std::size_t bytes);
void ReleaseFreshPages(void* block, std::size_t bytes);

// Tests: the next `successes` allocations succeed and every later one fails; -1 (the
// default) turns failures off. Not for use while other threads allocate.
void InjectAllocationFailure(long successes);

}  // namespace agif
