// The band converters' cases, shared by their tests and their benchmark:
// every layout and sampling by name, the planes a layout's band holds, and
// the processor classes of the vector converters (none in a portable-only
// build).
#pragma once

#include <array>
#include <cstddef>

#include "convert/band_converter.h"
#include "simd/cpu_features.h"

namespace mjpeg_test {

struct BandLayout {
  const char* name;
  mjpeg::PixelLayout layout;
  bool rgb;
};

inline constexpr BandLayout BandLayouts[] = {
    {"Bgrx", mjpeg::PixelLayout::Bgrx, true},   {"Rgbx", mjpeg::PixelLayout::Rgbx, true},
    {"Bgra", mjpeg::PixelLayout::Bgra, true},   {"Rgba", mjpeg::PixelLayout::Rgba, true},
    {"Bgr24", mjpeg::PixelLayout::Bgr24, true}, {"Rgb24", mjpeg::PixelLayout::Rgb24, true},
    {"Yuyv", mjpeg::PixelLayout::Yuyv, false},  {"Uyvy", mjpeg::PixelLayout::Uyvy, false},
    {"Nv12", mjpeg::PixelLayout::Nv12, false},  {"Nv21", mjpeg::PixelLayout::Nv21, false},
    {"I420", mjpeg::PixelLayout::I420, false},  {"I422", mjpeg::PixelLayout::I422, false},
    {"I444", mjpeg::PixelLayout::I444, false},  {"Gray", mjpeg::PixelLayout::Gray, false},
};

struct BandSampling {
  const char* name;
  mjpeg::OutputSampling sampling;
  int bandRows;  // rows of a band: 16 for 4:2:0, else 8
  int shiftX;    // log2 of the chroma footprint's width (0 for grey: no chroma)
  int shiftY;    // and height
  bool chroma;
};

inline constexpr BandSampling BandSamplings[] = {
    {"420", mjpeg::OutputSampling::S420, 16, 1, 1, true},
    {"422", mjpeg::OutputSampling::S422, 8, 1, 0, true},
    {"444", mjpeg::OutputSampling::S444, 8, 0, 0, true},
    {"Gray", mjpeg::OutputSampling::Gray, 8, 0, 0, false},
};

// The planes of `rows` rows of `width` pixels of a layout: how many, and
// each one's rows and bytes a row (chroma rounded up at odd sizes).
struct PlaneShape {
  int rows;
  size_t rowBytes;
};

struct PlaneShapes {
  int count;
  PlaneShape plane[3];
};

inline PlaneShapes PlaneShapesOf(mjpeg::PixelLayout layout, int width, int rows) {
  using mjpeg::PixelLayout;
  const size_t w = static_cast<size_t>(width);
  const size_t half = (w + 1) / 2;
  const int halfRows = (rows + 1) / 2;
  switch (layout) {
    case PixelLayout::Bgrx:
    case PixelLayout::Rgbx:
    case PixelLayout::Bgra:
    case PixelLayout::Rgba: return {1, {{rows, 4 * w}}};
    case PixelLayout::Bgr24:
    case PixelLayout::Rgb24: return {1, {{rows, 3 * w}}};
    case PixelLayout::Yuyv:
    case PixelLayout::Uyvy: return {1, {{rows, 4 * half}}};
    case PixelLayout::Nv12:
    case PixelLayout::Nv21: return {2, {{rows, w}, {halfRows, 2 * half}}};
    case PixelLayout::I420: return {3, {{rows, w}, {halfRows, half}, {halfRows, half}}};
    case PixelLayout::I422: return {3, {{rows, w}, {rows, half}, {rows, half}}};
    case PixelLayout::I444: return {3, {{rows, w}, {rows, w}, {rows, w}}};
    case PixelLayout::Gray: return {1, {{rows, w}}};
  }
  return {0, {}};
}

// The processor classes whose vector converters the tests compare with the
// portable ones (the features SelectBandConverter is given).
struct VectorClass {
  const char* name;
  mjpeg::CpuFeatures features;
};

inline constexpr std::array<VectorClass, 2 * MJPEG_VECTOR_KERNELS> VectorClasses = {{
#if MJPEG_VECTOR_KERNELS
    {"sse2", mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2},
    {"avx2", mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2 | mjpeg::CpuAvx2},
#endif
}};

}  // namespace mjpeg_test
