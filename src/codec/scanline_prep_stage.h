// The preprocessing controller of the pixel-row input path: drives the
// colour converter and the downsampler to fill one MCU band of component
// planes from the caller's pixel rows.
#pragma once

#include <cstdint>

#include "codec/coefficient_stage.h"
#include "codec/compress_context.h"

namespace mjpeg {

struct PrepStage {
  void (*beginPass)(CompressContext* context, BufferMode mode);
  // Takes input rows from *inputRowCounter on while rows are available and
  // *outputGroupCounter is below outputGroupsAvailable; a completed band
  // adds 8 groups (one group: vSampling rows of every component).
  void (*preprocess)(CompressContext* context, SampleArray inputRows,
                     uint32_t* inputRowCounter, uint32_t inputRowsAvailable,
                     SampleArray* outputPlanes, uint32_t* outputGroupCounter,
                     uint32_t outputGroupsAvailable);
  // Full-resolution converted rows of one band, per component:
  // blockColumns * maxHSampling * 8 / hSampling samples by maxVSampling * 8.
  SampleArray colorBuffers[MaxComponents];
  uint32_t rowsToGo;       // input rows still expected in the image
  int32_t nextBufferRow;   // input rows already converted in the current band
  // A conversion that takes rows in pairs keeps the first row of a pair that
  // arrives without its partner here until the partner comes.
  SampleArray heldRow;
  bool rowHeld;
};

void InitPrepStage(CompressContext* context, bool fullBuffer);

}  // namespace mjpeg
