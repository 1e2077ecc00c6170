// What each operating system provides underneath the portable platform layer:
// one platform_*_<os>.cpp pair defines these and the file operations of
// io/platform_file.h, with nothing else in them.
#pragma once

#include <cstddef>

#include "io/platform_file.h"

namespace mjpeg {

// A block of at least `size` bytes from the process heap, or null.
void* OsHeapAllocate(size_t size);
// Returns a block of OsHeapAllocate to the heap; null is allowed.
void OsHeapRelease(void* block);

}  // namespace mjpeg
