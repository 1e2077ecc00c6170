// SSE2 band converters: RGB of every order to each sampling, 16 pixels a
// step; YUV (either range, either matrix) and grey to their own sampling and
// to grey, packed 4:2:2 to 4:2:0, and planar 4:2:2 and 4:4:4 to 4:2:0 and
// 4:4:4 to 4:2:2 (either range, BT.601), 16 samples a step. Each gives exactly
// the portable converter's samples; a row's last partial step runs on a
// padded copy.
#include <emmintrin.h>

#include <cstring>

#include "convert/band_variants.h"
#include "simd/always_inline.h"

namespace mjpeg {
namespace {

//----------------------------------------------------------------------------
// Helpers (file-local: no inline copy of them is shared with baseline code)

MJPEG_ALWAYS_INLINE __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

MJPEG_ALWAYS_INLINE void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

MJPEG_ALWAYS_INLINE void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// A 32-bit lane of the 16-bit values low, high: the weights of a multiply-add.
MJPEG_ALWAYS_INLINE __m128i Pair16(int32_t low, int32_t high) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                             (static_cast<uint32_t>(low) & 0xFFFF)));
}

inline const uint8_t* SourceRow(const BandSource& source, int plane, int row) {
  return source.plane[plane] + row * source.stride[plane];
}

constexpr bool IsRgbLayout(PixelLayout layout) {
  return layout == PixelLayout::Bgrx || layout == PixelLayout::Rgbx ||
         layout == PixelLayout::Bgr24 || layout == PixelLayout::Rgb24;
}

//----------------------------------------------------------------------------
// RGB

// Sixteen pixels as multiply-add operands, four pixels a vector, one pixel a
// 32-bit lane: rg holds (R, G), bc (B, 256). The 256 carries each
// footprint's bias: a sum over n pixels holds 256 n, whose weight 64 gives
// luma's 2^14 and whose weight 16448 gives chroma's (128 << s) + (1 << (s -
// 1)) for s = 15 + log2 n (n = 1, 2, 4). Sums stay below 2^15 in each lane.
struct RgbOperands {
  __m128i rg[4];
  __m128i bc[4];
};

constexpr int32_t kBiasLane = 256;
constexpr int32_t kLumaBiasWeight = 64;
constexpr int32_t kChromaBiasWeight = 16448;
static_assert(kBiasLane * kLumaBiasWeight == kRgbLumaBias);
static_assert(kBiasLane * kChromaBiasWeight == RgbChromaBias(0));
static_assert(2 * kBiasLane * kChromaBiasWeight == RgbChromaBias(1));
static_assert(4 * kBiasLane * kChromaBiasWeight == RgbChromaBias(2));

struct RgbWeightVectors {
  __m128i yRg, yBc, cbRg, cbBc, crRg, crBc;
};

MJPEG_ALWAYS_INLINE RgbWeightVectors MakeRgbWeightVectors() {
  return {Pair16(kRgbToY.r, kRgbToY.g),   Pair16(kRgbToY.b, kLumaBiasWeight),
          Pair16(kRgbToCb.r, kRgbToCb.g), Pair16(kRgbToCb.b, kChromaBiasWeight),
          Pair16(kRgbToCr.r, kRgbToCr.g), Pair16(kRgbToCr.b, kChromaBiasWeight)};
}

// Four pixels of 24 bits, packed in the low 12 bytes of g, spread to one a
// 32-bit lane (the fourth byte 0): pixels 0, 1 and 2, 3 in the two 64-bit
// halves, then the second pixel of each half moved up by one byte.
MJPEG_ALWAYS_INLINE __m128i Spread24(__m128i g) {
  const __m128i halves = _mm_unpacklo_epi64(g, _mm_srli_si128(g, 6));
  return _mm_or_si128(
      _mm_and_si128(halves, _mm_set1_epi64x(0x0000000000FFFFFF)),
      _mm_and_si128(_mm_slli_epi64(halves, 8), _mm_set1_epi64x(0x00FFFFFF00000000)));
}

// The operands of 16 pixels at p (kBytes 4 or 3; R first or B first): reads
// exactly the 16 pixels' bytes.
template <int kBytes, bool kRedFirst>
MJPEG_ALWAYS_INLINE RgbOperands LoadRgb(const uint8_t* p) {
  __m128i pixels[4];
  if (kBytes == 4) {
    for (int k = 0; k < 4; ++k) pixels[k] = Load16(p + 16 * k);
  } else {
    const __m128i v0 = Load16(p), v1 = Load16(p + 16), v2 = Load16(p + 32);
    pixels[0] = Spread24(v0);
    pixels[1] = Spread24(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)));
    pixels[2] = Spread24(_mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)));
    pixels[3] = Spread24(_mm_srli_si128(v2, 4));
  }
  const __m128i byte0 = _mm_set1_epi32(0xFF);
  const __m128i byte2 = _mm_set1_epi32(0xFF0000);
  const __m128i bias = _mm_set1_epi32(kBiasLane << 16);
  RgbOperands o;
  for (int k = 0; k < 4; ++k) {
    const __m128i first = _mm_and_si128(pixels[k], byte0);
    const __m128i third = _mm_and_si128(_mm_srli_epi32(pixels[k], 16), byte0);
    const __m128i greenHigh = _mm_and_si128(_mm_slli_epi32(pixels[k], 8), byte2);
    o.rg[k] = _mm_or_si128(kRedFirst ? first : third, greenHigh);
    o.bc[k] = _mm_or_si128(kRedFirst ? third : first, bias);
  }
  return o;
}

template <int kShift>
MJPEG_ALWAYS_INLINE __m128i Weigh(__m128i rg, __m128i bc, __m128i rgWeights, __m128i bcWeights) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, rgWeights), _mm_madd_epi16(bc, bcWeights)),
                        kShift);
}

