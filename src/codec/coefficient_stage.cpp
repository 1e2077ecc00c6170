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

// Hands the MCU of `blocks` (the stage's own by default), at MCU row `y` of
// the band and column `m`, to the entropy encoder. When the encoder refuses
// it, the walk resumes at that MCU on the next call.
inline bool CodeMcu(CompressContext* context, CoefficientStage* stage, CoefBlock** blocks,
                    int32_t y, uint32_t m) {
  if (context->entropyStage->codeMcu(context, blocks)) return true;
  stage->mcuRowOffset = y;
  stage->mcuColumn = m;
  return false;
}

inline bool CodeMcu(CompressContext* context, CoefficientStage* stage, int32_t y, uint32_t m) {
  return CodeMcu(context, stage, stage->mcuBlocks, y, m);
}

// Every MCU of the band is coded: the next call takes the next band.
inline bool FinishBand(CompressContext* context) {
  ++context->coefStage->bandIndex;
  StartBand(context);
  return true;
}

//----------------------------------------------------------------------------
// Streaming: every MCU of a band is transformed and coded at once. The
// walks, chosen when the pass starts: any MCU layout block run by block run;
// the front end's 4:2:0 MCU (2 x 2 luma blocks, one Cb and one Cr) unrolled
// into its four runs. Where the transform stage has the pair kernels: that
// MCU by pairs of blocks; any other MCU by pairs of blocks of a row and of
// one-block components; and MCUs of one block per component (grey, 4:4:4)
// two at a time. All but the last take the general path for MCUs at the
// right and bottom edges, which have dummy blocks.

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

struct BandRuns {
  ScanComponentRun runs[MaxScanComponents];
  int32_t componentCount;
  uint32_t lastColumn;
};

BandRuns LoadBandRuns(const CompressContext* context, SampleArray* planes) {
  const bool lastBand = context->coefStage->bandIndex >= context->bandCount - 1;
  BandRuns band;
  band.componentCount = context->scanComponentCount;
  band.lastColumn = context->mcuColumns - 1;
  for (int32_t ci = 0; ci < band.componentCount; ++ci) {
    ComponentRecord* const component = context->scanComponents[ci];
    band.runs[ci] = {component,
                     planes[component->componentIndex],
                     component->mcuBlocksWide,
                     component->mcuBlocksHigh,
                     component->lastColumnBlocks,
                     static_cast<uint32_t>(component->mcuSampleColumns),
                     lastBand ? component->lastRowBlocks : INT32_MAX};
  }
  return band;
}

// Any MCU of any layout, at MCU row y of the band and column m: its real
// blocks transformed run by run, dummy blocks beyond the edges, and the
// zero-AC flags of the positions that have one.
void TransformMcu(CompressContext* context, const BandRuns& band, int32_t y, uint32_t m) {
  CoefBlock* const* const mcuBlocks = context->coefStage->mcuBlocks;
  const auto transformBlocks = context->transformStage->transformBlocks;
  int32_t j = 0;
  for (int32_t ci = 0; ci < band.componentCount; ++ci) {
    const ScanComponentRun& run = band.runs[ci];
    const int32_t blockCount = m < band.lastColumn ? run.mcuWidth : run.lastColumnBlocks;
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
      // The first two real blocks of a run have a flag, the others 0 (code
      // their coefficients); positions past the flag array keep their 0 from
      // the pass start. Every position is written, whichever walk ran before.
      const bool real = y + i < run.realRows;
      for (int32_t b = 0; b < run.mcuWidth && j + b < ZeroAcPositions; ++b)
        context->mcuZeroAcFlags[j + b] =
            real && b < 2 && b < blockCount ? context->zeroAcFlags[b] : 0;
      j += run.mcuWidth;
      startRow += 8;
    }
  }
}

