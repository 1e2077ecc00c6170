// The downsampler of the pixel-row input path: edge expansion, the portable
// reduction routines, the choice of a routine per component and of the
// halving kernels.
#include "codec/scanline_downsample_stage.h"

#include <cassert>
#include <cstring>

#include "simd/mmx_state.h"

namespace mjpeg {

namespace {

// Reduces full-resolution rows to each component's own sampling, one row group per call.
// InitDownsampleStage picks a routine per component and takes the halving kernels from the
// context's kernel table; DownsampleAll then runs those routines. Each routine repeats the image's
// last column out to whole 8-sample blocks, and all but DownsampleCopy do so in the input rows,
// which must be writable and wide enough. No state is carried from one call to the next, so the
// pass start has nothing to do.
void DoNothing(CompressContext*) {}

uint32_t OutputColumns(const ComponentRecord* component) {
  return component->blockColumns * 8;
}

// The input offset is in rows but the output offset is in groups, since components differ in rows
// per group. With maxVSampling 2, group 3 arrives as inputRow 6; a component with vSampling 2
// writes rows 6 and 7, one with vSampling 1 writes row 3.
void DownsampleAll(CompressContext* context, SampleArray* inputPlanes,
                   uint32_t inputRow, SampleArray* outputPlanes,
                   uint32_t outputGroup) {
  const DownsampleStage* stage = context->downsampleStage;
  for (int32_t c = 0; c < context->componentCount; ++c) {
    const ComponentRecord* component = &context->components[c];
    stage->componentMethods[c](
        context, component, inputPlanes[c] + inputRow,
        outputPlanes[c] + outputGroup * static_cast<uint32_t>(component->vSampling));
  }
}

}  // namespace

//----------------------------------------------------------------------------
// Edge expansion

void ExpandRightEdge(SampleArray rows, uint32_t rowCount, uint32_t width,
                     uint32_t targetWidth) {
  // Past this return, width must be at least 1, because the fill value is read from column width -
  // 1.
  if (width >= targetWidth) return;
  for (uint32_t r = 0; r < rowCount; ++r)
    std::memset(rows[r] + width, rows[r][width - 1], targetWidth - width);
}

void ExpandBottomEdge(SampleArray plane, uint32_t columns, uint32_t firstRow,
                      uint32_t endRow) {
  // Past this return, firstRow must be at least 1, so that there is a row to repeat. Source and
  // destination are the same plane one row apart: the copy has to run in ascending order, each row
  // written serving as the source of the next.
  if (firstRow >= endRow) return;
  CopySampleRows(plane, static_cast<int>(firstRow) - 1, plane, static_cast<int>(firstRow),
                 static_cast<int>(endRow - firstRow), columns);
}

//----------------------------------------------------------------------------
// Portable halving rows (8 outputs per step)

void HalveRowH2V1(const uint8_t* input, uint8_t* output, uint32_t stepCount) {
  const uint32_t count = stepCount * HalveOutputsPerStep;
  // The bias alternates 0, 1 along the row so that halves do not all round the same way: the pair
  // 10, 11 gives 10 in an even column and 11 in an odd one.
  for (uint32_t x = 0; x < count; ++x)
    output[x] = static_cast<uint8_t>((input[2 * x] + input[2 * x + 1] + (x & 1)) >> 1);
}

void HalveRowH2V2(const uint8_t* top, const uint8_t* bottom, uint8_t* output,
                  uint32_t stepCount) {
  const uint32_t count = stepCount * HalveOutputsPerStep;
  for (uint32_t x = 0; x < count; ++x) {
    const int sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
    // The bias alternates 1, 2: a sum of 42 gives 43 >> 2 = 10 in an even column and 44 >> 2 = 11
    // in an odd one. The largest sum, 1020, still yields 255.
    output[x] = static_cast<uint8_t>((sum + 1 + (x & 1)) >> 2);
  }
}

//----------------------------------------------------------------------------
// Downsampling routines

void DownsampleCopy(CompressContext* context, const ComponentRecord* component,
                    SampleArray inputRows, SampleArray outputRows) {
  // This routine is chosen only when vSampling equals maxVSampling, so the count fits input and
  // output alike.
  const uint32_t rows = static_cast<uint32_t>(context->maxVSampling);
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(outputRows[r], inputRows[r], context->imageWidth);
  ExpandRightEdge(outputRows, rows, context->imageWidth, OutputColumns(component));
}

void DownsampleH2V1(CompressContext* context, const ComponentRecord* component,
                    SampleArray inputRows, SampleArray outputRows) {
  const DownsampleStage* stage = context->downsampleStage;
  const uint32_t rows = static_cast<uint32_t>(context->maxVSampling);
  // The padding must precede the kernels, which read two input samples per output. With imageWidth
  // 13 and one block column, columns 13 to 15 take the value of column 12.
  ExpandRightEdge(inputRows, rows, context->imageWidth, 2 * OutputColumns(component));
  for (uint32_t r = 0; r < rows; ++r)
    stage->halveH2V1(inputRows[r], outputRows[r], component->blockColumns);
  // MMX registers share state with the x87 floating-point registers, so the state is cleared once
  // after the last row, before other code may use floating point.
  stage->emptyMmxState();
}

void DownsampleH2V2(CompressContext* context, const ComponentRecord* component,
                    SampleArray inputRows, SampleArray outputRows) {
  const DownsampleStage* stage = context->downsampleStage;
  ExpandRightEdge(inputRows, static_cast<uint32_t>(context->maxVSampling),
                  context->imageWidth, 2 * OutputColumns(component));
  // Here maxVSampling is twice vSampling, so the row pairs use up exactly the input rows padded
  // above.
  const uint32_t rows = static_cast<uint32_t>(component->vSampling);
  for (uint32_t r = 0; r < rows; ++r)
    stage->halveH2V2(inputRows[2 * r], inputRows[2 * r + 1], outputRows[r],
                     component->blockColumns);
  stage->emptyMmxState();
}

// Averages each block of hr by vr input samples. Adding n / 2 before the division rounds to
// nearest, halves upward: with hr 4 and vr 1, samples 10, 10, 11, 11 sum to 42 and give 44 / 4 =
// 11.
void DownsampleInteger(CompressContext* context,
                       const ComponentRecord* component, SampleArray inputRows,
                       SampleArray outputRows) {
  const uint32_t hr = static_cast<uint32_t>(context->maxHSampling / component->hSampling);
  const uint32_t vr = static_cast<uint32_t>(context->maxVSampling / component->vSampling);
  const uint32_t n = hr * vr;
  const uint32_t columns = OutputColumns(component);
  ExpandRightEdge(inputRows, static_cast<uint32_t>(context->maxVSampling),
                  context->imageWidth, columns * hr);
  const uint32_t rows = static_cast<uint32_t>(component->vSampling);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      uint32_t sum = 0;
      for (uint32_t v = 0; v < vr; ++v) {
        const uint8_t* in = inputRows[y * vr + v] + x * hr;
        for (uint32_t h = 0; h < hr; ++h) sum += in[h];
      }
      outputRows[y][x] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
}

//----------------------------------------------------------------------------
// Choice

DownsampleRoutine SelectDownsampleRoutine(int32_t hSampling, int32_t vSampling,
                                          int32_t maxHSampling,
                                          int32_t maxVSampling) {
  // The order matters: the integer test at the end would also accept the equal and halving ratios,
  // but its routine rounds halves upward in every column, so the samples would differ. Both
  // sampling factors must be nonzero for the remainders. A factor of 2 under a maximum of 3
  // matches nothing and gives null.
  if (hSampling == maxHSampling && vSampling == maxVSampling) return DownsampleCopy;
  if (2 * hSampling == maxHSampling && vSampling == maxVSampling) return DownsampleH2V1;
  if (2 * hSampling == maxHSampling && 2 * vSampling == maxVSampling)
    return DownsampleH2V2;
  if (maxHSampling % hSampling == 0 && maxVSampling % vSampling == 0)
    return DownsampleInteger;
  return nullptr;
}

//----------------------------------------------------------------------------
// Wiring

void InitDownsampleStage(CompressContext* context) {
  // Must run before InitPrepStage, which reads needsContextRows from this stage.
  DownsampleStage* stage = static_cast<DownsampleStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(DownsampleStage)));
  context->downsampleStage = stage;
  stage->beginPass = DoNothing;
  stage->downsample = DownsampleAll;
  stage->needsContextRows = false;
  if (context->cosited) RaiseError(context, ErrCositedNotSupported);

  for (int32_t c = 0; c < context->componentCount; ++c) {
    const ComponentRecord& component = context->components[c];
    stage->componentMethods[c] =
        SelectDownsampleRoutine(component.hSampling, component.vSampling,
                                context->maxHSampling, context->maxVSampling);
    if (stage->componentMethods[c] == nullptr)
      RaiseError(context, ErrSamplingNotSupported);
  }

  stage->halveH2V1 = context->kernels.halveH2V1;
  stage->halveH2V2 = context->kernels.halveH2V2;
  stage->emptyMmxState = context->kernels.halvingEmptyMmxState;
  assert(stage->halveH2V1 != nullptr && stage->halveH2V2 != nullptr);
}

}  // namespace mjpeg