// Sixteen 32-bit values (0..255 after saturation) as 16 bytes.
MJPEG_ALWAYS_INLINE __m128i PackBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// The 16-bit sums of horizontally adjacent pixels (lanes 0+1, 2+3 of a,
// then of b).
MJPEG_ALWAYS_INLINE __m128i AddNeighbours(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

MJPEG_ALWAYS_INLINE void StoreLuma(const RgbOperands& o, const RgbWeightVectors& w, uint8_t* y) {
  Store16(y, PackBytes(Weigh<15>(o.rg[0], o.bc[0], w.yRg, w.yBc),
                       Weigh<15>(o.rg[1], o.bc[1], w.yRg, w.yBc),
                       Weigh<15>(o.rg[2], o.bc[2], w.yRg, w.yBc),
                       Weigh<15>(o.rg[3], o.bc[3], w.yRg, w.yBc)));
}

// Chroma of pixel-pair footprints (8 of them) from operands summed over the
// footprints' rows: Cb in the low 8 bytes, Cr in the high 8.
template <int kShift>
MJPEG_ALWAYS_INLINE void StorePairChroma(const RgbOperands& o, const RgbWeightVectors& w,
                                         uint8_t* cb, uint8_t* cr) {
  const __m128i rg0 = AddNeighbours(o.rg[0], o.rg[1]), rg1 = AddNeighbours(o.rg[2], o.rg[3]);
  const __m128i bc0 = AddNeighbours(o.bc[0], o.bc[1]), bc1 = AddNeighbours(o.bc[2], o.bc[3]);
  const __m128i bytes =
      PackBytes(Weigh<kShift>(rg0, bc0, w.cbRg, w.cbBc), Weigh<kShift>(rg1, bc1, w.cbRg, w.cbBc),
                Weigh<kShift>(rg0, bc0, w.crRg, w.crBc), Weigh<kShift>(rg1, bc1, w.crRg, w.crBc));
  Store8(cb, bytes);
  Store8(cr, _mm_srli_si128(bytes, 8));
}

// One step of 16 pixels of one row (all samplings but 4:2:0).
template <int kBytes, bool kRedFirst, OutputSampling kSampling>
MJPEG_ALWAYS_INLINE void RgbStep(const uint8_t* p, const RgbWeightVectors& w, uint8_t* y,
                                 uint8_t* cb, uint8_t* cr) {
  const RgbOperands o = LoadRgb<kBytes, kRedFirst>(p);
  StoreLuma(o, w, y);
  if constexpr (kSampling == OutputSampling::S444) {
    Store16(cb, PackBytes(Weigh<15>(o.rg[0], o.bc[0], w.cbRg, w.cbBc),
                          Weigh<15>(o.rg[1], o.bc[1], w.cbRg, w.cbBc),
                          Weigh<15>(o.rg[2], o.bc[2], w.cbRg, w.cbBc),
                          Weigh<15>(o.rg[3], o.bc[3], w.cbRg, w.cbBc)));
    Store16(cr, PackBytes(Weigh<15>(o.rg[0], o.bc[0], w.crRg, w.crBc),
                          Weigh<15>(o.rg[1], o.bc[1], w.crRg, w.crBc),
                          Weigh<15>(o.rg[2], o.bc[2], w.crRg, w.crBc),
                          Weigh<15>(o.rg[3], o.bc[3], w.crRg, w.crBc)));
  } else if constexpr (kSampling == OutputSampling::S422) {
    StorePairChroma<16>(o, w, cb, cr);
  }
}

// One step of 16 pixels of a row pair for 4:2:0 (yBottom null: the band's
// last row is alone, and bottom repeats it).
template <int kBytes, bool kRedFirst>
MJPEG_ALWAYS_INLINE void RgbStep420(const uint8_t* top, const uint8_t* bottom,
                                    const RgbWeightVectors& w, uint8_t* yTop, uint8_t* yBottom,
                                    uint8_t* cb, uint8_t* cr) {
  const RgbOperands t = LoadRgb<kBytes, kRedFirst>(top);
  const RgbOperands b = LoadRgb<kBytes, kRedFirst>(bottom);
  StoreLuma(t, w, yTop);
  if (yBottom != nullptr) StoreLuma(b, w, yBottom);
  RgbOperands sum;
  for (int k = 0; k < 4; ++k) {
    sum.rg[k] = _mm_add_epi16(t.rg[k], b.rg[k]);
    sum.bc[k] = _mm_add_epi16(t.bc[k], b.bc[k]);
  }
  StorePairChroma<17>(sum, w, cb, cr);
}

// The padded copy of a row's last `count` (1..15) pixels: 16 pixels, the
// last one repeated.
template <int kBytes>
void PadPixels(const uint8_t* p, int count, uint8_t* padded) {
  std::memcpy(padded, p, static_cast<size_t>(count) * kBytes);
  for (int k = count; k < 16; ++k)
    std::memcpy(padded + k * kBytes, p + (count - 1) * kBytes, kBytes);
}

// The samples of a row's last `count` pixels from the padded step's output.
struct TailOutput {
  alignas(16) uint8_t y[16];
  alignas(16) uint8_t yBottom[16];
  alignas(16) uint8_t cb[16];
  alignas(16) uint8_t cr[16];
};

template <int kBytes, bool kRedFirst, OutputSampling kSampling>
void RgbRow(const uint8_t* p, int width, const RgbWeightVectors& w, uint8_t* y, uint8_t* cb,
            uint8_t* cr) {
  constexpr int kChromaShift = kSampling == OutputSampling::S422 ? 1 : 0;
  int x = 0;
  // Grey output has no chroma rows: cb and cr are null and stay so.
  constexpr bool kChroma = kSampling != OutputSampling::Gray;
  for (; x + 16 <= width; x += 16) {
    RgbStep<kBytes, kRedFirst, kSampling>(p + x * kBytes, w, y + x,
                                          kChroma ? cb + (x >> kChromaShift) : nullptr,
                                          kChroma ? cr + (x >> kChromaShift) : nullptr);
  }
  if (x < width) {
    const int count = width - x;
    alignas(16) uint8_t padded[16 * kBytes];
    TailOutput out;
    PadPixels<kBytes>(p + x * kBytes, count, padded);
    RgbStep<kBytes, kRedFirst, kSampling>(padded, w, out.y, out.cb, out.cr);
    std::memcpy(y + x, out.y, count);
    if constexpr (kSampling != OutputSampling::Gray) {
      const int chroma = (count + kChromaShift) >> kChromaShift;
      std::memcpy(cb + (x >> kChromaShift), out.cb, chroma);
      std::memcpy(cr + (x >> kChromaShift), out.cr, chroma);
    }
  }
}

template <int kBytes, bool kRedFirst>
void RgbRowPair420(const uint8_t* top, const uint8_t* bottom, int width, const RgbWeightVectors& w,
                   uint8_t* yTop, uint8_t* yBottom, uint8_t* cb, uint8_t* cr) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    RgbStep420<kBytes, kRedFirst>(top + x * kBytes, bottom + x * kBytes, w, yTop + x,
                                  yBottom != nullptr ? yBottom + x : nullptr, cb + x / 2,
                                  cr + x / 2);
  }
  if (x < width) {
    const int count = width - x;
    alignas(16) uint8_t paddedTop[16 * kBytes];
    alignas(16) uint8_t paddedBottom[16 * kBytes];
    TailOutput out;
    PadPixels<kBytes>(top + x * kBytes, count, paddedTop);
    PadPixels<kBytes>(bottom + x * kBytes, count, paddedBottom);
    RgbStep420<kBytes, kRedFirst>(paddedTop, paddedBottom, w, out.y,
                                  yBottom != nullptr ? out.yBottom : nullptr, out.cb, out.cr);
    std::memcpy(yTop + x, out.y, count);
    if (yBottom != nullptr) std::memcpy(yBottom + x, out.yBottom, count);
    std::memcpy(cb + x / 2, out.cb, (count + 1) / 2);
    std::memcpy(cr + x / 2, out.cr, (count + 1) / 2);
  }
}

template <int kBytes, bool kRedFirst, OutputSampling kSampling>
void RgbBandSse2(const BandSource& source, int rows, int width, SampleArray* planes) {
  const RgbWeightVectors w = MakeRgbWeightVectors();
  if constexpr (kSampling == OutputSampling::S420) {
    for (int r = 0; r < rows; r += 2) {
      const bool pair = r + 1 < rows;
      RgbRowPair420<kBytes, kRedFirst>(
          SourceRow(source, 0, r), SourceRow(source, 0, pair ? r + 1 : r), width, w, planes[0][r],
          pair ? planes[0][r + 1] : nullptr, planes[1][r / 2], planes[2][r / 2]);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      const bool chroma = kSampling != OutputSampling::Gray;
      RgbRow<kBytes, kRedFirst, kSampling>(SourceRow(source, 0, r), width, w, planes[0][r],
                                           chroma ? planes[1][r] : nullptr,
                                           chroma ? planes[2][r] : nullptr);
    }
  }
}

