// File handles on Windows: a handle is a HANDLE opened for synchronous
// writing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "io/platform_os.h"

namespace mjpeg {
namespace {

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

int32_t FileWrite(FileHandle handle, const void* data, int32_t n) {
  if (n <= 0) return 0;
  DWORD written = 0;  // a failed write leaves the count of what got through
  WriteFile(AsHandle(handle), data, static_cast<DWORD>(n), &written, nullptr);
  return static_cast<int32_t>(written);
}

bool FileFlush(FileHandle handle) { return FlushFileBuffers(AsHandle(handle)) != 0; }

int32_t FilePosition(FileHandle handle) {
  const DWORD position = SetFilePointer(AsHandle(handle), 0, nullptr, FILE_CURRENT);
  if (position == INVALID_SET_FILE_POINTER || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

bool FileClose(FileHandle handle) { return CloseHandle(AsHandle(handle)) != 0; }

}  // namespace mjpeg