// The front end's MCU inside the image, as its four runs: two rows of two
// luma blocks, then Cb and Cr.
struct SixBlocksByRuns {
  explicit SixBlocksByRuns(const CompressContext* context)
      : mcuBlocks(context->coefStage->mcuBlocks),
        transformBlocks(context->transformStage->transformBlocks) {}
  void operator()(CompressContext* context, const BandRuns& band, int32_t y,
                  uint32_t m) const {
    int32_t* const flags = context->mcuZeroAcFlags;
    const int32_t* const runFlags = context->zeroAcFlags;
    const ScanComponentRun* const runs = band.runs;
    const uint32_t lumaColumn = m * runs[0].mcuSampleColumns;
    const uint32_t row = 8 * static_cast<uint32_t>(y);
    transformBlocks(context, runs[0].component, runs[0].plane, mcuBlocks[0], row, lumaColumn, 2);
    flags[0] = runFlags[0];
    flags[1] = runFlags[1];
    transformBlocks(context, runs[0].component, runs[0].plane, mcuBlocks[2], row + 8, lumaColumn,
                    2);
    flags[2] = runFlags[0];
    flags[3] = runFlags[1];
    transformBlocks(context, runs[1].component, runs[1].plane, mcuBlocks[4], row,
                    m * runs[1].mcuSampleColumns, 1);
    flags[4] = runFlags[0];
    transformBlocks(context, runs[2].component, runs[2].plane, mcuBlocks[5], row,
                    m * runs[2].mcuSampleColumns, 1);
    flags[5] = runFlags[0];
  }
  CoefBlock* const* mcuBlocks;
  decltype(TransformStage::transformBlocks) transformBlocks;
};

// The front end's MCU inside the image, by the transform stage's pair
// kernels: they take the rows and quantizers directly and put the flags
// straight into the MCU's positions (the blocks of a luma row, and the two
// chroma blocks, are adjacent in the MCU's buffer).
struct SixBlocksByPairs {
  explicit SixBlocksByPairs(const CompressContext* context)
      : mcuBlocks(context->coefStage->mcuBlocks),
        adjacentPair(context->transformStage->transformAdjacentPair),
        planePair(context->transformStage->transformPlanePair) {
    const TransformStage* const transform = context->transformStage;
    for (int32_t ci = 0; ci < 3; ++ci)
      quantizers[ci] = transform->blockQuantizers[context->scanComponents[ci]->quantSlot];
  }
  void operator()(CompressContext* context, const BandRuns& band, int32_t y,
                  uint32_t m) const {
    int32_t* const flags = context->mcuZeroAcFlags;
    const ScanComponentRun* const runs = band.runs;
    const uint32_t row = 8 * static_cast<uint32_t>(y);
    const SampleRow* const luma = runs[0].plane + row;
    const uint32_t lumaColumn = m * runs[0].mcuSampleColumns;
    adjacentPair(luma, lumaColumn, quantizers[0], *mcuBlocks[0], flags);
    adjacentPair(luma + 8, lumaColumn, quantizers[0], *mcuBlocks[2], flags + 2);
    planePair(runs[1].plane + row, runs[2].plane + row, m * runs[1].mcuSampleColumns,
              quantizers[1], quantizers[2], *mcuBlocks[4], flags + 4);
  }
  CoefBlock* const* mcuBlocks;
  AdjacentPairTransformRoutine adjacentPair;
  PlanePairTransformRoutine planePair;
  const BlockQuantizer* quantizers[3];
};

