// Windows file and pipe handles for the file-sink tests.
#include "win/file_handles.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace mjpeg_test {
namespace {

// Passes Win32 handles to the tests as intptr_t, with 0 standing for a file that could not be
// opened. CreateFileA signals failure with INVALID_HANDLE_VALUE, which FromHandle turns into that
// 0, while CreatePipe has a separate result and needs no such step. Whoever opens a handle closes
// it.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<intptr_t>(handle);
}

}  // namespace

intptr_t OpenFileHandle(const std::string& path, FileAccess access) {
  const bool write = access == FileAccess::WriteNew;
  // Sharing is for reading only, so ReadFileBytes returns nothing while a write handle to the same
  // file is still open.
  return FromHandle(CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ, nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool CloseFileHandle(intptr_t handle) { return CloseHandle(AsHandle(handle)) != 0; }

bool IsOpenHandle(intptr_t handle) {
  DWORD flags = 0;
  return GetHandleInformation(AsHandle(handle), &flags) != 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  const intptr_t handle = OpenFileHandle(path, FileAccess::ReadOnly);
  if (handle == 0) return bytes;
  uint8_t chunk[4096];
  DWORD got = 0;
  while (ReadFile(AsHandle(handle), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  CloseFileHandle(handle);
  return bytes;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

bool OpenPipe(Pipe* pipe) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return false;
  pipe->readEnd = reinterpret_cast<intptr_t>(readEnd);
  pipe->writeEnd = reinterpret_cast<intptr_t>(writeEnd);
  return true;
}

std::vector<uint8_t> ReadUntilClosed(intptr_t readEnd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  DWORD got = 0;
  // ReadFile fails once the last write end is closed, which ends the loop. The read end stays open
  // for the caller to close.
  while (ReadFile(AsHandle(readEnd), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

}  // namespace mjpeg_test
