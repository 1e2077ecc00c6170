// The preprocessing controller: converts the caller's pixel rows into full-
// resolution colour buffers and reduces each completed band into the band
// planes; or, for the 2x2 BGRX conversion, converts row pairs straight into
// the band planes. The image's last band is completed by repeating its last
// row.
#include "codec/scanline_prep_stage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codec/scanline_color_stage.h"
#include "codec/scanline_downsample_stage.h"

namespace mjpeg {

namespace {

uint32_t BandRows(const CompressContext* context) {
  return static_cast<uint32_t>(context->maxVSampling) * 8;
}

void StartPrepPass(CompressContext* context, BufferMode mode) {
  if (mode != Direct) RaiseError(context, ErrBadBufferMode);
  PrepStage* prep = context->prepStage;
  prep->rowsToGo = context->imageHeight;
  prep->nextBufferRow = 0;
  prep->rowHeld = false;
}

// Converts up to the end of the band into the colour buffers.
void ConvertFullRows(CompressContext* context, SampleArray inputRows,
                     uint32_t* inputRowCounter, uint32_t inputRowsAvailable) {
  PrepStage* prep = context->prepStage;
  const uint32_t bufferRow = static_cast<uint32_t>(prep->nextBufferRow);
  const uint32_t n = std::min(BandRows(context) - bufferRow,
                              inputRowsAvailable - *inputRowCounter);
  context->colorStage->convertRows(context, inputRows + *inputRowCounter,
                                   prep->colorBuffers, bufferRow, n);
  *inputRowCounter += n;
  prep->nextBufferRow += static_cast<int32_t>(n);
  prep->rowsToGo -= n;
}

// Converts row pairs up to the end of the band into the band planes. A row
// without its partner is held for the next call, unless it is the image's
// last row, which is paired with itself.
void ConvertRowPairs(CompressContext* context, SampleArray inputRows,
                     uint32_t* inputRowCounter, uint32_t inputRowsAvailable,
                     SampleArray* outputPlanes) {
  PrepStage* prep = context->prepStage;
  const ColorStage* color = context->colorStage;
  const uint32_t bufferRow = static_cast<uint32_t>(prep->nextBufferRow);
  SampleRow* const rows = inputRows + *inputRowCounter;
  if (prep->rowHeld) {
    SampleRow pair[2] = {prep->heldRow[0], rows[0]};
    color->convertRows(context, pair, outputPlanes, bufferRow / 2, 2);
    prep->rowHeld = false;
    *inputRowCounter += 1;
    prep->rowsToGo -= 1;
    prep->nextBufferRow += 2;
    return;
  }
  const uint32_t n = std::min(BandRows(context) - bufferRow,
                              inputRowsAvailable - *inputRowCounter);
  color->convertRows(context, rows, outputPlanes, bufferRow / 2, n);
  uint32_t converted = n & ~1u;
  if (n & 1) {
    SampleRow last = rows[n - 1];
    if (prep->rowsToGo == n) {
      SampleRow pair[2] = {last, last};
      color->convertRows(context, pair, outputPlanes, (bufferRow + converted) / 2, 2);
      converted += 2;
    } else {
      std::memcpy(prep->heldRow[0], last, color->inputRowBytes);
      prep->rowHeld = true;
    }
  }
  *inputRowCounter += n;
  prep->rowsToGo -= n;
  prep->nextBufferRow += static_cast<int32_t>(converted);
}

// Hands a converted band to the band planes: repeats the last converted row
// down to the band's end when the image ends inside it, then reduces the
// colour buffers (or, with rows converted straight into the band planes,
// extends those on the right).
void FinishBand(CompressContext* context, SampleArray* outputPlanes,
                uint32_t outputGroup) {
  PrepStage* prep = context->prepStage;
  const uint32_t bandRows = BandRows(context);
  const uint32_t converted = static_cast<uint32_t>(prep->nextBufferRow);
  const uint32_t maxV = static_cast<uint32_t>(context->maxVSampling);
  if (context->colorStage->writesBandPlanes) {
    for (int32_t c = 0; c < context->componentCount; ++c) {
      const ComponentRecord& component = context->components[c];
      const uint32_t v = static_cast<uint32_t>(component.vSampling);
      ExpandBottomEdge(outputPlanes[c], component.sampleColumns, converted * v / maxV,
                       v * 8);
      ExpandRightEdge(outputPlanes[c], v * 8, component.sampleColumns,
                      component.blockColumns * 8);
    }
    return;
  }
  for (int32_t c = 0; c < context->componentCount; ++c)
    ExpandBottomEdge(prep->colorBuffers[c], context->imageWidth, converted, bandRows);
  for (uint32_t group = 0; group < 8; ++group)
    context->downsampleStage->downsample(context, prep->colorBuffers, group * maxV,
                                         outputPlanes, outputGroup + group);
}

void Preprocess(CompressContext* context, SampleArray inputRows,
                uint32_t* inputRowCounter, uint32_t inputRowsAvailable,
                SampleArray* outputPlanes, uint32_t* outputGroupCounter,
                uint32_t outputGroupsAvailable) {
  PrepStage* prep = context->prepStage;
  const bool pairs = context->colorStage->writesBandPlanes;
  while (*inputRowCounter < inputRowsAvailable &&
         *outputGroupCounter < outputGroupsAvailable) {
    if (pairs)
      ConvertRowPairs(context, inputRows, inputRowCounter, inputRowsAvailable,
                      outputPlanes);
    else
      ConvertFullRows(context, inputRows, inputRowCounter, inputRowsAvailable);

    const bool bandFull = static_cast<uint32_t>(prep->nextBufferRow) == BandRows(context);
    if (!bandFull && prep->rowsToGo > 0) continue;
    FinishBand(context, outputPlanes, *outputGroupCounter);
    prep->nextBufferRow = 0;
    *outputGroupCounter = bandFull ? *outputGroupCounter + 8 : outputGroupsAvailable;
  }
}

}  // namespace

void InitPrepStage(CompressContext* context, bool fullBuffer) {
  if (fullBuffer) RaiseError(context, ErrBadBufferMode);
  PrepStage* prep = static_cast<PrepStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(PrepStage)));
  context->prepStage = prep;
  prep->beginPass = StartPrepPass;
  if (context->downsampleStage->needsContextRows) RaiseError(context, ErrNotSupported);
  prep->preprocess = Preprocess;

  PoolAllocator* memory = context->memory;
  for (int32_t c = 0; c < context->componentCount; ++c) {
    const ComponentRecord& component = context->components[c];
    const uint32_t width = component.blockColumns *
                           static_cast<uint32_t>(context->maxHSampling) * 8 /
                           static_cast<uint32_t>(component.hSampling);
    prep->colorBuffers[c] =
        memory->takeSampleRows(context, ImagePool, width, BandRows(context));
  }
  const ColorStage* color = context->colorStage;
  if (color->writesBandPlanes)
    prep->heldRow = memory->takeSampleRows(context, ImagePool, color->inputRowBytes, 1);
  assert(prep->beginPass != nullptr && prep->preprocess != nullptr);
}

}  // namespace mjpeg
