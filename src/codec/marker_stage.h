// The marker writer: every byte of the stream that is not entropy-coded.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

// Marker codes (the byte after 0xFF).
constexpr int32_t MarkerSoi = 0xD8;
constexpr int32_t MarkerEoi = 0xD9;
constexpr int32_t MarkerApp0 = 0xE0;
constexpr int32_t MarkerApp14 = 0xEE;
constexpr int32_t MarkerDqt = 0xDB;
constexpr int32_t MarkerSof0 = 0xC0;
constexpr int32_t MarkerSof1 = 0xC1;
constexpr int32_t MarkerDht = 0xC4;
constexpr int32_t MarkerDri = 0xDD;
constexpr int32_t MarkerSos = 0xDA;
constexpr int32_t MarkerRst0 = 0xD0;  // RST0..RST7 in turn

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