//----------------------------------------------------------------------------
// YUV and grey with a transform without cross terms

// clamp(((factor (x - offset) + 2^13) >> 14) + add) of eight 16-bit values
// x in 0..255, in 16 bits: with t = 4 (x - offset) (|t| <= 1020), the
// product t factor = 2^16 high + low (low unsigned), and
// (factor (x - offset) + 2^13) >> 14 = (t factor + 2^15) >> 16 = high + (bit
// 15 of low). The clamp is the final unsigned saturation to bytes.
struct Scaler {
  __m128i offset4, factor, add;
};

MJPEG_ALWAYS_INLINE Scaler MakeScaler(int32_t factor, int32_t offset, int32_t add) {
  return {_mm_set1_epi16(static_cast<int16_t>(4 * offset)),
          _mm_set1_epi16(static_cast<int16_t>(factor)), _mm_set1_epi16(static_cast<int16_t>(add))};
}

MJPEG_ALWAYS_INLINE __m128i Scale(__m128i x, const Scaler& s) {
  const __m128i t = _mm_sub_epi16(_mm_slli_epi16(x, 2), s.offset4);
  const __m128i high = _mm_mulhi_epi16(t, s.factor);
  const __m128i low = _mm_mullo_epi16(t, s.factor);
  return _mm_add_epi16(_mm_sub_epi16(high, _mm_srai_epi16(low, 15)), s.add);
}

MJPEG_ALWAYS_INLINE __m128i ScaleBytes(__m128i bytes, const Scaler& s) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(Scale(_mm_unpacklo_epi8(bytes, zero), s),
                          Scale(_mm_unpackhi_epi8(bytes, zero), s));
}

// The scalers of a transform: luma, U (Cb) and V (Cr).
struct YuvScalers {
  Scaler y, u, v;
  bool copyY, copyChroma;  // the factor is 1 and the offset 0: a copy
};

YuvScalers MakeYuvScalers(const ColorTransform& t) {
  constexpr int32_t kOne = 1 << kYuvShift;
  return {MakeScaler(t.yy, t.lumaOffset, 0), MakeScaler(t.uu, 128, 128), MakeScaler(t.vv, 128, 128),
          t.yy == kOne && t.lumaOffset == 0, t.uu == kOne && t.vv == kOne};
}

// count samples of a plane row.
void ScaleRow(const uint8_t* in, int count, uint8_t* out, const Scaler& s, bool copy) {
  if (copy) {
    std::memcpy(out, in, count);
    return;
  }
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    Store16(out + i, ScaleBytes(Load16(in + i), s));
    Store16(out + i + 16, ScaleBytes(Load16(in + i + 16), s));
  }
  for (; i + 16 <= count; i += 16) Store16(out + i, ScaleBytes(Load16(in + i), s));
  if (i < count) {
    alignas(16) uint8_t padded[16] = {};
    std::memcpy(padded, in + i, count - i);
    Store16(padded, ScaleBytes(Load16(padded), s));
    std::memcpy(out + i, padded, count - i);
  }
}

// count interleaved sample pairs of a row (NV12's U, V or NV21's V, U):
// the first of each pair to first, the second to second.
MJPEG_ALWAYS_INLINE void SplitScaleStep(const uint8_t* in, uint8_t* first, uint8_t* second,
                                        const Scaler& s1, const Scaler& s2) {
  const __m128i a = Load16(in), b = Load16(in + 16);
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  Store16(first, _mm_packus_epi16(Scale(_mm_and_si128(a, lowBytes), s1),
                                  Scale(_mm_and_si128(b, lowBytes), s1)));
  Store16(second,
          _mm_packus_epi16(Scale(_mm_srli_epi16(a, 8), s2), Scale(_mm_srli_epi16(b, 8), s2)));
}

void SplitScaleRow(const uint8_t* in, int count, uint8_t* first, uint8_t* second, const Scaler& s1,
                   const Scaler& s2) {
  int i = 0;
  for (; i + 16 <= count; i += 16) SplitScaleStep(in + 2 * i, first + i, second + i, s1, s2);
  if (i < count) {
    alignas(16) uint8_t padded[32] = {};
    alignas(16) uint8_t out1[16];
    alignas(16) uint8_t out2[16];
    std::memcpy(padded, in + 2 * i, 2 * (count - i));
    SplitScaleStep(padded, out1, out2, s1, s2);
    std::memcpy(first + i, out1, count - i);
    std::memcpy(second + i, out2, count - i);
  }
}

// Sixteen pixels (eight pairs, 32 bytes) of packed 4:2:2: converted luma
// (16 bytes) and chroma (U' in the low 8 bytes, V' in the high 8).
struct PackedStep {
  __m128i y, chroma;
};

template <bool kLumaFirst, bool kChroma>
MJPEG_ALWAYS_INLINE PackedStep ConvertPacked(const uint8_t* in, const YuvScalers& s) {
  const __m128i a = Load16(in), b = Load16(in + 16);
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i lowA = _mm_and_si128(a, lowBytes), lowB = _mm_and_si128(b, lowBytes);
  const __m128i highA = _mm_srli_epi16(a, 8), highB = _mm_srli_epi16(b, 8);
  PackedStep step;
  step.y = kLumaFirst ? _mm_packus_epi16(Scale(lowA, s.y), Scale(lowB, s.y))
                      : _mm_packus_epi16(Scale(highA, s.y), Scale(highB, s.y));
  if (kChroma) {
    // 16-bit lanes U0 V0 U1 V1 ... of each half.
    const __m128i chromaA = kLumaFirst ? highA : lowA, chromaB = kLumaFirst ? highB : lowB;
    const __m128i lowWords = _mm_set1_epi32(0xFFFF);
    const __m128i u =
        _mm_packs_epi32(_mm_and_si128(chromaA, lowWords), _mm_and_si128(chromaB, lowWords));
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(chromaA, 16), _mm_srli_epi32(chromaB, 16));
    step.chroma = _mm_packus_epi16(Scale(u, s.u), Scale(v, s.v));
  } else {
    step.chroma = _mm_setzero_si128();
  }
  return step;
}

// The bytes of a packed row's pixels from pixel x on (even) up to width:
// whole pairs.
inline int PackedBytes(int x, int width) { return 2 * ((width - x + 1) & ~1); }