// Any MCU inside the image by the pair kernels: the blocks of each block row
// two by two (the odd one alone), and two components of one block each side
// by side by the plane pair; the flags of every position.
struct AnyMcuByPairs {
  explicit AnyMcuByPairs(const CompressContext* context)
      : blocks(context->coefStage->mcuBlocks[0]),
        block(context->transformStage->transformBlock),
        adjacentPair(context->transformStage->transformAdjacentPair),
        planePair(context->transformStage->transformPlanePair) {
    const TransformStage* const transform = context->transformStage;
    for (int32_t ci = 0; ci < context->scanComponentCount; ++ci)
      quantizers[ci] = transform->blockQuantizers[context->scanComponents[ci]->quantSlot];
  }
  static bool OneBlock(const ScanComponentRun& run) {
    return run.mcuWidth == 1 && run.mcuHeight == 1;
  }
  void operator()(CompressContext* context, const BandRuns& band, int32_t y,
                  uint32_t m) const {
    int32_t flags[MaxMcuBlocks];
    const ScanComponentRun* const runs = band.runs;
    const uint32_t row = 8 * static_cast<uint32_t>(y);
    int32_t j = 0;
    for (int32_t ci = 0; ci < band.componentCount; ++ci) {
      const ScanComponentRun& run = runs[ci];
      const uint32_t column = m * run.mcuSampleColumns;
      if (OneBlock(run) && ci + 1 < band.componentCount && OneBlock(runs[ci + 1])) {
        planePair(run.plane + row, runs[ci + 1].plane + row, column, quantizers[ci],
                  quantizers[ci + 1], blocks[j], flags + j);
        j += 2;
        ++ci;
        continue;
      }
      for (int32_t i = 0; i < run.mcuHeight; ++i) {
        const SampleRow* const rows = run.plane + row + 8 * i;
        int32_t b = 0;
        for (; b + 1 < run.mcuWidth; b += 2, j += 2)
          adjacentPair(rows, column + 8 * b, quantizers[ci], blocks[j], flags + j);
        if (b < run.mcuWidth) {
          flags[j] = block(rows, column + 8 * b, quantizers[ci], blocks[j]);
          ++j;
        }
      }
    }
    for (int32_t k = 0; k < j && k < ZeroAcPositions; ++k) context->mcuZeroAcFlags[k] = flags[k];
  }
  CoefBlock* blocks;
  BlockTransformRoutine block;
  AdjacentPairTransformRoutine adjacentPair;
  PlanePairTransformRoutine planePair;
  const BlockQuantizer* quantizers[MaxScanComponents];
};

// The walk of an MCU layout: `InteriorMcu` for the MCUs inside the image,
// TransformMcu for those at its edges (with dummy blocks).
template <typename InteriorMcu>
bool CompressInteriorBand(CompressContext* context, SampleArray* planes) {
  CoefficientStage* const stage = context->coefStage;
  const BandRuns band = LoadBandRuns(context, planes);
  const InteriorMcu interior(context);
  const ScanComponentRun* const runs = band.runs;
  // The last MCU column is inside the image too when it has all its blocks.
  bool lastColumnWhole = true;
  for (int32_t ci = 0; ci < band.componentCount; ++ci)
    lastColumnWhole = lastColumnWhole && runs[ci].lastColumnBlocks == runs[ci].mcuWidth;
  const uint32_t interiorColumns = band.lastColumn + (lastColumnWhole ? 1 : 0);
  for (int32_t y = stage->mcuRowOffset; y < stage->mcuRowsInBand; ++y) {
    bool realRows = true;
    for (int32_t ci = 0; ci < band.componentCount; ++ci)
      realRows = realRows && y + runs[ci].mcuHeight <= runs[ci].realRows;
    for (uint32_t m = stage->mcuColumn; m <= band.lastColumn; ++m) {
      if (realRows && m < interiorColumns) {
        interior(context, band, y, m);
      } else {
        TransformMcu(context, band, y, m);
      }
      if (!CodeMcu(context, stage, y, m)) return false;
    }
    stage->mcuColumn = 0;
  }
  return FinishBand(context);
}

bool CompressBandAnyLayout(CompressContext* context, SampleArray* planes) {
  CoefficientStage* const stage = context->coefStage;
  const BandRuns band = LoadBandRuns(context, planes);
  for (int32_t y = stage->mcuRowOffset; y < stage->mcuRowsInBand; ++y) {
    for (uint32_t m = stage->mcuColumn; m <= band.lastColumn; ++m) {
      TransformMcu(context, band, y, m);
      if (!CodeMcu(context, stage, y, m)) return false;
    }
    stage->mcuColumn = 0;
  }
  return FinishBand(context);
}

