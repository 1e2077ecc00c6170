// The process heap on POSIX systems.
#include <cstdlib>

#include "io/platform_os.h"

namespace mjpeg {

void* OsHeapAllocate(size_t size) { return std::malloc(size); }

void OsHeapRelease(void* block) { std::free(block); }

}  // namespace mjpeg
