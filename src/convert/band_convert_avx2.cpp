// AVX2 band converters: RGB of every order, 32 and 24 bits, to each
// sampling, 32 pixels a step, with the arithmetic of the SSE2 converters
// (band_convert_sse2.cpp): exactly the portable converter's samples. Built
// only where transform_kernels.h says so (MJPEG_AVX2_KERNELS).
#include "convert/band_variants.h"

#if MJPEG_AVX2_KERNELS

#include <immintrin.h>

#include <cstring>

#include "simd/always_inline.h"

namespace mjpeg {
namespace {

//----------------------------------------------------------------------------
// Helpers (file-local: no inline copy of them is shared with other code)

MJPEG_ALWAYS_INLINE __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 16 bytes at low in the low lane, at high in the high lane.
MJPEG_ALWAYS_INLINE __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(low)), Load16(high), 1);
}

MJPEG_ALWAYS_INLINE void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

MJPEG_ALWAYS_INLINE void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

MJPEG_ALWAYS_INLINE __m256i Pair16(int32_t low, int32_t high) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                                (static_cast<uint32_t>(low) & 0xFFFF)));
}

inline const uint8_t* SourceRow(const BandSource& source, int plane, int row) {
  return source.plane[plane] + row * source.stride[plane];
}

//----------------------------------------------------------------------------
// RGB

// As in the SSE2 converters: one pixel a 32-bit lane, rg holding (R, G) and
// bc (B, 256), whose multiply-adds with the weights below give the portable
// converter's sums and biases. Vector k holds four pixel groups of four
// (group g: pixels 4g .. 4g + 3): vector 0 groups 0 | 2, vector 1 groups 1 |
// 3, vector 2 groups 4 | 6, vector 3 groups 5 | 7, low lane | high lane. So
// each lane's pixel pairs are neighbours, and the in-lane packs give whole
// groups in an order that one permutation puts right.
struct RgbOperands {
  __m256i rg[4];
  __m256i bc[4];
};

constexpr int32_t kBiasLane = 256;
constexpr int32_t kLumaBiasWeight = 64;
constexpr int32_t kChromaBiasWeight = 16448;
static_assert(kBiasLane * kLumaBiasWeight == kRgbLumaBias);
static_assert(kBiasLane * kChromaBiasWeight == RgbChromaBias(0));
static_assert(2 * kBiasLane * kChromaBiasWeight == RgbChromaBias(1));
static_assert(4 * kBiasLane * kChromaBiasWeight == RgbChromaBias(2));

struct RgbWeightVectors {
  __m256i yRg, yBc, cbRg, cbBc, crRg, crBc;
};

MJPEG_ALWAYS_INLINE RgbWeightVectors MakeRgbWeightVectors() {
  return {Pair16(kRgbToY.r, kRgbToY.g),   Pair16(kRgbToY.b, kLumaBiasWeight),
          Pair16(kRgbToCb.r, kRgbToCb.g), Pair16(kRgbToCb.b, kChromaBiasWeight),
          Pair16(kRgbToCr.r, kRgbToCr.g), Pair16(kRgbToCr.b, kChromaBiasWeight)};
}

// The byte shuffles that take four pixels of kBytes bytes at the start of a
// lane to (R, 0, G, 0) and (B, 0, 0, 0) in each 32-bit lane.
template <int kBytes, bool kRedFirst>
struct RgbShuffles {
  __m256i rg, b;
};

template <int kBytes, bool kRedFirst>
MJPEG_ALWAYS_INLINE RgbShuffles<kBytes, kRedFirst> MakeRgbShuffles() {
  alignas(32) int8_t rg[32];
  alignas(32) int8_t b[32];
  for (int lane = 0; lane < 2; ++lane) {
    for (int j = 0; j < 4; ++j) {
      const int at = 16 * lane + 4 * j;
      const int red = j * kBytes + (kRedFirst ? 0 : 2);
      const int blue = j * kBytes + (kRedFirst ? 2 : 0);
      rg[at] = static_cast<int8_t>(red);
      rg[at + 1] = -1;
      rg[at + 2] = static_cast<int8_t>(j * kBytes + 1);
      rg[at + 3] = -1;
      b[at] = static_cast<int8_t>(blue);
      b[at + 1] = b[at + 2] = b[at + 3] = -1;
    }
  }
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(rg)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(b))};
}

// The bytes a step reads from its first pixel: the last group's 16-byte
// load (4 bytes past the 32 pixels of 24 bits).
template <int kBytes>
constexpr int StepReadBytes() {
  return 28 * kBytes + 16;
}

