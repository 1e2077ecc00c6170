// The coefficient controller: walks the MCUs of a band, builds edge blocks
// and hands each MCU to the entropy encoder.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

using BufferMode = int32_t;
constexpr BufferMode Direct = 0;
constexpr BufferMode SaveSamples = 1;
constexpr BufferMode EmitFromBuffer = 2;
constexpr BufferMode FillAndEmit = 3;

struct CoefficientStage {
  void (*beginPass)(CompressContext* context, BufferMode mode);
  bool (*compressBand)(CompressContext* context, SampleArray* planes);
  uint32_t bandIndex;
  uint32_t mcuColumn;
  int32_t mcuRowOffset;
  int32_t mcuRowsInBand;
  CoefBlock* mcuBlocks[MaxMcuBlocks];
  VirtualBlockArray fullImageArrays[MaxComponents];
};

void InitCoefficientStage(CompressContext* context, bool fullBuffer);

}  // namespace mjpeg