// One packed row to luma and (cb, cr non-null) 4:2:2 chroma.
template <bool kLumaFirst, bool kChroma>
void PackedRow(const uint8_t* in, int width, const YuvScalers& s, uint8_t* y, uint8_t* cb,
               uint8_t* cr) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const PackedStep step = ConvertPacked<kLumaFirst, kChroma>(in + 2 * x, s);
    Store16(y + x, step.y);
    if (kChroma) {
      Store8(cb + x / 2, step.chroma);
      Store8(cr + x / 2, _mm_srli_si128(step.chroma, 8));
    }
  }
  if (x < width) {
    const int count = width - x;
    alignas(16) uint8_t padded[32] = {};
    std::memcpy(padded, in + 2 * x, PackedBytes(x, width));
    const PackedStep step = ConvertPacked<kLumaFirst, kChroma>(padded, s);
    TailOutput out;
    Store16(out.y, step.y);
    Store16(out.cb, step.chroma);
    std::memcpy(y + x, out.y, count);
    if (kChroma) {
      std::memcpy(cb + x / 2, out.cb, (count + 1) / 2);
      std::memcpy(cr + x / 2, out.cb + 8, (count + 1) / 2);
    }
  }
}

// Two packed rows to luma (yBottom null: the band's last row is alone, and
// bottom repeats it) and 4:2:0 chroma, each chroma row converted, then the
// two averaged, rounding up.
template <bool kLumaFirst>
void PackedRowPair420(const uint8_t* top, const uint8_t* bottom, int width, const YuvScalers& s,
                      uint8_t* yTop, uint8_t* yBottom, uint8_t* cb, uint8_t* cr) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const PackedStep t = ConvertPacked<kLumaFirst, true>(top + 2 * x, s);
    const PackedStep b = ConvertPacked<kLumaFirst, true>(bottom + 2 * x, s);
    Store16(yTop + x, t.y);
    if (yBottom != nullptr) Store16(yBottom + x, b.y);
    const __m128i chroma = _mm_avg_epu8(t.chroma, b.chroma);
    Store8(cb + x / 2, chroma);
    Store8(cr + x / 2, _mm_srli_si128(chroma, 8));
  }
  if (x < width) {
    const int count = width - x;
    alignas(16) uint8_t paddedTop[32] = {};
    alignas(16) uint8_t paddedBottom[32] = {};
    std::memcpy(paddedTop, top + 2 * x, PackedBytes(x, width));
    std::memcpy(paddedBottom, bottom + 2 * x, PackedBytes(x, width));
    const PackedStep t = ConvertPacked<kLumaFirst, true>(paddedTop, s);
    const PackedStep b = ConvertPacked<kLumaFirst, true>(paddedBottom, s);
    TailOutput out;
    Store16(out.y, t.y);
    Store16(out.yBottom, b.y);
    Store16(out.cb, _mm_avg_epu8(t.chroma, b.chroma));
    std::memcpy(yTop + x, out.y, count);
    if (yBottom != nullptr) std::memcpy(yBottom + x, out.yBottom, count);
    std::memcpy(cb + x / 2, out.cb, (count + 1) / 2);
    std::memcpy(cr + x / 2, out.cb + 8, (count + 1) / 2);
  }
}

template <bool kLumaFirst, OutputSampling kSampling>
void PackedBandSse2(const BandSource& source, int rows, int width, const YuvScalers& s,
                    SampleArray* planes) {
  if constexpr (kSampling == OutputSampling::S420) {
    for (int r = 0; r < rows; r += 2) {
      const bool pair = r + 1 < rows;
      PackedRowPair420<kLumaFirst>(SourceRow(source, 0, r), SourceRow(source, 0, pair ? r + 1 : r),
                                   width, s, planes[0][r], pair ? planes[0][r + 1] : nullptr,
                                   planes[1][r / 2], planes[2][r / 2]);
    }
  } else {
    constexpr bool kChroma = kSampling == OutputSampling::S422;
    for (int r = 0; r < rows; ++r) {
      PackedRow<kLumaFirst, kChroma>(SourceRow(source, 0, r), width, s, planes[0][r],
                                     kChroma ? planes[1][r] : nullptr,
                                     kChroma ? planes[2][r] : nullptr);
    }
  }
}

// Whether a planar layout's chroma has more rows than the 4:2:0 output's.
constexpr bool DownsampledTo420(PixelLayout layout, OutputSampling sampling) {
  return (layout == PixelLayout::I422 || layout == PixelLayout::I444) &&
         sampling == OutputSampling::S420;
}

// Whether a planar layout's chroma has more samples than the output's.
constexpr bool Downsampled(PixelLayout layout, OutputSampling sampling) {
  return DownsampledTo420(layout, sampling) ||
         (layout == PixelLayout::I444 && sampling == OutputSampling::S422);
}

// 4:2:2 chroma rows to a 4:2:0 row: count samples of rows top and bottom,
// each scaled (and clamped), then averaged rounding up.
void ScaleAverageRows(const uint8_t* top, const uint8_t* bottom, int count, uint8_t* out,
                      const Scaler& s) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    Store16(out + i, _mm_avg_epu8(ScaleBytes(Load16(top + i), s), ScaleBytes(Load16(bottom + i), s)));
  }
  if (i < count) {
    alignas(16) uint8_t paddedTop[16] = {};
    alignas(16) uint8_t paddedBottom[16] = {};
    std::memcpy(paddedTop, top + i, count - i);
    std::memcpy(paddedBottom, bottom + i, count - i);
    Store16(paddedTop,
            _mm_avg_epu8(ScaleBytes(Load16(paddedTop), s), ScaleBytes(Load16(paddedBottom), s)));
    std::memcpy(out + i, paddedTop, count - i);
  }
}

// The sums of the byte pairs of 16 bytes, as eight 16-bit lanes.
MJPEG_ALWAYS_INLINE __m128i PairSums(__m128i bytes) {
  return _mm_add_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(bytes, 8));
}

// Sixteen 4:2:0 samples from 32 samples of 4:4:4 rows top and bottom: each
// scaled (and clamped), then the 2 x 2 sums rounded: (sum + 2) >> 2.
MJPEG_ALWAYS_INLINE __m128i ScaleQuarterStep(const uint8_t* top, const uint8_t* bottom,
                                             const Scaler& s) {
  const __m128i two = _mm_set1_epi16(2);
  const __m128i low = _mm_add_epi16(PairSums(ScaleBytes(Load16(top), s)),
                                    PairSums(ScaleBytes(Load16(bottom), s)));
  const __m128i high = _mm_add_epi16(PairSums(ScaleBytes(Load16(top + 16), s)),
                                     PairSums(ScaleBytes(Load16(bottom + 16), s)));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(low, two), 2),
                          _mm_srli_epi16(_mm_add_epi16(high, two), 2));
}

// A 4:4:4 chroma row of width samples to a 4:2:2 row of (width + 1) / 2:
// each sample scaled (and clamped), then each pair averaged rounding up, the
// last sample repeated at an odd width.
MJPEG_ALWAYS_INLINE __m128i ScaleHalveStep(const uint8_t* in, const Scaler& s) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i a = ScaleBytes(Load16(in), s);
  const __m128i b = ScaleBytes(Load16(in + 16), s);
  return _mm_packus_epi16(_mm_avg_epu16(_mm_and_si128(a, lowBytes), _mm_srli_epi16(a, 8)),
                          _mm_avg_epu16(_mm_and_si128(b, lowBytes), _mm_srli_epi16(b, 8)));
}