template <int kBytes, bool kRedFirst>
MJPEG_ALWAYS_INLINE RgbOperands LoadRgb(const uint8_t* p,
                                        const RgbShuffles<kBytes, kRedFirst>& shuffles) {
  const uint8_t* group[8];
  for (int g = 0; g < 8; ++g) group[g] = p + 4 * g * kBytes;
  const __m256i pixels[4] = {LoadLanes(group[0], group[2]), LoadLanes(group[1], group[3]),
                             LoadLanes(group[4], group[6]), LoadLanes(group[5], group[7])};
  const __m256i bias = _mm256_set1_epi32(kBiasLane << 16);
  RgbOperands o;
  for (int k = 0; k < 4; ++k) {
    o.rg[k] = _mm256_shuffle_epi8(pixels[k], shuffles.rg);
    o.bc[k] = _mm256_or_si256(_mm256_shuffle_epi8(pixels[k], shuffles.b), bias);
  }
  return o;
}

template <int kShift>
MJPEG_ALWAYS_INLINE __m256i Weigh(__m256i rg, __m256i bc, __m256i rgWeights, __m256i bcWeights) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(rg, rgWeights), _mm256_madd_epi16(bc, bcWeights)), kShift);
}

// One value per pixel of the four vectors (32-bit lanes, 0..255 after
// saturation) as the 32 bytes of pixels 0 .. 31: the packs leave groups
// 0 1 4 5 | 2 3 6 7 as 64-bit units 0 2 | 1 3.
MJPEG_ALWAYS_INLINE __m256i PackPixels(__m256i v0, __m256i v1, __m256i v2, __m256i v3) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3));
  return _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
}

// The 16-bit sums of neighbouring pixels (lanes 0+1, 2+3) within each lane.
MJPEG_ALWAYS_INLINE __m256i AddNeighbours(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

MJPEG_ALWAYS_INLINE void StoreLuma(const RgbOperands& o, const RgbWeightVectors& w, uint8_t* y) {
  Store32(y, PackPixels(Weigh<15>(o.rg[0], o.bc[0], w.yRg, w.yBc),
                        Weigh<15>(o.rg[1], o.bc[1], w.yRg, w.yBc),
                        Weigh<15>(o.rg[2], o.bc[2], w.yRg, w.yBc),
                        Weigh<15>(o.rg[3], o.bc[3], w.yRg, w.yBc)));
}

// Chroma of the 16 pixel-pair footprints of operands summed over the
// footprints' rows. Pairs 0-3 | 4-7 come from vectors 0, 1 and 8-11 | 12-15
// from vectors 2, 3; after the packs the 32-bit units hold Cb 0-3, Cb 8-11,
// Cr 0-3, Cr 8-11 | Cb 4-7, Cb 12-15, Cr 4-7, Cr 12-15.
template <int kShift>
MJPEG_ALWAYS_INLINE void StorePairChroma(const RgbOperands& o, const RgbWeightVectors& w,
                                         uint8_t* cb, uint8_t* cr) {
  const __m256i rg0 = AddNeighbours(o.rg[0], o.rg[1]), rg1 = AddNeighbours(o.rg[2], o.rg[3]);
  const __m256i bc0 = AddNeighbours(o.bc[0], o.bc[1]), bc1 = AddNeighbours(o.bc[2], o.bc[3]);
  const __m256i cbWords = _mm256_packs_epi32(Weigh<kShift>(rg0, bc0, w.cbRg, w.cbBc),
                                             Weigh<kShift>(rg1, bc1, w.cbRg, w.cbBc));
  const __m256i crWords = _mm256_packs_epi32(Weigh<kShift>(rg0, bc0, w.crRg, w.crBc),
                                             Weigh<kShift>(rg1, bc1, w.crRg, w.crBc));
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(cbWords, crWords),
                                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  Store16(cb, _mm256_castsi256_si128(bytes));
  Store16(cr, _mm256_extracti128_si256(bytes, 1));
}

template <int kBytes, bool kRedFirst, OutputSampling kSampling>
MJPEG_ALWAYS_INLINE void RgbStep(const uint8_t* p, const RgbShuffles<kBytes, kRedFirst>& shuffles,
                                 const RgbWeightVectors& w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const RgbOperands o = LoadRgb<kBytes, kRedFirst>(p, shuffles);
  StoreLuma(o, w, y);
  if constexpr (kSampling == OutputSampling::S444) {
    Store32(cb, PackPixels(Weigh<15>(o.rg[0], o.bc[0], w.cbRg, w.cbBc),
                           Weigh<15>(o.rg[1], o.bc[1], w.cbRg, w.cbBc),
                           Weigh<15>(o.rg[2], o.bc[2], w.cbRg, w.cbBc),
                           Weigh<15>(o.rg[3], o.bc[3], w.cbRg, w.cbBc)));
    Store32(cr, PackPixels(Weigh<15>(o.rg[0], o.bc[0], w.crRg, w.crBc),
                           Weigh<15>(o.rg[1], o.bc[1], w.crRg, w.crBc),
                           Weigh<15>(o.rg[2], o.bc[2], w.crRg, w.crBc),
                           Weigh<15>(o.rg[3], o.bc[3], w.crRg, w.crBc)));
  } else if constexpr (kSampling == OutputSampling::S422) {
    StorePairChroma<16>(o, w, cb, cr);
  }
}

template <int kBytes, bool kRedFirst>
MJPEG_ALWAYS_INLINE void RgbStep420(const uint8_t* top, const uint8_t* bottom,
                                    const RgbShuffles<kBytes, kRedFirst>& shuffles,
                                    const RgbWeightVectors& w, uint8_t* yTop, uint8_t* yBottom,
                                    uint8_t* cb, uint8_t* cr) {
  const RgbOperands t = LoadRgb<kBytes, kRedFirst>(top, shuffles);
  const RgbOperands b = LoadRgb<kBytes, kRedFirst>(bottom, shuffles);
  StoreLuma(t, w, yTop);
  if (yBottom != nullptr) StoreLuma(b, w, yBottom);
  RgbOperands sum;
  for (int k = 0; k < 4; ++k) {
    sum.rg[k] = _mm256_add_epi16(t.rg[k], b.rg[k]);
    sum.bc[k] = _mm256_add_epi16(t.bc[k], b.bc[k]);
  }
  StorePairChroma<17>(sum, w, cb, cr);
}

// A padded copy of up to 32 pixels: the last one repeated to 32, then zeros
// up to the step's read.
template <int kBytes>
struct PaddedPixels {
  alignas(32) uint8_t bytes[StepReadBytes<kBytes>()];

  PaddedPixels(const uint8_t* p, int count) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, p, static_cast<size_t>(count) * kBytes);
    for (int k = count; k < 32; ++k)
      std::memcpy(bytes + k * kBytes, p + (count - 1) * kBytes, kBytes);
  }
};

