// The process heap on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "io/platform_os.h"

namespace mjpeg {

void* OsHeapAllocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void OsHeapRelease(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace mjpeg
