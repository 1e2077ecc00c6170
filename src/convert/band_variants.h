// The band converters of every processor class, one per layout and sampling:
// the portable ones (band_convert.cpp, every pair), the SSE2 and AVX2 ones
// (band_convert_sse2.cpp, band_convert_avx2.cpp, the pairs that the table in
// band_convert.cpp names). A vector converter gives exactly the portable
// converter's samples.
#pragma once

#include <cstdint>
#include <type_traits>

#include "convert/band_converter.h"
#include "simd/transform_kernels.h"  // MJPEG_AVX2_KERNELS: where AVX2 code is built

namespace mjpeg {

// Each is defined for the pairs its file instantiates; another pair fails to
// link, and a signature that drifts from BandConverter fails to compile.
template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertBand(const BandSource& source, int rows, int width, const ColorTransform& transform,
                 SampleArray* planes);
template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertBandSse2(const BandSource& source, int rows, int width, const ColorTransform& transform,
                     SampleArray* planes);
template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertBandAvx2(const BandSource& source, int rows, int width, const ColorTransform& transform,
                     SampleArray* planes);

static_assert(
    std::is_same_v<decltype(&ConvertBand<PixelLayout::Bgrx, OutputSampling::S420>), BandConverter>);
static_assert(std::is_same_v<decltype(&ConvertBandSse2<PixelLayout::Bgrx, OutputSampling::S420>),
                             BandConverter>);
static_assert(std::is_same_v<decltype(&ConvertBandAvx2<PixelLayout::Bgrx, OutputSampling::S420>),
                             BandConverter>);

// RGB to full-range BT.601 YCbCr: the weights of R, G and B times 2^15
// (0.299, 0.587, 0.114; -0.168736, -0.331264, 0.5; 0.5, -0.418688,
// -0.081312), each row rounded so that it sums to exactly 2^15 (luma: white
// gives 255) or 0 (chroma: grey gives 128).
struct RgbWeights {
  int32_t r, g, b;
};
constexpr RgbWeights kRgbToY{9798, 19235, 3735};
constexpr RgbWeights kRgbToCb{-5529, -10855, 16384};
constexpr RgbWeights kRgbToCr{16384, -13720, -2664};
static_assert(kRgbToY.r + kRgbToY.g + kRgbToY.b == 1 << 15);
static_assert(kRgbToCb.r + kRgbToCb.g + kRgbToCb.b == 0);
static_assert(kRgbToCr.r + kRgbToCr.g + kRgbToCr.b == 0);

// Y = (weighted sum + 2^14) >> 15 for each pixel. Cb and Cr come from the
// channel sums over a footprint of 2^log2Count pixels: (weighted sums +
// bias) >> shift, the bias holding the offset 128 and the rounding half.
constexpr int kRgbLumaShift = 15;
constexpr int32_t kRgbLumaBias = 1 << 14;
constexpr int RgbChromaShift(int log2Count) { return 15 + log2Count; }
constexpr int32_t RgbChromaBias(int log2Count) {
  return (128 << RgbChromaShift(log2Count)) + (1 << (RgbChromaShift(log2Count) - 1));
}

// The YUV transform's fixed point: 2^14 is 1, rounded to nearest.
constexpr int kYuvShift = 14;
constexpr int32_t kYuvBias = 1 << 13;

// Whether the vector converters take the transform: every factor of 16
// bits and a luma offset of 0..255 (every transform MakeColorTransform
// makes). They leave any other transform to the portable converter.
// (Defined with the portable code, so that no vector file emits a shared
// inline copy.)
bool VectorTransform(const ColorTransform& transform);

}  // namespace mjpeg
