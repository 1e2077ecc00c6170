// The process heap, the one place where the library obtains memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mjpeg {

// A block of at least `size` bytes, or null when the heap refuses.
void* HeapAllocate(size_t size);
// HeapAllocate, the block filled with zeros.
void* HeapAllocateZeroed(size_t size);
// Releases a block of HeapAllocate; null is allowed.
void HeapRelease(void* block);

#ifdef MJPEG_TEST_HOOKS
// Test seam, compiled only into the static test library. Counts the requests
// of this thread and, while armed, refuses request number `failAt` (counted
// from 1 after arming) and, if `failAfter` is set, every later one too.
struct HeapFailurePlan {
  uint64_t failAt = 0;       // 0: refuse nothing
  bool failAfter = false;
};
void ArmHeapFailure(const HeapFailurePlan& plan);  // also resets the count
void DisarmHeapFailure();
uint64_t HeapRequestCount();  // requests of this thread since the last arming
#endif

}  // namespace mjpeg
