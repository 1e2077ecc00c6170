// The byte sink: a minimal output stream over a caller's memory buffer or an
// open OS file handle. Operations on a sink of unknown kind do nothing.
#include "io/byte_sink.h"

#include <cstring>

#include "io/platform_file.h"
#include "io/platform_heap.h"

namespace mjpeg {

namespace {

// Creates and drives a small heap-allocated sink whose kind field selects the behaviour of each
// operation. Memory sinks copy into the caller's buffer and track their fill level in the sink,
// while file sinks forward to the platform file functions. A sink starts with one of the two
// create functions, which return null if allocation fails, and ends with CloseSink, after which
// its pointer must not be used.
ByteSink* CreateSink(intptr_t target, int32_t kind, int32_t capacity) {
  ByteSink* const sink = static_cast<ByteSink*>(HeapAllocate(sizeof(ByteSink)));
  if (sink == nullptr) return nullptr;
  std::memset(sink, 0, sizeof(ByteSink));
  sink->target = target;
  sink->kind = kind;
  sink->capacity = capacity;
  sink->written = 0;
  return sink;
}

// A memory sink cuts every write at its capacity.
int32_t WriteToMemory(ByteSink* sink, const uint8_t* data, int32_t n) {
  const int32_t free = sink->capacity - sink->written;
  // Rejecting n <= 0 here also keeps a negative count from becoming a huge size_t in the memcpy.
  if (free <= 0 || n <= 0) return 0;
  // With capacity 100 and 90 bytes written, a request for 25 takes 10, and later writes return 0.
  // Callers detect truncation by comparing the result with n.
  const int32_t taken = n < free ? n : free;
  uint8_t* const buffer = reinterpret_cast<uint8_t*>(sink->target);
  std::memcpy(buffer + sink->written, data, static_cast<size_t>(taken));
  sink->written += taken;
  return taken;
}

}  // namespace

ByteSink* CreateMemorySink(uint8_t* buffer, int32_t capacity) {
  return CreateSink(reinterpret_cast<intptr_t>(buffer), SinkKindMemory,
                    capacity);
}

ByteSink* CreateFileSink(intptr_t handle) {
  return CreateSink(handle, SinkKindFile, 0);
}

int32_t SinkWrite(ByteSink* sink, const uint8_t* data, int32_t n) {
  switch (sink->kind) {
    case SinkKindMemory:
      return WriteToMemory(sink, data, n);
    case SinkKindFile:
      return FileWrite(sink->target, data, n);
    default:
      return 0;
  }
}

int32_t SinkFlush(ByteSink* sink) {
  switch (sink->kind) {
    case SinkKindMemory:
      return 1;
    case SinkKindFile:
      return FileFlush(sink->target) ? 1 : 0;
    default:
      return 0;
  }
}

int32_t SinkPosition(ByteSink* sink) {
  switch (sink->kind) {
    case SinkKindMemory:
      return sink->written;
    case SinkKindFile:
      // The position comes from the file itself, because writes to a file sink leave the written
      // field at 0.
      return FilePosition(sink->target);
    default:
      return 0;
  }
}

int32_t CloseSink(ByteSink* sink) {
  switch (sink->kind) {
    case SinkKindMemory:
      // Frees only the sink; the buffer stays with the caller.
      HeapRelease(sink);
      return 1;
    case SinkKindFile: {
      // The handle is read from the sink, so closing must come before the release. The sink is
      // freed even when closing fails and 0 is returned.
      const bool closed = FileClose(sink->target);
      HeapRelease(sink);
      return closed ? 1 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace mjpeg
