// The main buffer controller: with raw-plane input it only has a pass start;
// with pixel rows it collects converted rows into MCU bands.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"
#include "codec/coefficient_stage.h"

namespace mjpeg {

struct MainStage {
  void (*beginPass)(CompressContext* context, BufferMode mode);
  void (*processRows)(CompressContext* context, SampleArray inputRows,
                      uint32_t* inputRowCounter, uint32_t inputRowsAvailable);
  uint32_t currentBand;
  uint32_t groupsFilled;
  bool suspended;
  int32_t passMode;
  SampleArray bandBuffers[MaxComponents];
};

void InitMainStage(CompressContext* context, bool fullBuffer);

}  // namespace mjpeg
