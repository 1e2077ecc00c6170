// The main buffer controller. With raw-plane input the caller hands whole MCU
// bands to the coefficient controller itself, so the stage only has a pass
// start, which does nothing. With pixel rows it has the preprocessing stage
// fill one band of component planes and hands each full band on.
#include "codec/main_stage.h"

#include "codec/scanline_prep_stage.h"

namespace mjpeg {

namespace {

constexpr uint32_t kGroupsPerBand = 8;

void ProcessRows(CompressContext* context, SampleArray inputRows,
                 uint32_t* inputRowCounter, uint32_t inputRowsAvailable) {
  MainStage* const main = context->mainStage;
  while (main->currentBand < context->bandCount) {
    if (main->groupsFilled < kGroupsPerBand)
      context->prepStage->preprocess(context, inputRows, inputRowCounter,
                                     inputRowsAvailable, main->bandBuffers,
                                     &main->groupsFilled, kGroupsPerBand);
    if (main->groupsFilled != kGroupsPerBand) return;

    // A refused band is offered again: the caller is told that its last row
    // was not taken, and the next call retries the band before anything else.
    if (!context->coefStage->compressBand(context, main->bandBuffers)) {
      if (!main->suspended) {
        *inputRowCounter -= 1;
        main->suspended = true;
      }
      return;
    }
    if (main->suspended) {
      *inputRowCounter += 1;
      main->suspended = false;
    }
    main->groupsFilled = 0;
    main->currentBand += 1;
  }
}

void StartMainPass(CompressContext* context, BufferMode mode) {
  if (context->rawPlaneInput) return;
  MainStage* const main = context->mainStage;
  main->currentBand = 0;
  main->groupsFilled = 0;
  main->suspended = false;
  main->passMode = mode;
  if (mode != Direct) RaiseError(context, ErrBadBufferMode);
  main->processRows = ProcessRows;
}

}  // namespace

void InitMainStage(CompressContext* context, bool fullBuffer) {
  MainStage* const main = static_cast<MainStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(MainStage)));
  context->mainStage = main;
  main->beginPass = StartMainPass;
  if (context->rawPlaneInput) return;
  if (fullBuffer) RaiseError(context, ErrBadBufferMode);
  for (int32_t c = 0; c < context->componentCount; ++c) {
    const ComponentRecord& component = context->components[c];
    main->bandBuffers[c] = context->memory->takeSampleRows(
        context, ImagePool, component.blockColumns * 8,
        static_cast<uint32_t>(component.vSampling) * 8);
  }
}

}  // namespace mjpeg
