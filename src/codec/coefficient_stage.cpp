// The coefficient controller: cuts every MCU of a band into blocks, builds the
// dummy blocks beyond the right and bottom edges and hands each MCU to the
// entropy encoder, either at once (streaming) or from whole-image buffers.
#include "codec/coefficient_stage.h"

#include <climits>
#include <cstring>

#include "codec/entropy_stage.h"
#include "codec/pool_allocator.h"
#include "codec/transform_stage.h"

namespace mjpeg {

namespace {

constexpr int ZeroAcPositions = 6;  // entries of mcuZeroAcFlags

// Zeroes `count` blocks and gives each the DC of `dcSource`: flat blocks at
// that level, coded as a zero DC difference and a lone end of block.
inline void MakeDummyBlocks(CoefBlock* blocks, int32_t count,
                            int16_t dcSource) {
  for (int32_t b = 0; b < count; ++b) {
    std::memset(blocks[b], 0, sizeof(CoefBlock));
    blocks[b][0] = dcSource;
  }
}

void StartBand(CompressContext* context) {
  CoefficientStage* const stage = context->coefStage;
  if (context->scanComponentCount > 1) {
    stage->mcuRowsInBand = 1;
  } else if (stage->bandIndex < context->bandCount - 1) {
    stage->mcuRowsInBand = context->scanComponents[0]->vSampling;
  } else {
    stage->mcuRowsInBand = context->scanComponents[0]->lastRowBlocks;
  }
  stage->mcuColumn = 0;
  stage->mcuRowOffset = 0;
}

// Hands the stage's MCU, at MCU row `y` of the band and column `m`, to the
// entropy encoder. When the encoder refuses it, the walk resumes at that MCU
// on the next call.
inline bool CodeMcu(CompressContext* context, CoefficientStage* stage, int32_t y, uint32_t m) {
  if (context->entropyStage->codeMcu(context, stage->mcuBlocks)) return true;
  stage->mcuRowOffset = y;
  stage->mcuColumn = m;
  return false;
}

// Every MCU of the band is coded: the next call takes the next band.
inline bool FinishBand(CompressContext* context) {
  ++context->coefStage->bandIndex;
  StartBand(context);
  return true;
}

// What the streaming walk needs of one component of the scan, read once per
// band: the stage calls below could change any field they are read from, as
// far as the compiler knows, so it would read them again for every MCU.
struct ScanComponentRun {
  ComponentRecord* component;
  SampleArray plane;
  int32_t mcuWidth;
  int32_t mcuHeight;
  int32_t lastColumnBlocks;
  uint32_t mcuSampleColumns;
  int32_t realRows;  // block rows of the band's MCU rows that are real, from MCU row 0
};

// Streaming: transforms and codes each MCU at once.
bool CompressBandDirect(CompressContext* context, SampleArray* planes) {
  CoefficientStage* const stage = context->coefStage;
  const TransformStage* const transform = context->transformStage;
  const auto transformBlocks = transform->transformBlocks;
  const uint32_t lastColumn = context->mcuColumns - 1;
  const bool lastBand = stage->bandIndex >= context->bandCount - 1;
  const int32_t componentCount = context->scanComponentCount;
  ScanComponentRun runs[MaxScanComponents];
  for (int32_t ci = 0; ci < componentCount; ++ci) {
    ComponentRecord* const component = context->scanComponents[ci];
    runs[ci] = {component,
                planes[component->componentIndex],
                component->mcuBlocksWide,
                component->mcuBlocksHigh,
                component->lastColumnBlocks,
                static_cast<uint32_t>(component->mcuSampleColumns),
                lastBand ? component->lastRowBlocks : INT32_MAX};
  }
  CoefBlock* const* const mcuBlocks = stage->mcuBlocks;
  // The front end's layout: 2 x 2 blocks of the first component, then one
  // block of each other one, flags for every position.
  const bool sixBlocks = componentCount == 3 && runs[0].mcuWidth == 2 && runs[0].mcuHeight == 2 &&
                         runs[1].mcuWidth == 1 && runs[1].mcuHeight == 1 &&
                         runs[2].mcuWidth == 1 && runs[2].mcuHeight == 1;
  int32_t* const flags = context->mcuZeroAcFlags;
  const int32_t* const runFlags = context->zeroAcFlags;
  // The transform stage's pair kernels for that layout, where it has them:
  // they take the rows and quantizers directly and put the flags straight
  // into the MCU's positions.
  const AdjacentPairTransformRoutine adjacentPair = transform->transformAdjacentPair;
  const PlanePairTransformRoutine planePair = transform->transformPlanePair;
  const bool pairs = sixBlocks && adjacentPair != nullptr;
  const BlockQuantizer* quantizers[MaxScanComponents] = {};
  if (pairs) {
    for (int32_t ci = 0; ci < componentCount; ++ci)
      quantizers[ci] = transform->blockQuantizers[runs[ci].component->quantSlot];
  }

  for (int32_t y = stage->mcuRowOffset; y < stage->mcuRowsInBand; ++y) {
    const bool realRows = y + 1 < runs[0].realRows && y < runs[1].realRows && y < runs[2].realRows;
    for (uint32_t m = stage->mcuColumn; m <= lastColumn; ++m) {
      // An MCU of that layout inside the image: the walk below, unrolled,
      // by pairs where the stage has the kernels for them (the blocks of a
      // luma run, and the two chroma blocks, are adjacent in the MCU's
      // buffer), else by runs.
      if (pairs && realRows && m < lastColumn) {
        const uint32_t row = 8 * static_cast<uint32_t>(y);
        const SampleRow* const luma = runs[0].plane + row;
        const uint32_t lumaColumn = m * runs[0].mcuSampleColumns;
        adjacentPair(luma, lumaColumn, quantizers[0], *mcuBlocks[0], flags);
        adjacentPair(luma + 8, lumaColumn, quantizers[0], *mcuBlocks[2], flags + 2);
        planePair(runs[1].plane + row, runs[2].plane + row, m * runs[1].mcuSampleColumns,
                  quantizers[1], quantizers[2], *mcuBlocks[4], flags + 4);
        if (!CodeMcu(context, stage, y, m)) return false;
        continue;
      }
      if (sixBlocks && realRows && m < lastColumn) {
        const uint32_t lumaColumn = m * runs[0].mcuSampleColumns;
        const uint32_t row = 8 * static_cast<uint32_t>(y);
        transformBlocks(context, runs[0].component, runs[0].plane, mcuBlocks[0], row, lumaColumn, 2);
        flags[0] = runFlags[0];
        flags[1] = runFlags[1];
        transformBlocks(context, runs[0].component, runs[0].plane, mcuBlocks[2], row + 8,
                        lumaColumn, 2);
        flags[2] = runFlags[0];
        flags[3] = runFlags[1];
        transformBlocks(context, runs[1].component, runs[1].plane, mcuBlocks[4], row,
                        m * runs[1].mcuSampleColumns, 1);
        flags[4] = runFlags[0];
        transformBlocks(context, runs[2].component, runs[2].plane, mcuBlocks[5], row,
                        m * runs[2].mcuSampleColumns, 1);
        flags[5] = runFlags[0];
        if (!CodeMcu(context, stage, y, m)) return false;
        continue;
      }
      int32_t j = 0;
      for (int32_t ci = 0; ci < componentCount; ++ci) {
        const ScanComponentRun& run = runs[ci];
        const int32_t blockCount = m < lastColumn ? run.mcuWidth : run.lastColumnBlocks;
        const uint32_t startColumn = m * run.mcuSampleColumns;
        uint32_t startRow = 8 * y;
        for (int32_t i = 0; i < run.mcuHeight; ++i) {
          CoefBlock* const blocks = mcuBlocks[j];
          if (y + i < run.realRows) {
            transformBlocks(context, run.component, run.plane, blocks, startRow, startColumn,
                            blockCount);
            if (blockCount < run.mcuWidth)
              MakeDummyBlocks(blocks + blockCount, run.mcuWidth - blockCount,
                              blocks[blockCount - 1][0]);
          } else {
            MakeDummyBlocks(blocks, run.mcuWidth, mcuBlocks[j - 1][0][0]);
          }
          // Positions past the flag array keep their 0 from the pass start.
          if (j < ZeroAcPositions)
            context->mcuZeroAcFlags[j] = context->zeroAcFlags[0];
          if (ci == 0 && j + 1 < ZeroAcPositions)
            context->mcuZeroAcFlags[j + 1] = context->zeroAcFlags[1];
          j += run.mcuWidth;
          startRow += 8;
        }
      }
      if (!CodeMcu(context, stage, y, m)) return false;
    }
    stage->mcuColumn = 0;
  }
  return FinishBand(context);
}

// Codes the MCUs of the current band from the whole-image buffers.
bool CompressBandFromBuffer(CompressContext* context, SampleArray*) {
  CoefficientStage* const stage = context->coefStage;
  PoolAllocator* const memory = context->memory;
  BlockArray windows[MaxScanComponents];
  for (int32_t ci = 0; ci < context->scanComponentCount; ++ci) {
    const ComponentRecord* const component = context->scanComponents[ci];
    const uint32_t v = static_cast<uint32_t>(component->vSampling);
    windows[ci] = memory->windowVirtualBlocks(
        context, stage->fullImageArrays[component->componentIndex],
        stage->bandIndex * v, v, false);
  }

  for (int32_t y = stage->mcuRowOffset; y < stage->mcuRowsInBand; ++y) {
    for (uint32_t m = stage->mcuColumn; m < context->mcuColumns; ++m) {
      int32_t j = 0;
      for (int32_t ci = 0; ci < context->scanComponentCount; ++ci) {
        const ComponentRecord* const component = context->scanComponents[ci];
        const uint32_t firstColumn = m * component->mcuBlocksWide;
        for (int32_t i = 0; i < component->mcuBlocksHigh; ++i) {
          BlockRow const row = windows[ci][y + i];
          for (int32_t b = 0; b < component->mcuBlocksWide; ++b)
            stage->mcuBlocks[j++] = row + firstColumn + b;
        }
      }
      if (!CodeMcu(context, stage, y, m)) return false;
    }
    stage->mcuColumn = 0;
  }
  return FinishBand(context);
}

// Transforms the band of every component into the whole-image buffers, with
// dummy blocks out to whole MCUs, then codes it.
bool CompressBandFirstPass(CompressContext* context, SampleArray* planes) {
  CoefficientStage* const stage = context->coefStage;
  const TransformStage* const transform = context->transformStage;
  const bool lastBand = stage->bandIndex >= context->bandCount - 1;

  for (int32_t ci = 0; ci < context->componentCount; ++ci) {
    ComponentRecord* const component = &context->components[ci];
    const int32_t v = component->vSampling;
    const int32_t h = component->hSampling;
    const BlockArray window = context->memory->windowVirtualBlocks(
        context, stage->fullImageArrays[ci], stage->bandIndex * v, v, true);

    int32_t realRows = v;
    if (lastBand) {
      realRows = static_cast<int32_t>(component->blockRows % v);
      if (realRows == 0) realRows = v;
    }
    const int32_t blockColumns = static_cast<int32_t>(component->blockColumns);
    int32_t dummyColumns = blockColumns % h;
    if (dummyColumns != 0) dummyColumns = h - dummyColumns;

    for (int32_t r = 0; r < realRows; ++r) {
      BlockRow const row = window[r];
      transform->transformBlocks(context, component, planes[ci], row, 8 * r, 0,
                                 component->blockColumns);
      if (dummyColumns > 0)
        MakeDummyBlocks(row + blockColumns, dummyColumns,
                        row[blockColumns - 1][0]);
    }
    for (int32_t r = realRows; r < v; ++r) {
      BlockRow const row = window[r];
      BlockRow const above = window[r - 1];
      for (int32_t first = 0; first < blockColumns + dummyColumns; first += h)
        MakeDummyBlocks(row + first, h, above[first + h - 1][0]);
    }
  }
  return CompressBandFromBuffer(context, planes);
}

void StartCoefficientPass(CompressContext* context, BufferMode mode) {
  CoefficientStage* const stage = context->coefStage;
  stage->bandIndex = 0;
  StartBand(context);
  const bool fullImage = stage->fullImageArrays[0] != nullptr;
  switch (mode) {
    case Direct:
      if (fullImage) RaiseError(context, ErrBadBufferMode);
      stage->compressBand = CompressBandDirect;
      break;
    case EmitFromBuffer:
      if (!fullImage) RaiseError(context, ErrBadBufferMode);
      stage->compressBand = CompressBandFromBuffer;
      break;
    case FillAndEmit:
      if (!fullImage) RaiseError(context, ErrBadBufferMode);
      stage->compressBand = CompressBandFirstPass;
      break;
    default:
      RaiseError(context, ErrBadBufferMode);
  }
  // A flag of 1 left from an earlier pass or image could stand for a block
  // with AC energy; only the streaming walk sets flags, block by block.
  for (int32_t& flag : context->mcuZeroAcFlags) flag = 0;
}

}  // namespace

//----------------------------------------------------------------------------
// Wiring

void InitCoefficientStage(CompressContext* context, bool fullBuffer) {
  PoolAllocator* const memory = context->memory;
  CoefficientStage* const stage = static_cast<CoefficientStage*>(
      memory->takeSmall(context, ImagePool, sizeof(CoefficientStage)));
  context->coefStage = stage;
  stage->beginPass = StartCoefficientPass;
  if (fullBuffer) {
    for (int32_t ci = 0; ci < context->componentCount; ++ci) {
      const ComponentRecord& component = context->components[ci];
      stage->fullImageArrays[ci] = memory->requestVirtualBlocks(
          context, ImagePool, false,
          static_cast<uint32_t>(RoundUp(static_cast<int32_t>(component.blockColumns),
                                        component.hSampling)),
          static_cast<uint32_t>(RoundUp(static_cast<int32_t>(component.blockRows),
                                        component.vSampling)),
          static_cast<uint32_t>(component.vSampling));
    }
  } else {
    CoefBlock* const buffer = static_cast<CoefBlock*>(memory->takeLarge(
        context, ImagePool, MaxMcuBlocks * sizeof(CoefBlock)));
    for (int b = 0; b < MaxMcuBlocks; ++b) stage->mcuBlocks[b] = buffer + b;
    stage->fullImageArrays[0] = nullptr;
  }
}

}  // namespace mjpeg
