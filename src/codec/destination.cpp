// The compressed-data destination: writers fill a 4096-byte staging buffer,
// which is handed to the byte sink whenever it is full and at the end; or
// they fill the caller's buffer directly.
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
  destination->buffer = nullptr;
}

//----------------------------------------------------------------------------
// The caller's buffer

namespace {

constexpr size_t kBufferPiece = size_t{1} << 30;

// Gives the writers the next piece of the buffer, or the spill area once the
// buffer is used up; a full spill area means the stream does not fit.
void HandOutNextPiece(CompressContext* context) {
  Destination* const destination = context->destination;
  BufferTarget* const target = destination->buffer;
  const size_t left = target->capacity - target->handedOut;
  if (left > 0) {
    const size_t piece = left < kBufferPiece ? left : kBufferPiece;
    destination->nextByte = target->start + target->handedOut;
    destination->bytesFree = static_cast<uint32_t>(piece);
    target->handedOut += piece;
    return;
  }
  if (target->spilling) RaiseError(context, ErrOutputWrite);
  target->spilling = true;
  destination->nextByte = target->spill;
  destination->bytesFree = sizeof(target->spill);
}

void BufferDestinationStart(CompressContext* context) {
  BufferTarget* const target = context->destination->buffer;
  target->handedOut = 0;
  target->spilling = false;
  target->length = 0;
  HandOutNextPiece(context);
}

bool BufferDestinationFull(CompressContext* context) {
  HandOutNextPiece(context);
  return true;
}

void BufferDestinationFinish(CompressContext* context) {
  const Destination* const destination = context->destination;
  BufferTarget* const target = destination->buffer;
  if (target->spilling) {
    if (destination->bytesFree < sizeof(target->spill)) RaiseError(context, ErrOutputWrite);
    target->length = target->capacity;
  } else {
    target->length = target->handedOut - destination->bytesFree;
  }
}

}  // namespace

void AttachBufferDestination(CompressContext* context, BufferTarget* target) {
  if (context->destination == nullptr)
    context->destination = static_cast<Destination*>(context->memory->takeSmall(
        context, PermanentPool, sizeof(Destination)));
  Destination* const destination = context->destination;
  destination->onStart = BufferDestinationStart;
  destination->onBufferFull = BufferDestinationFull;
  destination->onFinish = BufferDestinationFinish;
  destination->sink = nullptr;
  destination->buffer = target;
}

}  // namespace mjpeg