struct StepOutput {
  alignas(32) uint8_t y[32];
  alignas(32) uint8_t yBottom[32];
  alignas(32) uint8_t cb[32];
  alignas(32) uint8_t cr[32];
};

// Whole steps while their reads stay inside the row; then steps on padded
// copies of the remaining pixels (up to 32 each).
template <int kBytes>
inline bool WholeStep(int x, int width) {
  return x * kBytes + StepReadBytes<kBytes>() <= width * kBytes;
}

template <int kBytes, bool kRedFirst, OutputSampling kSampling>
void RgbRow(const uint8_t* p, int width, const RgbShuffles<kBytes, kRedFirst>& shuffles,
            const RgbWeightVectors& w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  constexpr int kChromaShift = kSampling == OutputSampling::S422 ? 1 : 0;
  int x = 0;
  // Grey output has no chroma rows: cb and cr are null and stay so.
  constexpr bool kChroma = kSampling != OutputSampling::Gray;
  for (; WholeStep<kBytes>(x, width); x += 32) {
    RgbStep<kBytes, kRedFirst, kSampling>(p + x * kBytes, shuffles, w, y + x,
                                          kChroma ? cb + (x >> kChromaShift) : nullptr,
                                          kChroma ? cr + (x >> kChromaShift) : nullptr);
  }
  for (; x < width; x += 32) {
    const int count = width - x < 32 ? width - x : 32;
    const PaddedPixels<kBytes> padded(p + x * kBytes, count);
    StepOutput out;
    RgbStep<kBytes, kRedFirst, kSampling>(padded.bytes, shuffles, w, out.y, out.cb, out.cr);
    std::memcpy(y + x, out.y, count);
    if constexpr (kSampling != OutputSampling::Gray) {
      const int chroma = (count + kChromaShift) >> kChromaShift;
      std::memcpy(cb + (x >> kChromaShift), out.cb, chroma);
      std::memcpy(cr + (x >> kChromaShift), out.cr, chroma);
    }
  }
}

