// The compressor context: lifecycle operations, their state checks and the
// error model.
#include "codec/compress_context.h"

#include <cstdlib>

#include "codec/coefficient_stage.h"
#include "codec/marker_stage.h"
#include "codec/master_control.h"
#include "codec/destination.h"

namespace mjpeg {

namespace {

// Natural (row-major) index of the k-th coefficient in zig-zag order; the
// 16 entries after the last one repeat it, so a run past the end stays safe.
constexpr uint8_t kNaturalOrder[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Hands control to the handler's exit. The exit leaves by throwing; should
// one ever return, continuing would run compressor code after a fatal error.
[[noreturn]] void CallFatalExit(CompressContext* context) {
  ErrorHandler* handler = context->errorHandler;
  if (handler->onFatal != nullptr) handler->onFatal(context);
  std::abort();
}

// Does nothing when the owner has set no progress record. The two counters are stored before the
// callback runs, so it can read them from the context.
void ReportProgress(CompressContext* context, uint32_t done, uint32_t limit) {
  ProgressRecord* progress = context->progress;
  if (progress == nullptr) return;
  progress->passCounter = static_cast<int32_t>(done);
  progress->passLimit = static_cast<int32_t>(limit);
  progress->onProgress(context);
}

// Guards the order of lifecycle calls: a call made in another state raises ErrBadState with the
// state actually found as parameter 0.
void RequireState(CompressContext* context, int32_t state) {
  if (context->lifecycleState != state)
    RaiseError(context, ErrBadState, context->lifecycleState);
}

}  // namespace

//----------------------------------------------------------------------------
// Error model

ErrorHandler* InitErrorHandler(ErrorHandler* handler) {
  handler->onFatal = DefaultFatalExit;
  handler->onReset = ResetErrorHandler;
  handler->verbosity = 0;
  handler->warnings = 0;
  handler->lastCode = 0;
  return handler;
}

void DefaultFatalExit(CompressContext* context) {
  // The code is copied out before the teardown and travels by value in the exception, so whoever
  // catches it needs nothing from the destroyed context.
  const int32_t code = context->errorHandler->lastCode;
  DestroyCompressor(context);
  throw CompressorAborted{code};
}

void ResetErrorHandler(CompressContext* context) {
  context->errorHandler->warnings = 0;
  context->errorHandler->lastCode = 0;
}

void RaiseError(CompressContext* context, int32_t code) {
  context->errorHandler->lastCode = code;
  CallFatalExit(context);
}

void RaiseError(CompressContext* context, int32_t code, int32_t p1) {
  // The overloads chain from most to fewest parameters, each storing its own value first. The last
  // one ends in the fatal exit, so anything stored after the inner call would be lost.
  context->errorHandler->lastParams[0] = p1;
  RaiseError(context, code);
}

void RaiseError(CompressContext* context, int32_t code, int32_t p1,
                int32_t p2) {
  context->errorHandler->lastParams[1] = p2;
  RaiseError(context, code, p1);
}

//----------------------------------------------------------------------------
// Lifecycle

void CreateCompressor(CompressContext* context, int32_t version, size_t size) {
  // Must come before the checks below: a failed check can reach DestroyCompressor through
  // DefaultFatalExit, and that would follow an uninitialised memory pointer if it were not null.
  // The caller must have set errorHandler by now for the same reason.
  context->memory = nullptr;
  if (version != CompressorVersion)
    RaiseError(context, ErrBadVersion, CompressorVersion, version);
  if (size != sizeof(CompressContext))
    RaiseError(context, ErrBadContextSize,
               static_cast<int32_t>(sizeof(CompressContext)),
               static_cast<int32_t>(size));

  // These two fields belong to the caller and are set before this call, so they are carried across
  // the zeroing of the whole context.
  ErrorHandler* const handler = context->errorHandler;
  void* const userData = context->userData;
  ZeroMemory(context, sizeof(CompressContext));
  context->errorHandler = handler;
  context->userData = userData;
  context->decoderFlag = false;

  for (int k = 0; k < 80; ++k) context->naturalOrder[k] = kNaturalOrder[k];

  // Has to follow the zeroing, which would otherwise wipe the context's pointer to the allocator.
  CreateAllocator(context);

  context->progress = nullptr;
  context->destination = nullptr;
  context->components = nullptr;
  for (int slot = 0; slot < 4; ++slot) {
    context->quantTables[slot] = nullptr;
    context->dcHuffTables[slot] = nullptr;
    context->acHuffTables[slot] = nullptr;
  }
  context->scriptBuffer = nullptr;
  context->gamma = 1.0;
  context->lifecycleState = StateStart;
}

// Sets the flag on every table present and skips empty slots. BeginFrame passes false to mark all
// of them as not yet written.
void MarkTablesWritten(CompressContext* context, bool written) {
  for (int slot = 0; slot < 4; ++slot) {
    if (QuantTable* quant = context->quantTables[slot]) quant->written = written;
    if (HuffTable* dc = context->dcHuffTables[slot]) dc->written = written;
    if (HuffTable* ac = context->acHuffTables[slot]) ac->written = written;
  }
}

void BeginFrame(CompressContext* context, bool writeAllTables) {
  RequireState(context, StateStart);
  if (writeAllTables) MarkTablesWritten(context, false);

  context->errorHandler->onReset(context);
  context->destination->onStart(context);
  // Kept stages still live in the image pool, so they are restarted in place; otherwise they are
  // built from scratch.
  if (context->stagesKept) {
    RestartCompressStages(context);
  } else {
    InitCompressStages(context);
  }
  context->masterStage->beginPass(context);

  context->rowsAccepted = 0;
  context->lifecycleState =
      context->rawPlaneInput ? StateRawOk : StateScanning;
}

// Takes one band per call, however many more rows are offered. The result is the number of rows
// consumed, or 0 when the entropy encoder refused an MCU.
uint32_t WriteRawPlanes(CompressContext* context, SampleArray* planes,
                        uint32_t rowCount) {
  RequireState(context, StateRawOk);
  ReportProgress(context, context->rowsAccepted, context->imageHeight);

  MasterStage* const master = context->masterStage;
  if (master->headersPending) master->writeHeaders(context);

  // A band is one row of MCUs at full resolution: with maxVSampling 2 it is 16 rows, and fewer are
  // an error even at the bottom of the image.
  const uint32_t bandRows = static_cast<uint32_t>(context->maxVSampling) * 8;
  if (rowCount < bandRows) RaiseError(context, ErrRawRowsTooFew);

  // The coefficient stage has saved the MCU to resume at and rowsAccepted is unchanged, so the
  // caller must offer the same rows again.
  if (!context->coefStage->compressBand(context, planes)) return 0;
  // Counts whole bands, so the total can pass the image height: 100 rows in bands of 16 end at 112
  // after seven calls. EndFrame therefore tests for too few rows, not for equality.
  context->rowsAccepted += bandRows;
  return bandRows;
}

void EndFrame(CompressContext* context) {
  MasterStage* const master = context->masterStage;
  switch (context->lifecycleState) {
    case StateScanning:
    case StateRawOk:
      if (context->rowsAccepted < context->imageHeight)
        RaiseError(context, ErrTooFewRows);
      master->endPass(context);
      break;
    case StateWritingCoefs:
      break;
    default:
      RaiseError(context, ErrBadState, context->lifecycleState);
  }

  // Further passes replay the buffered image; an image of one pass has none.
  while (!master->lastPass) {
    master->beginPass(context);
    for (uint32_t band = 0; band < context->bandCount; ++band) {
      ReportProgress(context, band, context->bandCount);
      // Null planes are enough because the walk that codes from the whole-image buffers ignores
      // them. A refused MCU is fatal here, since this loop has no way to hand control back to the
      // caller for a retry.
      if (!context->coefStage->compressBand(context, nullptr))
        RaiseError(context, ErrCannotSuspend);
    }
    master->endPass(context);
  }

  context->markerStage->emitImageEnd(context);
  context->destination->onFinish(context);
  // Keeping the stages means leaving the image pool alone; the other branch releases it and
  // returns to StateStart through AbortCompressor.
  if (context->keepStages) {
    context->stagesKept = true;
    context->lifecycleState = StateStart;
  } else {
    AbortCompressor(context);
  }
}

void AbortCompressor(CompressContext* context) {
  // Cleared before the early return, because stages in a released pool must not be restarted by
  // the next BeginFrame. A destroyed context has no allocator and keeps its destroyed state.
  context->stagesKept = false;
  if (context->memory == nullptr) return;
  context->memory->releasePool(context, ImagePool);
  context->lifecycleState = StateStart;
}

void DestroyCompressor(CompressContext* context) {
  // Memory is set to null below, so a second call, for instance by an owner cleaning up after
  // DefaultFatalExit, skips the allocator.
  if (context->memory != nullptr) context->memory->destroyAllocator(context);
  context->lifecycleState = StateDestroyed;
  context->memory = nullptr;
}

}  // namespace mjpeg