void ScaleHalveRow(const uint8_t* in, int width, uint8_t* out, const Scaler& s) {
  int i = 0;
  for (; 2 * i + 32 <= width; i += 16) Store16(out + i, ScaleHalveStep(in + 2 * i, s));
  if (2 * i < width) {
    const int sources = width - 2 * i;  // 1 .. 31
    alignas(16) uint8_t padded[32] = {};
    std::memcpy(padded, in + 2 * i, sources);
    padded[sources] = padded[sources - 1];
    alignas(16) uint8_t samples[16];
    Store16(samples, ScaleHalveStep(padded, s));
    std::memcpy(out + i, samples, (sources + 1) / 2);
  }
}

// 4:4:4 chroma rows of width samples to a 4:2:0 row of (width + 1) / 2: an
// odd width repeats the last sample of each row.
void ScaleQuarterRows(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* out,
                      const Scaler& s) {
  int i = 0;
  for (; 2 * i + 32 <= width; i += 16) Store16(out + i, ScaleQuarterStep(top + 2 * i, bottom + 2 * i, s));
  if (2 * i < width) {
    const int sources = width - 2 * i;  // 1 .. 31
    alignas(16) uint8_t paddedTop[32] = {};
    alignas(16) uint8_t paddedBottom[32] = {};
    std::memcpy(paddedTop, top + 2 * i, sources);
    std::memcpy(paddedBottom, bottom + 2 * i, sources);
    paddedTop[sources] = paddedTop[sources - 1];  // sources < 32
    paddedBottom[sources] = paddedBottom[sources - 1];
    alignas(16) uint8_t samples[16];
    Store16(samples, ScaleQuarterStep(paddedTop, paddedBottom, s));
    std::memcpy(out + i, samples, (sources + 1) / 2);
  }
}

// Whether a 4:2:0 layout's chroma has fewer samples than the output's.
constexpr bool Upsampled(PixelLayout layout, OutputSampling sampling) {
  return (layout == PixelLayout::I420 || layout == PixelLayout::Nv12 ||
          layout == PixelLayout::Nv21) &&
         (sampling == OutputSampling::S422 || sampling == OutputSampling::S444);
}

// count samples of in, each written twice into out (2 count bytes).
void DoubleSamples(const uint8_t* in, int count, uint8_t* out) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i samples = Load16(in + i);
    Store16(out + 2 * i, _mm_unpacklo_epi8(samples, samples));
    Store16(out + 2 * i + 16, _mm_unpackhi_epi8(samples, samples));
  }
  for (; i < count; ++i) out[2 * i] = out[2 * i + 1] = in[i];
}

// One 4:2:0 chroma row to the output's rows cb and cr of `width` (4:4:4) or
// (width + 1) / 2 (4:2:2) samples: scale(first, count, cb, cr) converts the
// source samples first .. first + count - 1, which 4:4:4 then repeats along
// the row.
template <OutputSampling kSampling, typename Scale>
MJPEG_ALWAYS_INLINE void UpsampledChromaRow(const Scale& scale, int width, uint8_t* cb,
                                            uint8_t* cr) {
  if constexpr (kSampling == OutputSampling::S422) {
    scale(0, (width + 1) / 2, cb, cr);
  } else {
    constexpr int kChunk = 256;  // source samples converted at a time
    alignas(16) uint8_t scaledCb[kChunk];
    alignas(16) uint8_t scaledCr[kChunk];
    for (int x = 0; x < width; x += 2 * kChunk) {
      const int outputs = width - x < 2 * kChunk ? width - x : 2 * kChunk;
      const int sources = (outputs + 1) / 2;
      scale(x / 2, sources, scaledCb, scaledCr);
      DoubleSamples(scaledCb, outputs / 2, cb + x);
      DoubleSamples(scaledCr, outputs / 2, cr + x);
      if (outputs % 2 != 0) {
        cb[x + outputs - 1] = scaledCb[sources - 1];
        cr[x + outputs - 1] = scaledCr[sources - 1];
      }
    }
  }
}

// The chroma rows of a band of rows rows from a 4:2:0 source: each output
// row pair from one source row, row(j) converting source row j as
// UpsampledChromaRow does.
template <OutputSampling kSampling, typename ConvertRow>
void UpsampledChromaRows(const ConvertRow& row, int rows, int width, SampleArray* planes) {
  const int chromaWidth = kSampling == OutputSampling::S444 ? width : (width + 1) / 2;
  for (int j = 0; j < rows; ++j) {
    if (j % 2 != 0) {
      std::memcpy(planes[1][j], planes[1][j - 1], chromaWidth);
      std::memcpy(planes[2][j], planes[2][j - 1], chromaWidth);
    } else {
      row(j / 2, planes[1][j], planes[2][j]);
    }
  }
}

// Planar and semi-planar layouts (and grey) to their own chroma sampling, or
// to grey (luma alone), and 4:2:2 and 4:4:4 to 4:2:0 and 4:4:4 to 4:2:2
// (each source chroma row converted, then averaged to the output's, rounding
// up, the last row and column repeated at an odd edge), and 4:2:0 to 4:2:2
// and 4:4:4 (each source chroma row converted, then repeated). Grey input
// gives chroma 128.
template <PixelLayout kLayout, OutputSampling kSampling>
void PlanarBandSse2(const BandSource& source, int rows, int width, const YuvScalers& s,
                    SampleArray* planes) {
  for (int r = 0; r < rows; ++r)
    ScaleRow(SourceRow(source, 0, r), width, planes[0][r], s.y, s.copyY);
  if constexpr (kSampling != OutputSampling::Gray) {
    const int chromaWidth = kSampling == OutputSampling::S444 ? width : (width + 1) / 2;
    const int chromaRows = kSampling == OutputSampling::S420 ? (rows + 1) / 2 : rows;
    if constexpr (Upsampled(kLayout, kSampling)) {
      auto row = [&](int j, uint8_t* cb, uint8_t* cr) {
        const uint8_t* u = SourceRow(source, 1, j);
        const uint8_t* v = kLayout == PixelLayout::I420 ? SourceRow(source, 2, j) : nullptr;
        auto scale = [&](int first, int count, uint8_t* outCb, uint8_t* outCr) {
          if constexpr (kLayout == PixelLayout::Nv12) {
            SplitScaleRow(u + 2 * first, count, outCb, outCr, s.u, s.v);
          } else if constexpr (kLayout == PixelLayout::Nv21) {
            SplitScaleRow(u + 2 * first, count, outCr, outCb, s.v, s.u);
          } else {
            ScaleRow(u + first, count, outCb, s.u, s.copyChroma);
            ScaleRow(v + first, count, outCr, s.v, s.copyChroma);
          }
        };
        UpsampledChromaRow<kSampling>(scale, width, cb, cr);
      };
      UpsampledChromaRows<kSampling>(row, rows, width, planes);
    } else {
      for (int j = 0; j < chromaRows; ++j) {
        if constexpr (kLayout == PixelLayout::Gray) {
          std::memset(planes[1][j], 128, chromaWidth);
          std::memset(planes[2][j], 128, chromaWidth);
        } else if constexpr (kLayout == PixelLayout::Nv12) {
          SplitScaleRow(SourceRow(source, 1, j), chromaWidth, planes[1][j], planes[2][j], s.u, s.v);
        } else if constexpr (kLayout == PixelLayout::Nv21) {
          SplitScaleRow(SourceRow(source, 1, j), chromaWidth, planes[2][j], planes[1][j], s.v, s.u);
        } else if constexpr (kLayout == PixelLayout::I444 && kSampling == OutputSampling::S422) {
          ScaleHalveRow(SourceRow(source, 1, j), width, planes[1][j], s.u);
          ScaleHalveRow(SourceRow(source, 2, j), width, planes[2][j], s.v);
        } else if constexpr (DownsampledTo420(kLayout, kSampling)) {
          const int top = 2 * j;
          const int bottom = top + 1 < rows ? top + 1 : top;
          for (int p = 1; p <= 2; ++p) {
            const Scaler& scaler = p == 1 ? s.u : s.v;
            if constexpr (kLayout == PixelLayout::I422) {
              ScaleAverageRows(SourceRow(source, p, top), SourceRow(source, p, bottom), chromaWidth,
                               planes[p][j], scaler);
            } else {
              ScaleQuarterRows(SourceRow(source, p, top), SourceRow(source, p, bottom), width,
                               planes[p][j], scaler);
            }
          }
        } else {
          ScaleRow(SourceRow(source, 1, j), chromaWidth, planes[1][j], s.u, s.copyChroma);
          ScaleRow(SourceRow(source, 2, j), chromaWidth, planes[2][j], s.v, s.copyChroma);
        }
      }
    }
  }
}

