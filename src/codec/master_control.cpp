// Master control: parameter validation, frame geometry, stage creation and
// the pass sequence of an image.
#include "codec/master_control.h"

#include "codec/coefficient_stage.h"
#include "codec/scanline_color_stage.h"
#include "codec/scanline_downsample_stage.h"
#include "codec/entropy_stage.h"
#include "codec/main_stage.h"
#include "codec/marker_stage.h"
#include "codec/scanline_prep_stage.h"
#include "codec/transform_stage.h"
#include "simd/cpu_features.h"

namespace mjpeg {

namespace {

// Stays within the 16-bit size fields of the frame header, and keeps size times sampling (65500 *
// 4 = 262000) well inside an int32_t.
constexpr uint32_t kMaxDimension = 65500;
// The restart interval is a 16-bit field in the stream.
constexpr uint64_t kMaxRestartInterval = 65535;

// a mod b, or b when b divides a: the real part of the last MCU.
int32_t LastPartOf(uint32_t a, int32_t b) {
  // With b = 2, a = 13 gives 1 and a = 14 gives 2, so the result lies in 1..b and is never 0. b
  // must be positive.
  const int32_t rest = static_cast<int32_t>(a % static_cast<uint32_t>(b));
  return rest == 0 ? b : rest;
}

}  // namespace

//----------------------------------------------------------------------------
// Geometry

void ValidateAndMeasure(CompressContext* context) {
  // The checks run before any division or indexing, and the code after them counts on RaiseError
  // not returning. In particular componentCount is bounded before the loops below index the
  // component records.
  if (context->imageHeight == 0 || context->imageWidth == 0 ||
      context->componentCount <= 0 || context->inputComponentCount <= 0)
    RaiseError(context, ErrEmptyImage);
  if (context->imageHeight > kMaxDimension ||
      context->imageWidth > kMaxDimension)
    RaiseError(context, ErrImageTooBig, kMaxDimension);
  if (context->samplePrecision != 8)
    RaiseError(context, ErrBadPrecision, context->samplePrecision);
  if (context->componentCount > MaxComponents)
    RaiseError(context, ErrTooManyComponents, context->componentCount,
               MaxComponents);

  // The maxima must be complete before the second loop divides by them, which is why the
  // components are walked twice. Starting at 1 keeps the divisors non-zero.
  context->maxHSampling = 1;
  context->maxVSampling = 1;
  for (int i = 0; i < context->componentCount; ++i) {
    const ComponentRecord& component = context->components[i];
    if (component.hSampling < 1 || component.hSampling > 4 ||
        component.vSampling < 1 || component.vSampling > 4)
      RaiseError(context, ErrBadSampling);
    if (component.hSampling > context->maxHSampling)
      context->maxHSampling = component.hSampling;
    if (component.vSampling > context->maxVSampling)
      context->maxVSampling = component.vSampling;
  }

  const int32_t width = static_cast<int32_t>(context->imageWidth);
  const int32_t height = static_cast<int32_t>(context->imageHeight);
  for (int i = 0; i < context->componentCount; ++i) {
    ComponentRecord& component = context->components[i];
    component.componentIndex = i;
    component.blockSize = 8;
    // For a width of 100 and a maximum sampling of 2, a component sampled 2 gets 200 / 16 rounded
    // up, 13 columns, and one sampled 1 gets 100 / 16 rounded up, 7. The count is not padded to
    // whole MCUs; LayOutScan deals with the short last one.
    component.blockColumns = static_cast<uint32_t>(DivRoundUp(
        width * component.hSampling, context->maxHSampling * 8));
    component.blockRows = static_cast<uint32_t>(DivRoundUp(
        height * component.vSampling, context->maxVSampling * 8));
    // The size in samples, before padding to whole blocks: in the same example 100 and 50 columns.
    component.sampleColumns = static_cast<uint32_t>(
        DivRoundUp(width * component.hSampling, context->maxHSampling));
    component.sampleRows = static_cast<uint32_t>(
        DivRoundUp(height * component.vSampling, context->maxVSampling));
    component.inUse = true;
  }
  // A band is one MCU row of the interleaved image: a height of 100 with a maximum sampling of 2
  // gives 7 bands of 16 rows, the last one partly filled.
  context->bandCount = static_cast<uint32_t>(
      DivRoundUp(height, context->maxVSampling * 8));
}

// Puts all components, in frame order, into one scan. The scan holds pointers into the component
// records, so what LayOutScan writes through them is seen by both.
void ChooseScan(CompressContext* context) {
  if (context->componentCount > MaxScanComponents)
    RaiseError(context, ErrTooManyComponents, context->componentCount,
               MaxScanComponents);
  context->scanComponentCount = context->componentCount;
  for (int i = 0; i < context->componentCount; ++i)
    context->scanComponents[i] = &context->components[i];
  // The full coefficient range with no successive approximation, which is a sequential scan.
  context->spectralStart = 0;
  context->spectralEnd = 63;
  context->approxHigh = 0;
  context->approxLow = 0;
}

// The front end's 4:2:0 MCU: Y sampled 2 x 2, Cb and Cr 1 x 1.
bool IsFrontEndMcu(const CompressContext* context) {
  // Looks at the MCU block counts, not the sampling factors, so LayOutScan must have set them
  // first. The count test also keeps scan[1] and scan[2] from being read when they were not set.
  if (context->scanComponentCount != 3) return false;
  const ComponentRecord* const* const scan = context->scanComponents;
  return scan[0]->mcuBlocksWide == 2 && scan[0]->mcuBlocksHigh == 2 &&
         scan[1]->mcuBlocksWide == 1 && scan[1]->mcuBlocksHigh == 1 &&
         scan[2]->mcuBlocksWide == 1 && scan[2]->mcuBlocksHigh == 1;
}

void LayOutScan(CompressContext* context) {
  // In a scan of one component an MCU is a single block whatever the sampling factors, so the MCU
  // grid is the component's own block grid and needs no filler blocks.
  if (context->scanComponentCount == 1) {
    ComponentRecord& component = *context->scanComponents[0];
    context->mcuColumns = component.blockColumns;
    context->mcuRows = component.blockRows;
    component.mcuBlocksWide = 1;
    component.mcuBlocksHigh = 1;
    component.mcuBlockTotal = 1;
    component.mcuSampleColumns = 8;
    component.lastColumnBlocks = 1;
    // Still grouped by the sampling factor, although each MCU is one block high: 5 block rows with
    // a vertical sampling of 2 leave 1 in the last group.
    component.lastRowBlocks =
        LastPartOf(component.blockRows, component.vSampling);
    context->mcuBlockCount = 1;
    context->mcuBlockComponent[0] = 0;
  } else {
    if (context->scanComponentCount < 1 ||
        context->scanComponentCount > MaxScanComponents)
      RaiseError(context, ErrTooManyComponents, context->scanComponentCount,
                 MaxScanComponents);
    const int32_t width = static_cast<int32_t>(context->imageWidth);
    const int32_t height = static_cast<int32_t>(context->imageHeight);
    // An interleaved MCU covers 8 times the largest sampling in each direction, so a width of 100
    // with a maximum of 2 gives 7 columns of 16 pixels.
    context->mcuColumns = static_cast<uint32_t>(
        DivRoundUp(width, context->maxHSampling * 8));
    context->mcuRows = static_cast<uint32_t>(
        DivRoundUp(height, context->maxVSampling * 8));
    context->mcuBlockCount = 0;
    for (int c = 0; c < context->scanComponentCount; ++c) {
      ComponentRecord& component = *context->scanComponents[c];
      component.mcuBlocksWide = component.hSampling;
      component.mcuBlocksHigh = component.vSampling;
      component.mcuBlockTotal = component.hSampling * component.vSampling;
      component.mcuSampleColumns = 8 * component.hSampling;
      // How much of the last MCU is real: 13 block columns at sampling 2 leave 1, so the other
      // column of that MCU lies outside the component.
      component.lastColumnBlocks =
          LastPartOf(component.blockColumns, component.hSampling);
      component.lastRowBlocks =
          LastPartOf(component.blockRows, component.vSampling);
      // Tested before the blocks are appended, so the list below never grows past MaxMcuBlocks.
      if (context->mcuBlockCount + component.mcuBlockTotal > MaxMcuBlocks)
        RaiseError(context, ErrMcuTooBig);
      // Lists the owner of each block in coding order. With Y at 2 x 2 and Cb, Cr at 1 x 1 the
      // list is 0, 0, 0, 0, 1, 2. The number is the position in the scan.
      for (int k = 0; k < component.mcuBlockTotal; ++k)
        context->mcuBlockComponent[context->mcuBlockCount++] = c;
    }
  }
  // Has to come after both branches, which set the block counts it reads.
  context->frontEndMcu = IsFrontEndMcu(context);

  // An interval given in MCU rows overrides restartInterval, and can only be worked out here, once
  // mcuColumns is known: 2 rows of 7 MCUs give 14. The product is taken in 64 bits and then
  // capped, so it cannot wrap. With restartRows at 0 the interval stays as it was set.
  if (context->restartRows > 0) {
    const uint64_t interval =
        uint64_t(context->restartRows) * context->mcuColumns;
    context->restartInterval = static_cast<uint32_t>(
        interval < kMaxRestartInterval ? interval : kMaxRestartInterval);
  }
}

//----------------------------------------------------------------------------
// Pass operations

namespace {

// Codes the scan from the buffered coefficients. StartPass uses it for the output pass and also
// when it skips a statistics pass.
void StartOutputPass(CompressContext* context, MasterStage* master) {
  if (!context->optimizeTables) {
    ChooseScan(context);
    LayOutScan(context);
  }
  // The false asks for real output instead of statistics.
  context->entropyStage->beginPass(context, false);
  context->coefStage->beginPass(context, EmitFromBuffer);
  // The frame header may appear only once in an image, so it goes out ahead of the first scan
  // alone.
  if (master->scansDone == 0)
    context->markerStage->emitFrameSegments(context);
  context->markerStage->emitScanSegments(context);
  // The headers are out by now, so WriteHeaders must not be called for this pass.
  master->headersPending = false;
}

void StartPass(CompressContext* context) {
  MasterStage* const master = context->masterStage;
  switch (master->passKind) {
    case PassMain:
      ChooseScan(context);
      LayOutScan(context);
      // InitCompressStages does not create these three stages for raw-plane input, so they must
      // not be touched then.
      if (!context->rawPlaneInput) {
        context->colorStage->beginPass(context);
        context->downsampleStage->beginPass(context);
        context->prepStage->beginPass(context, Direct);
      }
      context->transformStage->beginPass(context);
      // With optimal tables this pass only gathers statistics. The coefficients then have to be
      // kept as well (FillAndEmit), because the output pass reads them back from the buffer.
      context->entropyStage->beginPass(context, context->optimizeTables);
      context->coefStage->beginPass(
          context, master->passesPlanned > 1 ? FillAndEmit : Direct);
      context->mainStage->beginPass(context, Direct);
      // Optimal tables are known, and the headers written, in the output pass.
      master->headersPending = !context->optimizeTables;
      break;
    case PassOptimize:
      ChooseScan(context);
      LayOutScan(context);
      if (context->spectralStart != 0 || context->approxHigh == 0 ||
          context->arithmeticCoding) {
        context->entropyStage->beginPass(context, true);
        context->coefStage->beginPass(context, EmitFromBuffer);
        master->headersPending = false;
      } else {
        // The skipped statistics pass still counts as done, so that lastPass and the progress
        // figures below come out right.
        master->passesDone += 1;
        master->passKind = PassOutput;
        StartOutputPass(context, master);
      }
      break;
    case PassOutput:
      StartOutputPass(context, master);
      break;
    default:
      RaiseError(context, ErrNotSupported);
  }

  // Worked out after the switch, which may have advanced passesDone. With two passes planned it is
  // false for the first (0) and true for the second (1).
  master->lastPass = master->passesDone == master->passesPlanned - 1;
  if (ProgressRecord* progress = context->progress) {
    progress->completedPasses = master->passesDone;
    progress->totalPasses = master->passesPlanned;
  }
}

// For a main pass that left headersPending set. The tables and frame header must precede the scan
// header, as in StartOutputPass.
void WriteHeaders(CompressContext* context) {
  context->masterStage->headersPending = false;
  context->markerStage->emitFrameSegments(context);
  context->markerStage->emitScanSegments(context);
}

void FinishPass(CompressContext* context) {
  MasterStage* const master = context->masterStage;
  // Ends the entropy coder's work before the pass kind moves on.
  context->entropyStage->endPass(context);
  switch (master->passKind) {
    case PassMain:
      master->passKind = PassOutput;
      // Without optimal tables the main pass has coded the scan itself. With them scansDone stays
      // 0, and that makes StartOutputPass write the frame segments.
      if (!context->optimizeTables) master->scansDone += 1;
      break;
    case PassOptimize:
      master->passKind = PassOutput;
      break;
    case PassOutput:
      master->scansDone += 1;
      break;
    default:
      break;
  }
  master->passesDone += 1;
}

}  // namespace

//----------------------------------------------------------------------------
// Wiring

void InitMasterStage(CompressContext* context, bool transcodeOnly) {
  MasterStage* const master = static_cast<MasterStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(MasterStage)));
  context->masterStage = master;
  master->beginPass = StartPass;
  master->writeHeaders = WriteHeaders;
  master->endPass = FinishPass;
  master->lastPass = false;

  // Runs before the other stages are created, since they size their buffers from this geometry;
  // InitMainStage, for one, uses blockColumns.
  ValidateAndMeasure(context);
  if (context->scanScript != nullptr) RaiseError(context, ErrNotSupported);
  // With no scan script there is one sequential scan, whatever the caller had put in these fields.
  context->progressive = false;
  context->scanCount = 1;

  master->scansDone = 0;
  master->passesDone = 0;
  // Transcoding has no samples to transform, so it starts directly at the pass that reads the
  // coefficient buffer.
  master->passKind = transcodeOnly ? PassOutput : PassMain;
  // Optimal tables take a statistics pass over the buffered image first.
  master->passesPlanned = context->scanCount + (context->optimizeTables && !transcodeOnly ? 1 : 0);
}

