// The downsampler of the pixel-row input path: per-component routines that
// reduce full-resolution rows to each component's sampling, and the edge
// expansion that pads rows and planes.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"
#include "simd/scanline_kernels.h"

namespace mjpeg {

// Makes the component's vSampling output rows (blockColumns * 8 samples)
// from maxVSampling full-resolution input rows, extending the input rows on
// the right from imageWidth to the width the routine reads.
using DownsampleRoutine = void (*)(CompressContext* context,
                                   const ComponentRecord* component,
                                   SampleArray inputRows,
                                   SampleArray outputRows);

struct DownsampleStage {
  void (*beginPass)(CompressContext* context);
  // For every component c, its routine on the input rows from inputRow of
  // inputPlanes[c] and the output rows from outputGroup * vSampling.
  void (*downsample)(CompressContext* context, SampleArray* inputPlanes,
                     uint32_t inputRow, SampleArray* outputPlanes,
                     uint32_t outputGroup);
  bool needsContextRows;  // always false
  DownsampleRoutine componentMethods[MaxComponents];
  // The row kernels of the two halving routines, of the kernel table.
  HalveRowH2V1Routine halveH2V1;
  HalveRowH2V2Routine halveH2V2;
  MmxStateRoutine emptyMmxState;  // after the halving kernels
};

void InitDownsampleStage(CompressContext* context);

void DownsampleCopy(CompressContext* context, const ComponentRecord* component,
                    SampleArray inputRows, SampleArray outputRows);
void DownsampleH2V1(CompressContext* context, const ComponentRecord* component,
                    SampleArray inputRows, SampleArray outputRows);
void DownsampleH2V2(CompressContext* context, const ComponentRecord* component,
                    SampleArray inputRows, SampleArray outputRows);
void DownsampleInteger(CompressContext* context,
                       const ComponentRecord* component, SampleArray inputRows,
                       SampleArray outputRows);

// The routine for one component's sampling below the maxima, or null when
// the ratio is not an integer.
DownsampleRoutine SelectDownsampleRoutine(int32_t hSampling, int32_t vSampling,
                                          int32_t maxHSampling,
                                          int32_t maxVSampling);

// Fills columns width .. targetWidth - 1 of each row with its sample at
// column width - 1.
void ExpandRightEdge(SampleArray rows, uint32_t rowCount, uint32_t width,
                     uint32_t targetWidth);
// Copies row firstRow - 1 into every row from firstRow to endRow - 1
// (columns samples each).
void ExpandBottomEdge(SampleArray plane, uint32_t columns, uint32_t firstRow,
                      uint32_t endRow);

}  // namespace mjpeg
