// Pixel-row input: the row-input counterpart of WriteRawPlanes.
#include "codec/scanline_input.h"

#include "codec/main_stage.h"
#include "codec/master_control.h"

namespace mjpeg {

// Passes the caller's next rows to the main stage, after reporting progress and writing any
// pending headers, and counts only the rows that stage reports as taken.
uint32_t WriteScanlines(CompressContext* context, SampleArray rows,
                        uint32_t rowCount) {
  if (context->lifecycleState != StateScanning)
    RaiseError(context, ErrBadState, context->lifecycleState);
  if (ProgressRecord* progress = context->progress) {
    progress->passCounter = static_cast<int32_t>(context->rowsAccepted);
    progress->passLimit = static_cast<int32_t>(context->imageHeight);
    progress->onProgress(context);
  }
  MasterStage* const master = context->masterStage;
  if (master->headersPending) master->writeHeaders(context);

  // With imageHeight 100 and 96 rows accepted, an offer of 8 is cut to 4. The unsigned difference
  // relies on rowsAccepted never exceeding imageHeight.
  const uint32_t rowsLeft = context->imageHeight - context->rowsAccepted;
  const uint32_t offered = rowCount < rowsLeft ? rowCount : rowsLeft;
  uint32_t taken = 0;
  context->mainStage->processRows(context, rows, &taken, offered);
  context->rowsAccepted += taken;
  return taken;
}

}  // namespace mjpeg
