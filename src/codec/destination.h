// The compressed-data destination: a 4096-byte staging buffer in front of a
// byte sink, or the caller's own buffer written directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mjpeg {

struct CompressContext;
struct ByteSink;
struct BufferTarget;

constexpr uint32_t StagingBufferSize = 4096;

struct Destination {
  uint8_t* nextByte;
  uint32_t bytesFree;
  void (*onStart)(CompressContext* context);
  bool (*onBufferFull)(CompressContext* context);
  void (*onFinish)(CompressContext* context);
  ByteSink* sink;
  uint8_t* stagingBuffer;
  BufferTarget* buffer;
};

void AttachSinkDestination(CompressContext* context, ByteSink* sink);
void SinkDestinationStart(CompressContext* context);
bool SinkDestinationBufferFull(CompressContext* context);
void SinkDestinationFinish(CompressContext* context);

// A caller's buffer of `capacity` bytes that the writers fill directly, in
// pieces of at most 1 GiB (the destination counts its free bytes in 32
// bits). Nothing is ever written beyond the buffer: once it is full, the
// writers get a small spill area instead, and a stream that puts a byte there
// does not fit, which the finish (or a full spill area) raises as
// ErrOutputWrite. A stream that ends exactly at the end of the buffer fits.
struct BufferTarget {
  uint8_t* start;
  size_t capacity;
  size_t handedOut;  // bytes of the buffer given to the writers so far
  bool spilling;     // the writers are in the spill area
  size_t length;     // the stream's length, set by the finish
  uint8_t spill[64];
};

void AttachBufferDestination(CompressContext* context, BufferTarget* target);

}  // namespace mjpeg