// Progressive mode needs no check here, InitMasterStage has just turned it
// off.
void InitCompressStages(CompressContext* context) {
  // A preset kernel table is kept as it is, and the processor is then not examined here.
  if (!context->kernelsPreset) {
    context->cpuFeatures = DetectCpuFeatures();
    context->kernels = SelectKernels(context->cpuFeatures, context->inputColorSpace);
  }
  // Comes first because the stages below depend on the measured components and on scanCount.
  InitMasterStage(context, false);
  if (!context->rawPlaneInput) {
    InitColorStage(context);
    InitDownsampleStage(context);
    InitPrepStage(context, false);
  }
  InitTransformStage(context);
  if (context->arithmeticCoding) RaiseError(context, ErrArithNotSupported);
  InitEntropyStage(context);
  // The whole image of coefficients is buffered only if it must be read more than once: for
  // several scans, or for a statistics pass followed by output.
  InitCoefficientStage(context,
                       context->scanCount > 1 || context->optimizeTables);
  InitMainStage(context, false);
  InitMarkerStage(context);
  // The stages only request their virtual arrays while they are set up, so the memory is provided
  // once all of them have been created.
  context->memory->materializeVirtualArrays(context);
  // The first markers go out here already; the tables and the frame header wait until a pass
  // writes them.
  context->markerStage->emitImageStart(context);
}

// Keeps the geometry, the stages and passesPlanned, so it holds only for an image with the same
// set-up. It restarts at PassMain and therefore suits stages made by InitCompressStages, not a
// transcoding set-up. StartPass sets headersPending again.
void RestartCompressStages(CompressContext* context) {
  MasterStage* const master = context->masterStage;
  master->lastPass = false;
  master->scansDone = 0;
  master->passesDone = 0;
  master->passKind = PassMain;
  context->markerStage->emitImageStart(context);
}

}  // namespace mjpeg
