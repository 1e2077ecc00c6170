// The compressed-data destination: a 4096-byte staging buffer in front of a
// byte sink.
#pragma once

#include <cstdint>

namespace mjpeg {

struct CompressContext;
struct ByteSink;

constexpr uint32_t StagingBufferSize = 4096;

struct Destination {
  uint8_t* nextByte;
  uint32_t bytesFree;
  void (*onStart)(CompressContext* context);
  bool (*onBufferFull)(CompressContext* context);
  void (*onFinish)(CompressContext* context);
  ByteSink* sink;
  uint8_t* stagingBuffer;
};

void AttachSinkDestination(CompressContext* context, ByteSink* sink);
void SinkDestinationStart(CompressContext* context);
bool SinkDestinationBufferFull(CompressContext* context);
void SinkDestinationFinish(CompressContext* context);

}  // namespace mjpeg