bool CompressBandSixBlocks(CompressContext* context, SampleArray* planes) {
  return CompressInteriorBand<SixBlocksByRuns>(context, planes);
}

bool CompressBandByPairs(CompressContext* context, SampleArray* planes) {
  return CompressInteriorBand<SixBlocksByPairs>(context, planes);
}

bool CompressBandAnyLayoutByPairs(CompressContext* context, SampleArray* planes) {
  return CompressInteriorBand<AnyMcuByPairs>(context, planes);
}

// MCUs of one block per component (grey, 4:4:4): every block is real, and
// two MCUs side by side take one adjacent pair per component, MCU m's blocks
// at even and MCU m + 1's at odd places of the stage's buffer, coded one
// MCU after the other. A last odd MCU goes alone.
bool CompressBandOneBlockMcus(CompressContext* context, SampleArray* planes) {
  CoefficientStage* const stage = context->coefStage;
  const TransformStage* const transform = context->transformStage;
  const BandRuns band = LoadBandRuns(context, planes);
  const int32_t count = band.componentCount;
  const AdjacentPairTransformRoutine adjacentPair = transform->transformAdjacentPair;
  const BlockTransformRoutine block = transform->transformBlock;
  CoefBlock* const buffer = stage->mcuBlocks[0];
  const BlockQuantizer* quantizers[MaxScanComponents];
  CoefBlock* even[MaxScanComponents];
  CoefBlock* odd[MaxScanComponents];
  for (int32_t ci = 0; ci < count; ++ci) {
    quantizers[ci] = transform->blockQuantizers[band.runs[ci].component->quantSlot];
    even[ci] = buffer + 2 * ci;
    odd[ci] = buffer + 2 * ci + 1;
  }
  int32_t* const mcuFlags = context->mcuZeroAcFlags;
  int32_t flags[2 * MaxScanComponents];
  for (int32_t y = stage->mcuRowOffset; y < stage->mcuRowsInBand; ++y) {
    const uint32_t row = 8 * static_cast<uint32_t>(y);
    uint32_t m = stage->mcuColumn;
    for (; m < band.lastColumn; m += 2) {
      for (int32_t ci = 0; ci < count; ++ci)
        adjacentPair(band.runs[ci].plane + row, 8 * m, quantizers[ci], buffer[2 * ci],
                     flags + 2 * ci);
      for (int32_t ci = 0; ci < count; ++ci) mcuFlags[ci] = flags[2 * ci];
      if (!CodeMcu(context, stage, even, y, m)) return false;
      for (int32_t ci = 0; ci < count; ++ci) mcuFlags[ci] = flags[2 * ci + 1];
      if (!CodeMcu(context, stage, odd, y, m + 1)) return false;
    }
    if (m == band.lastColumn) {
      for (int32_t ci = 0; ci < count; ++ci)
        mcuFlags[ci] = block(band.runs[ci].plane + row, 8 * m, quantizers[ci], buffer[2 * ci]);
      if (!CodeMcu(context, stage, even, y, m)) return false;
    }
    stage->mcuColumn = 0;
  }
  return FinishBand(context);
}

// The streaming walk of the pass's scan: by the pair kernels where the
// transform stage has them.
using BandWalk = bool (*)(CompressContext* context, SampleArray* planes);
BandWalk ChooseStreamingWalk(const CompressContext* context) {
  const bool pairs = context->transformStage->transformAdjacentPair != nullptr;
  if (context->frontEndMcu) return pairs ? CompressBandByPairs : CompressBandSixBlocks;
  if (!pairs) return CompressBandAnyLayout;
  for (int32_t ci = 0; ci < context->scanComponentCount; ++ci) {
    const ComponentRecord* const component = context->scanComponents[ci];
    if (component->mcuBlocksWide != 1 || component->mcuBlocksHigh != 1)
      return CompressBandAnyLayoutByPairs;
  }
  return CompressBandOneBlockMcus;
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
      stage->compressBand = ChooseStreamingWalk(context);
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