//----------------------------------------------------------------------------
// YUV with cross terms (BT.709): the portable converter's 32-bit sums, as
// multiply-adds of 16-bit pairs, on chroma differences c - 128

// Luma pairs (Y - offset, U - 128) and (V - 128, 1) with weights (yy, yu),
// (yv, 2^13); chroma pairs (U - 128, V - 128) with (uu, uv), (vu, vv), plus
// 2^13. Every sum stays below 2^25, every result below 2^11.
struct CrossWeights {
  __m128i lumaOffset, yPair, vPair, uPair, vRow;
};

CrossWeights MakeCrossWeights(const ColorTransform& t) {
  return {_mm_set1_epi16(static_cast<int16_t>(t.lumaOffset)), Pair16(t.yy, t.yu),
          Pair16(t.yv, kYuvBias), Pair16(t.uu, t.uv), Pair16(t.vu, t.vv)};
}

MJPEG_ALWAYS_INLINE __m128i Centered(__m128i samples) {
  return _mm_sub_epi16(samples, _mm_set1_epi16(128));
}

// The chroma differences (16-bit) that cover 16 pixels: pixels 0-7 and 8-15.
struct PixelChroma {
  __m128i u0, u1, v0, v1;
};

// Eight chroma differences, each covering two pixels.
MJPEG_ALWAYS_INLINE PixelChroma Repeated(__m128i u, __m128i v) {
  return {_mm_unpacklo_epi16(u, u), _mm_unpackhi_epi16(u, u), _mm_unpacklo_epi16(v, v),
          _mm_unpackhi_epi16(v, v)};
}

// Eight luma samples (16-bit, 0..255) to eight 16-bit results.
MJPEG_ALWAYS_INLINE __m128i CrossLuma8(__m128i y, __m128i u, __m128i v, const CrossWeights& w) {
  const __m128i yd = _mm_sub_epi16(y, w.lumaOffset);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(yd, u), w.yPair),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(v, one), w.vPair));
  const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(yd, u), w.yPair),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(v, one), w.vPair));
  return _mm_packs_epi32(_mm_srai_epi32(low, kYuvShift), _mm_srai_epi32(high, kYuvShift));
}

// Sixteen luma bytes and their chroma to 16 bytes.
MJPEG_ALWAYS_INLINE __m128i CrossLuma16(__m128i y, const PixelChroma& c, const CrossWeights& w) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(CrossLuma8(_mm_unpacklo_epi8(y, zero), c.u0, c.v0, w),
                          CrossLuma8(_mm_unpackhi_epi8(y, zero), c.u1, c.v1, w));
}

// Eight chroma differences of each plane: U' in the low 8 bytes, V' in the
// high 8.
MJPEG_ALWAYS_INLINE __m128i CrossChroma8(__m128i u, __m128i v, const CrossWeights& w) {
  const __m128i low = _mm_unpacklo_epi16(u, v), high = _mm_unpackhi_epi16(u, v);
  const __m128i bias = _mm_set1_epi32(kYuvBias);
  auto row = [&](__m128i weights) {
    return _mm_add_epi16(
        _mm_packs_epi32(
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(low, weights), bias), kYuvShift),
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(high, weights), bias), kYuvShift)),
        _mm_set1_epi16(128));
  };
  return _mm_packus_epi16(row(w.uPair), row(w.vRow));
}

MJPEG_ALWAYS_INLINE __m128i Widen8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// The chroma of 16 pixels at column x of a planar source (kShiftX: 1 when
// the chroma has half the columns) or of an interleaved one (kSwapped: V
// first).
template <int kShiftX>
MJPEG_ALWAYS_INLINE PixelChroma PlanarChroma(const uint8_t* u, const uint8_t* v) {
  if (kShiftX == 1) return Repeated(Centered(Widen8(u)), Centered(Widen8(v)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ub = Load16(u), vb = Load16(v);
  return {Centered(_mm_unpacklo_epi8(ub, zero)), Centered(_mm_unpackhi_epi8(ub, zero)),
          Centered(_mm_unpacklo_epi8(vb, zero)), Centered(_mm_unpackhi_epi8(vb, zero))};
}

// Eight interleaved pairs (16 bytes): the differences of U and of V.
template <bool kSwapped>
MJPEG_ALWAYS_INLINE void SplitPairs(const uint8_t* p, __m128i* u, __m128i* v) {
  const __m128i pairs = Load16(p);
  const __m128i first = Centered(_mm_and_si128(pairs, _mm_set1_epi16(0x00FF)));
  const __m128i second = Centered(_mm_srli_epi16(pairs, 8));
  *u = kSwapped ? second : first;
  *v = kSwapped ? first : second;
}

// A luma row of a planar (kInterleaved false: u, v rows, kShiftX) or
// semi-planar (kInterleaved: u is the pair row, kSwapped for V, U) source.
template <bool kInterleaved, bool kSwapped, int kShiftX>
MJPEG_ALWAYS_INLINE __m128i CrossLumaStep(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                          const CrossWeights& w) {
  if constexpr (kInterleaved) {
    __m128i cu, cv;
    SplitPairs<kSwapped>(u, &cu, &cv);
    return CrossLuma16(Load16(y), Repeated(cu, cv), w);
  } else {
    return CrossLuma16(Load16(y), PlanarChroma<kShiftX>(u, v), w);
  }
}

template <bool kInterleaved, bool kSwapped, int kShiftX>
void CrossLumaRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                  const CrossWeights& w, uint8_t* out) {
  // Chroma bytes per pixel step of 16: interleaved 16, planar 16 >> kShiftX.
  auto chromaAt = [](int x) { return kInterleaved ? x : x >> kShiftX; };
  int x = 0;
  for (; x + 16 <= width; x += 16)
    Store16(out + x, CrossLumaStep<kInterleaved, kSwapped, kShiftX>(y + x, u + chromaAt(x),
                                                                    v + chromaAt(x), w));
  if (x < width) {
    const int count = width - x;
    const int chroma = kInterleaved ? 2 * ((count + 1) / 2) : (count + kShiftX) >> kShiftX;
    alignas(16) uint8_t py[16] = {};
    alignas(16) uint8_t pu[16] = {};
    alignas(16) uint8_t pv[16] = {};
    std::memcpy(py, y + x, count);
    std::memcpy(pu, u + chromaAt(x), chroma);
    if (!kInterleaved) std::memcpy(pv, v + chromaAt(x), chroma);
    Store16(py, CrossLumaStep<kInterleaved, kSwapped, kShiftX>(py, pu, pv, w));
    std::memcpy(out + x, py, count);
  }
}

// count chroma samples of a planar or semi-planar chroma row.
template <bool kInterleaved, bool kSwapped>
MJPEG_ALWAYS_INLINE __m128i CrossChromaStep(const uint8_t* u, const uint8_t* v,
                                            const CrossWeights& w) {
  if constexpr (kInterleaved) {
    __m128i cu, cv;
    SplitPairs<kSwapped>(u, &cu, &cv);
    return CrossChroma8(cu, cv, w);
  } else {
    return CrossChroma8(Centered(Widen8(u)), Centered(Widen8(v)), w);
  }
}

template <bool kInterleaved, bool kSwapped>
void CrossChromaRow(const uint8_t* u, const uint8_t* v, int count, const CrossWeights& w,
                    uint8_t* cb, uint8_t* cr) {
  auto at = [](int i) { return kInterleaved ? 2 * i : i; };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i bytes = CrossChromaStep<kInterleaved, kSwapped>(u + at(i), v + at(i), w);
    Store8(cb + i, bytes);
    Store8(cr + i, _mm_srli_si128(bytes, 8));
  }
  if (i < count) {
    const int rest = count - i;
    alignas(16) uint8_t pu[16] = {};
    alignas(16) uint8_t pv[16] = {};
    std::memcpy(pu, u + at(i), at(rest));
    if (!kInterleaved) std::memcpy(pv, v + i, rest);
    Store16(pu, CrossChromaStep<kInterleaved, kSwapped>(pu, pv, w));
    std::memcpy(cb + i, pu, rest);
    std::memcpy(cr + i, pu + 8, rest);
  }
}

