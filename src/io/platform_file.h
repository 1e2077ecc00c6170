// OS file handles for the file kind of the byte sink.
#pragma once

#include <cstdint>

namespace mjpeg {

// On Windows a HANDLE, elsewhere a file descriptor, carried in a pointer-sized
// integer.
using FileHandle = intptr_t;

// Writes n bytes; returns the count written (short on failure).
int32_t FileWrite(FileHandle handle, const void* data, int32_t n);
// true when the data reached the device.
bool FileFlush(FileHandle handle);
// The current position, or -1 on failure.
int32_t FilePosition(FileHandle handle);
// true when the handle was closed.
bool FileClose(FileHandle handle);

}  // namespace mjpeg
