// The main buffer controller. With raw-plane input the caller hands whole MCU
// bands to the coefficient controller itself, so the stage only has a pass
// start, which does nothing.
#include "codec/main_stage.h"

namespace mjpeg {

namespace {

void StartMainPass(CompressContext*, BufferMode) {}

}  // namespace

void InitMainStage(CompressContext* context, bool fullBuffer) {
  MainStage* const main = static_cast<MainStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(MainStage)));
  context->mainStage = main;
  main->beginPass = StartMainPass;
  if (!context->rawPlaneInput && fullBuffer)
    RaiseError(context, ErrBadBufferMode);
}

}  // namespace mjpeg
