// The marker writer: every byte of the stream that is not entropy-coded.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

struct MarkerStage {
  void (*emitImageStart)(CompressContext* context);
  void (*emitFrameSegments)(CompressContext* context);
  void (*emitScanSegments)(CompressContext* context);
  void (*emitImageEnd)(CompressContext* context);
  void (*beginCustomSegment)(CompressContext* context, int32_t code,
                             uint32_t length);
  void (*emitCustomByte)(CompressContext* context, int32_t value);
  uint32_t restartIntervalWritten;
};

void InitMarkerStage(CompressContext* context);

}  // namespace mjpeg
