// The byte sink: a minimal output stream over a caller's memory buffer or an
// open OS file handle.
#pragma once

#include <cstdint>

namespace mjpeg {

constexpr int32_t SinkKindFile = 1;
constexpr int32_t SinkKindMemory = 2;

struct ByteSink {
  intptr_t target;   // start of the memory buffer, or the OS file handle
  int32_t kind;
  int32_t capacity;  // size of the memory buffer
  int32_t written;   // bytes written so far to the memory buffer
};

// A memory sink over buffer[0 .. capacity), or null without memory.
ByteSink* CreateMemorySink(uint8_t* buffer, int32_t capacity);
// A file sink over an open handle, or null without memory (used by tests and
// hosts that write to files; the front end creates memory sinks only).
ByteSink* CreateFileSink(intptr_t handle);
// Bytes taken (a memory sink cuts at its capacity).
int32_t SinkWrite(ByteSink* sink, const uint8_t* data, int32_t n);
int32_t SinkFlush(ByteSink* sink);
int32_t SinkPosition(ByteSink* sink);
int32_t CloseSink(ByteSink* sink);

}  // namespace mjpeg
