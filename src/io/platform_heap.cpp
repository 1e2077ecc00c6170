// The process heap as the library sees it: every request passes here, so the
// test library can count requests and refuse chosen ones on one thread.
#include "io/platform_heap.h"

#include <cstring>

#include "io/platform_os.h"

namespace mjpeg {

#ifdef MJPEG_TEST_HOOKS
namespace {

struct HeapSeam {
  HeapFailurePlan plan;
  bool armed = false;
  uint64_t requests = 0;
};
thread_local HeapSeam heapSeam;

bool RefuseRequest() {
  const uint64_t request = ++heapSeam.requests;
  if (!heapSeam.armed || heapSeam.plan.failAt == 0) return false;
  return request == heapSeam.plan.failAt ||
         (heapSeam.plan.failAfter && request > heapSeam.plan.failAt);
}

}  // namespace

void ArmHeapFailure(const HeapFailurePlan& plan) {
  heapSeam.plan = plan;
  heapSeam.armed = true;
  heapSeam.requests = 0;
}

void DisarmHeapFailure() { heapSeam.armed = false; }

uint64_t HeapRequestCount() { return heapSeam.requests; }
#endif

void* HeapAllocate(size_t size) {
#ifdef MJPEG_TEST_HOOKS
  if (RefuseRequest()) return nullptr;
#endif
  return OsHeapAllocate(size);
}

void* HeapAllocateZeroed(size_t size) {
  void* block = HeapAllocate(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void HeapRelease(void* block) { OsHeapRelease(block); }

}  // namespace mjpeg
