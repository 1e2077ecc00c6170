// The module's names of layouts, samplings, ranges and matrices, and the
// planes a frame of each layout has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mjpegx.h"

namespace mjpeg_python {

// A layout as the module names it (ffmpeg's pixel-format names).
struct LayoutName {
  const char* name;
  uint32_t code;  // MJPEG_LAYOUT_
};

extern const LayoutName kLayoutNames[15];

// The code of a name, or 0 when there is none.
uint32_t LayoutCode(const std::string& name);
const char* LayoutNameOf(uint32_t code);

// The same for the other settings; None in Python is code 0 (the library's
// default) and has no name here.
uint32_t SamplingCode(const std::string& name);
uint32_t RangeCode(const std::string& name);
uint32_t MatrixCode(const std::string& name);
const char* SamplingNameOf(uint32_t code);
const char* RangeNameOf(uint32_t code);
const char* MatrixNameOf(uint32_t code);

// The settings the library applies for code 0 (MJPEG_SAMPLING_DEFAULT,
// MJPEG_RANGE_DEFAULT, MJPEG_MATRIX_DEFAULT) with this layout.
uint32_t ResolvedSampling(uint32_t layout, uint32_t sampling);
uint32_t ResolvedRange(uint32_t layout, uint32_t range);
uint32_t ResolvedMatrix(uint32_t matrix);

// One plane of a frame: its rows, the bytes of a row, and the bytes of one
// element of a row (the last axis of a 3-D array: 4 for BGRX, 3 for RGB24,
// 2 for a YUYV pixel's luma and chroma byte or an NV12 chroma pair, else 1).
struct PlaneShape {
  const char* label;  // "frame", "plane 0 (Y)", ...
  uint32_t rows;
  size_t rowBytes;
  size_t elementBytes;
};

struct FrameShape {
  int planeCount;
  PlaneShape planes[3];
};

// The planes of a width x height frame of the layout (a valid code).
FrameShape FrameShapeOf(uint32_t layout, uint32_t width, uint32_t height);

}  // namespace mjpeg_python