template <int kBytes, bool kRedFirst>
void RgbRowPair420(const uint8_t* top, const uint8_t* bottom, int width,
                   const RgbShuffles<kBytes, kRedFirst>& shuffles, const RgbWeightVectors& w,
                   uint8_t* yTop, uint8_t* yBottom, uint8_t* cb, uint8_t* cr) {
  int x = 0;
  for (; WholeStep<kBytes>(x, width); x += 32) {
    RgbStep420<kBytes, kRedFirst>(top + x * kBytes, bottom + x * kBytes, shuffles, w, yTop + x,
                                  yBottom != nullptr ? yBottom + x : nullptr, cb + x / 2,
                                  cr + x / 2);
  }
  for (; x < width; x += 32) {
    const int count = width - x < 32 ? width - x : 32;
    const PaddedPixels<kBytes> paddedTop(top + x * kBytes, count);
    const PaddedPixels<kBytes> paddedBottom(bottom + x * kBytes, count);
    StepOutput out;
    RgbStep420<kBytes, kRedFirst>(paddedTop.bytes, paddedBottom.bytes, shuffles, w, out.y,
                                  yBottom != nullptr ? out.yBottom : nullptr, out.cb, out.cr);
    std::memcpy(yTop + x, out.y, count);
    if (yBottom != nullptr) std::memcpy(yBottom + x, out.yBottom, count);
    std::memcpy(cb + x / 2, out.cb, (count + 1) / 2);
    std::memcpy(cr + x / 2, out.cr, (count + 1) / 2);
  }
}

template <int kBytes, bool kRedFirst, OutputSampling kSampling>
void RgbBandAvx2(const BandSource& source, int rows, int width, SampleArray* planes) {
  const RgbWeightVectors w = MakeRgbWeightVectors();
  const RgbShuffles<kBytes, kRedFirst> shuffles = MakeRgbShuffles<kBytes, kRedFirst>();
  if constexpr (kSampling == OutputSampling::S420) {
    for (int r = 0; r < rows; r += 2) {
      const bool pair = r + 1 < rows;
      RgbRowPair420<kBytes, kRedFirst>(
          SourceRow(source, 0, r), SourceRow(source, 0, pair ? r + 1 : r), width, shuffles, w,
          planes[0][r], pair ? planes[0][r + 1] : nullptr, planes[1][r / 2], planes[2][r / 2]);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      const bool chroma = kSampling != OutputSampling::Gray;
      RgbRow<kBytes, kRedFirst, kSampling>(SourceRow(source, 0, r), width, shuffles, w,
                                           planes[0][r], chroma ? planes[1][r] : nullptr,
                                           chroma ? planes[2][r] : nullptr);
    }
  }
}

}  // namespace

//----------------------------------------------------------------------------
// The converters

template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertBandAvx2(const BandSource& source, int rows, int width, const ColorTransform&,
                     SampleArray* planes) {
  constexpr int kBytes = kLayout == PixelLayout::Bgr24 || kLayout == PixelLayout::Rgb24 ? 3 : 4;
  constexpr bool kRedFirst = kLayout == PixelLayout::Rgbx || kLayout == PixelLayout::Rgb24;
  RgbBandAvx2<kBytes, kRedFirst, kSampling>(source, rows, width, planes);
}

// The pairs of the table's AVX2 column.
#define MJPEG_AVX2_BAND(layout, sampling)                                       \
  template void ConvertBandAvx2<PixelLayout::layout, OutputSampling::sampling>( \
      const BandSource&, int, int, const ColorTransform&, SampleArray*)

MJPEG_AVX2_BAND(Bgrx, S420);
MJPEG_AVX2_BAND(Bgrx, S422);
MJPEG_AVX2_BAND(Bgrx, S444);
MJPEG_AVX2_BAND(Bgrx, Gray);
MJPEG_AVX2_BAND(Rgbx, S420);
MJPEG_AVX2_BAND(Rgbx, S422);
MJPEG_AVX2_BAND(Rgbx, S444);
MJPEG_AVX2_BAND(Rgbx, Gray);
MJPEG_AVX2_BAND(Bgr24, S420);
MJPEG_AVX2_BAND(Bgr24, S422);
MJPEG_AVX2_BAND(Bgr24, S444);
MJPEG_AVX2_BAND(Bgr24, Gray);
MJPEG_AVX2_BAND(Rgb24, S420);
MJPEG_AVX2_BAND(Rgb24, S422);
MJPEG_AVX2_BAND(Rgb24, S444);
MJPEG_AVX2_BAND(Rgb24, Gray);

#undef MJPEG_AVX2_BAND

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