// Planar and semi-planar layouts to their own sampling or to grey, and 4:2:0
// to 4:2:2 and 4:4:4 (each source chroma row converted, then repeated).
template <PixelLayout kLayout, OutputSampling kSampling>
void PlanarCrossBandSse2(const BandSource& source, int rows, int width, const CrossWeights& w,
                         SampleArray* planes) {
  constexpr bool kInterleaved = kLayout == PixelLayout::Nv12 || kLayout == PixelLayout::Nv21;
  constexpr bool kSwapped = kLayout == PixelLayout::Nv21;
  constexpr int kShiftX = kLayout == PixelLayout::I444 ? 0 : 1;
  constexpr int kShiftY = kLayout == PixelLayout::I422 || kLayout == PixelLayout::I444 ? 0 : 1;
  const int vPlane = kInterleaved ? 1 : 2;
  for (int r = 0; r < rows; ++r) {
    CrossLumaRow<kInterleaved, kSwapped, kShiftX>(
        SourceRow(source, 0, r), SourceRow(source, 1, r >> kShiftY),
        SourceRow(source, vPlane, r >> kShiftY), width, w, planes[0][r]);
  }
  if constexpr (Upsampled(kLayout, kSampling)) {
    auto row = [&](int j, uint8_t* cb, uint8_t* cr) {
      const uint8_t* u = SourceRow(source, 1, j);
      const uint8_t* v = SourceRow(source, vPlane, j);
      auto scale = [&](int first, int count, uint8_t* outCb, uint8_t* outCr) {
        const int at = kInterleaved ? 2 * first : first;
        CrossChromaRow<kInterleaved, kSwapped>(u + at, v + at, count, w, outCb, outCr);
      };
      UpsampledChromaRow<kSampling>(scale, width, cb, cr);
    };
    UpsampledChromaRows<kSampling>(row, rows, width, planes);
  } else if constexpr (kSampling != OutputSampling::Gray) {
    const int chromaWidth = (width + kShiftX) >> kShiftX;
    const int chromaRows = (rows + kShiftY) >> kShiftY;
    for (int j = 0; j < chromaRows; ++j) {
      CrossChromaRow<kInterleaved, kSwapped>(SourceRow(source, 1, j), SourceRow(source, vPlane, j),
                                             chromaWidth, w, planes[1][j], planes[2][j]);
    }
  }
}

// Sixteen pixels of packed 4:2:2 with cross terms: as ConvertPacked.
template <bool kLumaFirst>
MJPEG_ALWAYS_INLINE PackedStep ConvertPackedCross(const uint8_t* in, const CrossWeights& w) {
  const __m128i a = Load16(in), b = Load16(in + 16);
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i lowA = _mm_and_si128(a, lowBytes), lowB = _mm_and_si128(b, lowBytes);
  const __m128i highA = _mm_srli_epi16(a, 8), highB = _mm_srli_epi16(b, 8);
  const __m128i chromaA = kLumaFirst ? highA : lowA, chromaB = kLumaFirst ? highB : lowB;
  const __m128i lowWords = _mm_set1_epi32(0xFFFF);
  const __m128i u =
      Centered(_mm_packs_epi32(_mm_and_si128(chromaA, lowWords), _mm_and_si128(chromaB, lowWords)));
  const __m128i v =
      Centered(_mm_packs_epi32(_mm_srli_epi32(chromaA, 16), _mm_srli_epi32(chromaB, 16)));
  const PixelChroma c = Repeated(u, v);
  const __m128i yA = kLumaFirst ? lowA : highA, yB = kLumaFirst ? lowB : highB;
  return {_mm_packus_epi16(CrossLuma8(yA, c.u0, c.v0, w), CrossLuma8(yB, c.u1, c.v1, w)),
          CrossChroma8(u, v, w)};
}

template <bool kLumaFirst, OutputSampling kSampling>
void PackedCrossRow(const uint8_t* top, const uint8_t* bottom, int width, const CrossWeights& w,
                    uint8_t* yTop, uint8_t* yBottom, uint8_t* cb, uint8_t* cr) {
  auto step = [&](const uint8_t* t, const uint8_t* b, uint8_t* y0, uint8_t* y1, __m128i* chroma) {
    const PackedStep first = ConvertPackedCross<kLumaFirst>(t, w);
    Store16(y0, first.y);
    *chroma = first.chroma;
    if constexpr (kSampling == OutputSampling::S420) {
      const PackedStep second = ConvertPackedCross<kLumaFirst>(b, w);
      if (y1 != nullptr) Store16(y1, second.y);
      *chroma = _mm_avg_epu8(first.chroma, second.chroma);
    }
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i chroma;
    step(top + 2 * x, bottom + 2 * x, yTop + x, yBottom != nullptr ? yBottom + x : nullptr,
         &chroma);
    if constexpr (kSampling != OutputSampling::Gray) {
      Store8(cb + x / 2, chroma);
      Store8(cr + x / 2, _mm_srli_si128(chroma, 8));
    }
  }
  if (x < width) {
    const int count = width - x;
    alignas(16) uint8_t paddedTop[32] = {};
    alignas(16) uint8_t paddedBottom[32] = {};
    std::memcpy(paddedTop, top + 2 * x, PackedBytes(x, width));
    if (kSampling == OutputSampling::S420)
      std::memcpy(paddedBottom, bottom + 2 * x, PackedBytes(x, width));
    TailOutput out;
    __m128i chroma;
    step(paddedTop, paddedBottom, out.y, out.yBottom, &chroma);
    std::memcpy(yTop + x, out.y, count);
    if (yBottom != nullptr) std::memcpy(yBottom + x, out.yBottom, count);
    if constexpr (kSampling != OutputSampling::Gray) {
      Store16(out.cb, chroma);
      std::memcpy(cb + x / 2, out.cb, (count + 1) / 2);
      std::memcpy(cr + x / 2, out.cb + 8, (count + 1) / 2);
    }
  }
}

