// The front end's stripe kernels: one stripe of a caller's frame into the Y,
// Cb and Cr planes of one MCU band (4:2:0), as WriteRawPlanes takes them.
// The kernel table chooses them; they are defined in convert/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/sample_rows.h"
#include "simd/transform_kernels.h"  // MJPEG_AVX2_KERNELS: where AVX2 code is built

namespace mjpeg {

//----------------------------------------------------------------------------
// RGB and packed 4:2:2 stripes.
//
// planes[0..2]: Y (16 rows), Cb and Cr (8 rows each). rows: the stripe's row
// count g (1..16), m = g / 2 row pairs; width: the frame width w (>= 1).
// pitch: the distance between two consecutive rows of the stripe (0 makes
// every row the same one, which turns a single row into a pair of itself).
//
// RGB (bottom-up): `source` is the stripe's lowest-addressed byte; stripe
// row r starts at source + (g - 1 - r) * pitch. Each row pair (2j, 2j + 1)
// gives Y rows 2j and 2j + 1, columns 0 .. w - 1, and Cb and Cr row j,
// columns 0 .. (w + 1) / 2 - 1; with an odd w the last pixel of each row also
// stands in for the missing one to its right. With an odd g the last row is
// not read. Both variants give identical samples.
//
// Packed 4:2:2 (top-down): stripe row r starts at source + r * pitch, and
// holds w / 2 pixel pairs; with an odd w it ends in a half pair whose Y0 is
// converted and whose chroma is not. Y rows get columns 0 .. w - 1, Cb and Cr
// rows columns 0 .. w / 2 - 1. The portable variant converts the luma of all
// g rows and takes chroma row j from one row: stripe row 2j for an even g,
// 2j + 1 for an odd g. The SSE2 variant converts the m row pairs and gives
// chroma row j the rounded-up average of rows 2j and 2j + 1.
//
// Nothing outside the rows' bytes is read; nothing outside the columns above
// is written.
//
// The AVX2 variants (where AVX2 code is built) give the samples of the SSE2
// ones (RGB: of both others).
using StripeConverter = void (*)(const uint8_t* source, ptrdiff_t pitch,
                                 SampleArray* planes, int rows, int width);

void ConvertBgrx(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width);
void ConvertBgrxSse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width);
void ConvertBgr(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                int rows, int width);
void ConvertBgrSse2(const uint8_t* source, ptrdiff_t pitch,
                    SampleArray* planes, int rows, int width);
#if MJPEG_AVX2_KERNELS
void ConvertBgrxAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                     int width);
void ConvertBgrAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                    int width);
#endif
void ConvertYuyv(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width);
void ConvertYuyvSse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width);
void ConvertUyvy(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width);
void ConvertUyvySse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width);
#if MJPEG_AVX2_KERNELS
void ConvertYuyvAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                     int width);
void ConvertUyvyAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                     int width);
#endif

// Planar 4:2:0 stripes (both plane orders: the caller passes the frame's
// planes as Cb and Cr). Copies lumaRows rows of w bytes from `luma` (rows w
// apart) into Y rows 0 .., and chromaRows rows of w / 2 bytes from `cb` and
// from `cr` (rows w / 2 apart) into Cb and Cr rows 0 ...
using PlanarStripeCopier = void (*)(const uint8_t* luma, const uint8_t* cb,
                                    const uint8_t* cr, SampleArray* planes,
                                    int lumaRows, int chromaRows, int width);
void CopyPlanes(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                SampleArray* planes, int lumaRows, int chromaRows, int width);
void CopyPlanesSse2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                    SampleArray* planes, int lumaRows, int chromaRows,
                    int width);
#if MJPEG_AVX2_KERNELS
void CopyPlanesAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                    SampleArray* planes, int lumaRows, int chromaRows, int width);
#endif

}  // namespace mjpeg
