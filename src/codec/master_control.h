// Master control: parameter validation, frame geometry, stage creation and
// the pass sequence.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

constexpr int32_t PassMain = 0;
constexpr int32_t PassOptimize = 1;
constexpr int32_t PassOutput = 2;

struct MasterStage {
  void (*beginPass)(CompressContext* context);
  void (*writeHeaders)(CompressContext* context);
  void (*endPass)(CompressContext* context);
  bool headersPending;
  bool lastPass;
  int32_t passKind;
  int32_t passesDone;
  int32_t passesPlanned;
  int32_t scansDone;
};

void InitCompressStages(CompressContext* context);
// The stages that the last image of the same set-up kept, ready for the next
// image: its pass sequence from the start and its first markers.
void RestartCompressStages(CompressContext* context);
void InitMasterStage(CompressContext* context, bool transcodeOnly);
void ValidateAndMeasure(CompressContext* context);
void ChooseScan(CompressContext* context);
void LayOutScan(CompressContext* context);

}  // namespace mjpeg
