// The library's own allocator, with a failure seam for tests of the out-of-memory paths.
#pragma once

#include <cstddef>

namespace agif {

// malloc, unless a failure has been injected. Null for a request of 0 bytes.
void* Allocate(std::size_t bytes);
void Release(void* block);

// Tests: the next `successes` allocations succeed and every later one fails; -1 (the
// default) turns failures off.
void InjectAllocationFailure(long successes);

}  // namespace agif
