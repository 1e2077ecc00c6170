// The pixel-format converters' own helpers: the portable and SSE2 RGB and
// the SSE2 packed 4:2:2 arithmetic that the vector variants finish their
// rows with, and the row copiers of the planar layouts. The converters
// themselves are declared in codec/stripe_kernels.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/sample_rows.h"
#include "codec/stripe_kernels.h"

namespace mjpeg {

// The portable RGB arithmetic on one row pair from column `firstColumn` (even)
// up to `width`: pixels of bytesPerPixel (4 or 3) bytes B, G, R[, X]. The
// SSE2 variants finish their rows with it.
void ConvertRgbColumns(const uint8_t* top, const uint8_t* bottom,
                       int bytesPerPixel, int firstColumn, int width,
                       uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb,
                       uint8_t* cr);
// The SSE2 steps of the same row pair from column `firstColumn` (even), the
// portable arithmetic on the columns they leave: the AVX2 variants finish
// their rows with it.
void ConvertRgbColumnsSse2(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel,
                           int firstColumn, int width, uint8_t* lumaTop, uint8_t* lumaBottom,
                           uint8_t* cb, uint8_t* cr);

// The SSE2 steps of one packed 4:2:2 row pair from pixel pair `firstPair`
// on, the portable arithmetic on the pairs they leave and the half pair of
// an odd width: luma of both rows, chroma the rounded-up average of the two.
// lumaOffset (0: YUYV, 1: UYVY) is the position of Y0 in a pair. The AVX2
// variants finish their rows with it.
void ConvertPackedPairsSse2(const uint8_t* top, const uint8_t* bottom, int lumaOffset,
                            int firstPair, int width, uint8_t* lumaTop, uint8_t* lumaBottom,
                            uint8_t* cb, uint8_t* cr);

//----------------------------------------------------------------------------
// Plane rows.

// Copies rowCount rows of bytesPerRow bytes from source (rows sourcePitch
// apart) into destinationRows[0 .. rowCount).
using PlaneRowCopier = void (*)(SampleArray destinationRows,
                                const uint8_t* source, ptrdiff_t sourcePitch,
                                size_t bytesPerRow, int rowCount);
void CopyPlaneRows(SampleArray destinationRows, const uint8_t* source,
                   ptrdiff_t sourcePitch, size_t bytesPerRow, int rowCount);
void CopyPlaneRowsSse2(SampleArray destinationRows, const uint8_t* source,
                       ptrdiff_t sourcePitch, size_t bytesPerRow,
                       int rowCount);
#if MJPEG_AVX2_KERNELS
void CopyPlaneRowsAvx2(SampleArray destinationRows, const uint8_t* source,
                       ptrdiff_t sourcePitch, size_t bytesPerRow, int rowCount);
#endif

// The body of every CopyPlanes variant, with its row copier.
void CopyStripePlanes(PlaneRowCopier copyRows, const uint8_t* luma,
                      const uint8_t* cb, const uint8_t* cr,
                      SampleArray* planes, int lumaRows, int chromaRows,
                      int width);

}  // namespace mjpeg
