// The compressed-data destination: writers fill a 4096-byte staging buffer,
// which is handed to the byte sink whenever it is full and at the end.
#include "codec/destination.h"

#include "codec/compress_context.h"
#include "io/byte_sink.h"

namespace mjpeg {

void SinkDestinationStart(CompressContext* context) {
  Destination* const destination = context->destination;
  destination->stagingBuffer = static_cast<uint8_t*>(
      context->memory->takeSmall(context, ImagePool, StagingBufferSize));
  destination->nextByte = destination->stagingBuffer;
  destination->bytesFree = StagingBufferSize;
}

// Always hands on the whole buffer and never refuses, so the compressor never
// suspends; a sink that takes less raises the output error instead.
bool SinkDestinationBufferFull(CompressContext* context) {
  Destination* const destination = context->destination;
  const int32_t taken = SinkWrite(destination->sink, destination->stagingBuffer,
                                  static_cast<int32_t>(StagingBufferSize));
  if (taken < static_cast<int32_t>(StagingBufferSize))
    RaiseError(context, ErrOutputWrite);
  destination->nextByte = destination->stagingBuffer;
  destination->bytesFree = StagingBufferSize;
  return true;
}

void SinkDestinationFinish(CompressContext* context) {
  Destination* const destination = context->destination;
  const int32_t pending =
      static_cast<int32_t>(StagingBufferSize - destination->bytesFree);
  if (pending > 0 &&
      SinkWrite(destination->sink, destination->stagingBuffer, pending) <
          pending)
    RaiseError(context, ErrOutputWrite);
  SinkFlush(destination->sink);
  if (SinkPosition(destination->sink) == -1) RaiseError(context, ErrOutputWrite);
}

void AttachSinkDestination(CompressContext* context, ByteSink* sink) {
  if (context->destination == nullptr)
    context->destination = static_cast<Destination*>(context->memory->takeSmall(
        context, PermanentPool, sizeof(Destination)));
  Destination* const destination = context->destination;
  destination->onStart = SinkDestinationStart;
  destination->onBufferFull = SinkDestinationBufferFull;
  destination->onFinish = SinkDestinationFinish;
  destination->sink = sink;
}

}  // namespace mjpeg