template <bool kLumaFirst, OutputSampling kSampling>
void PackedCrossBandSse2(const BandSource& source, int rows, int width, const CrossWeights& w,
                         SampleArray* planes) {
  constexpr bool kChroma = kSampling != OutputSampling::Gray;
  if constexpr (kSampling == OutputSampling::S420) {
    for (int r = 0; r < rows; r += 2) {
      const bool pair = r + 1 < rows;
      PackedCrossRow<kLumaFirst, kSampling>(
          SourceRow(source, 0, r), SourceRow(source, 0, pair ? r + 1 : r), width, w, planes[0][r],
          pair ? planes[0][r + 1] : nullptr, planes[1][r / 2], planes[2][r / 2]);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      PackedCrossRow<kLumaFirst, kSampling>(
          SourceRow(source, 0, r), SourceRow(source, 0, r), width, w, planes[0][r], nullptr,
          kChroma ? planes[1][r] : nullptr, kChroma ? planes[2][r] : nullptr);
    }
  }
}

bool Diagonal(const ColorTransform& t) { return t.yu == 0 && t.yv == 0 && t.uv == 0 && t.vu == 0; }

}  // namespace

//----------------------------------------------------------------------------
// The converters

template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertBandSse2(const BandSource& source, int rows, int width, const ColorTransform& transform,
                     SampleArray* planes) {
  if constexpr (IsRgbLayout(kLayout)) {
    constexpr int kBytes = kLayout == PixelLayout::Bgr24 || kLayout == PixelLayout::Rgb24 ? 3 : 4;
    constexpr bool kRedFirst = kLayout == PixelLayout::Rgbx || kLayout == PixelLayout::Rgb24;
    RgbBandSse2<kBytes, kRedFirst, kSampling>(source, rows, width, planes);
  } else {
    if (!VectorTransform(transform) || (kLayout == PixelLayout::Gray && !Diagonal(transform))) {
      ConvertBand<kLayout, kSampling>(source, rows, width, transform, planes);
      return;
    }
    if constexpr (kLayout != PixelLayout::Gray) {
      if (!Diagonal(transform)) {
        if constexpr (Downsampled(kLayout, kSampling)) {
          // The cross-term converters do not average chroma.
          ConvertBand<kLayout, kSampling>(source, rows, width, transform, planes);
          return;
        }
        const CrossWeights weights = MakeCrossWeights(transform);
        if constexpr (kLayout == PixelLayout::Yuyv || kLayout == PixelLayout::Uyvy) {
          PackedCrossBandSse2<kLayout == PixelLayout::Yuyv, kSampling>(source, rows, width, weights,
                                                                       planes);
        } else {
          PlanarCrossBandSse2<kLayout, kSampling>(source, rows, width, weights, planes);
        }
        return;
      }
    }
    const YuvScalers scalers = MakeYuvScalers(transform);
    if constexpr (kLayout == PixelLayout::Yuyv || kLayout == PixelLayout::Uyvy) {
      PackedBandSse2<kLayout == PixelLayout::Yuyv, kSampling>(source, rows, width, scalers, planes);
    } else {
      PlanarBandSse2<kLayout, kSampling>(source, rows, width, scalers, planes);
    }
  }
}

// The pairs of the table's SSE2 column.
#define MJPEG_SSE2_BAND(layout, sampling)                                       \
  template void ConvertBandSse2<PixelLayout::layout, OutputSampling::sampling>( \
      const BandSource&, int, int, const ColorTransform&, SampleArray*)

MJPEG_SSE2_BAND(Bgrx, S420);
MJPEG_SSE2_BAND(Bgrx, S422);
MJPEG_SSE2_BAND(Bgrx, S444);
MJPEG_SSE2_BAND(Bgrx, Gray);
MJPEG_SSE2_BAND(Rgbx, S420);
MJPEG_SSE2_BAND(Rgbx, S422);
MJPEG_SSE2_BAND(Rgbx, S444);
MJPEG_SSE2_BAND(Rgbx, Gray);
MJPEG_SSE2_BAND(Bgr24, S420);
MJPEG_SSE2_BAND(Bgr24, S422);
MJPEG_SSE2_BAND(Bgr24, S444);
MJPEG_SSE2_BAND(Bgr24, Gray);
MJPEG_SSE2_BAND(Rgb24, S420);
MJPEG_SSE2_BAND(Rgb24, S422);
MJPEG_SSE2_BAND(Rgb24, S444);
MJPEG_SSE2_BAND(Rgb24, Gray);
MJPEG_SSE2_BAND(Yuyv, S420);
MJPEG_SSE2_BAND(Yuyv, S422);
MJPEG_SSE2_BAND(Yuyv, Gray);
MJPEG_SSE2_BAND(Uyvy, S420);
MJPEG_SSE2_BAND(Uyvy, S422);
MJPEG_SSE2_BAND(Uyvy, Gray);
MJPEG_SSE2_BAND(Nv12, S420);
MJPEG_SSE2_BAND(Nv12, S422);
MJPEG_SSE2_BAND(Nv12, S444);
MJPEG_SSE2_BAND(Nv12, Gray);
MJPEG_SSE2_BAND(Nv21, S420);
MJPEG_SSE2_BAND(Nv21, S422);
MJPEG_SSE2_BAND(Nv21, S444);
MJPEG_SSE2_BAND(Nv21, Gray);
MJPEG_SSE2_BAND(I420, S420);
MJPEG_SSE2_BAND(I420, S422);
MJPEG_SSE2_BAND(I420, S444);
MJPEG_SSE2_BAND(I420, Gray);
MJPEG_SSE2_BAND(I422, S420);
MJPEG_SSE2_BAND(I422, S422);
MJPEG_SSE2_BAND(I422, Gray);
MJPEG_SSE2_BAND(I444, S420);
MJPEG_SSE2_BAND(I444, S422);
MJPEG_SSE2_BAND(I444, S444);
MJPEG_SSE2_BAND(I444, Gray);
MJPEG_SSE2_BAND(Gray, S420);
MJPEG_SSE2_BAND(Gray, S422);
MJPEG_SSE2_BAND(Gray, S444);
MJPEG_SSE2_BAND(Gray, Gray);

#undef MJPEG_SSE2_BAND

}  // namespace mjpeg
