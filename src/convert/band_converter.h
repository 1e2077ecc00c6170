// The band converters of the extended interface: the rows of one MCU band of
// a caller's frame, in any input layout, into the planes of the JPEG image's
// components at the output sampling, as full-range BT.601 YCbCr (what JFIF
// defines). Every variant of a converter gives exactly the samples of the
// portable one, so the output does not depend on the processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/sample_rows.h"
#include "simd/cpu_features.h"

namespace mjpeg {

enum class PixelLayout : uint8_t {
  Bgrx, Rgbx, Bgra, Rgba, Bgr24, Rgb24,  // RGB, one plane
  Yuyv, Uyvy,                            // packed 4:2:2, one plane
  Nv12, Nv21,                            // Y plane, interleaved 4:2:0 chroma
  I420, I422, I444,                      // Y, U, V planes
  Gray,                                  // Y plane
};

enum class OutputSampling : uint8_t { S420, S422, S444, Gray };
enum class InputRange : uint8_t { Limited, Full };
enum class InputMatrix : uint8_t { Bt601, Bt709 };

// The rows of one band of the source. plane[p] points at the band's first
// row of plane p, stride[p] is the distance to its next row (negative for
// bottom-up rows). For 4:2:0 sources the chroma planes point at chroma row
// firstRow / 2. Planar sources are always Y, U, V (a Y, V, U frame is passed
// with its planes swapped); NV12 and NV21 use planes 0 and 1; packed and
// grey layouts plane 0.
struct BandSource {
  const uint8_t* plane[3];
  ptrdiff_t stride[3];
};

// The per-encoder constants of the input's colour conversion: RGB to YCbCr,
// or YUV of a range and matrix to full-range BT.601.
struct ColorTransform {
  int32_t lumaOffset;  // YUV: subtracted from Y before scaling
  int32_t yy, yu, yv;  // Y' = (yy (Y - lumaOffset) + yu (U - 128) + yv (V - 128) + 2^13) >> 14
  int32_t uu, uv;      // U' = (uu (U - 128) + uv (V - 128) + 2^13) >> 14 + 128
  int32_t vu, vv;      // V' = (vu (U - 128) + vv (V - 128) + 2^13) >> 14 + 128
};

ColorTransform MakeColorTransform(PixelLayout layout, InputRange range, InputMatrix matrix);

// Converts the `rows` (1 .. band height) top rows of a band of `width`
// (1 .. 65500) pixels. Fills, from column 0:
//   Y (planes[0]):  rows rows of width samples;
//   S420 chroma:    (rows + 1) / 2 rows of (width + 1) / 2 samples;
//   S422 chroma:    rows rows of (width + 1) / 2 samples;
//   S444 chroma:    rows rows of width samples;
//   Gray:           Y only (planes[1] and planes[2] are not touched).
// Reads nothing outside the source rows' bytes; writes nothing outside the
// samples above.
using BandConverter = void (*)(const BandSource& source, int rows, int width,
                               const ColorTransform& transform, SampleArray* planes);

// The fastest converter of this processor for a layout and sampling.
BandConverter SelectBandConverter(CpuFeatures features, PixelLayout layout,
                                  OutputSampling sampling);

}  // namespace mjpeg
