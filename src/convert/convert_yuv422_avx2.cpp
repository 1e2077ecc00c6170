// AVX2 conversion of packed 4:2:2 stripes (YUYV, UYVY) into 4:2:0 planes,
// 32 pixels of a row pair per step: luma copied, chroma the rounded-up
// average of each row pair, the samples of the SSE2 converters (whose steps
// and portable tail finish each row). Built only where transform_kernels.h
// says so (MJPEG_AVX2_KERNELS).
#include "codec/stripe_kernels.h"

#if MJPEG_AVX2_KERNELS

#include <immintrin.h>
#include <xmmintrin.h>

#include <type_traits>

#include "convert/converters.h"
#include "simd/always_inline.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&ConvertYuyvAvx2), StripeConverter>);
static_assert(std::is_same_v<decltype(&ConvertUyvyAvx2), StripeConverter>);

namespace {

MJPEG_ALWAYS_INLINE __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The even bytes (odd: the odd bytes) of a and b as 16-bit lanes, packed
// within each 128-bit lane: 8 bytes of a's low lane, 8 of b's low lane | the
// same of the high lanes.
template <bool kOdd>
MJPEG_ALWAYS_INLINE __m256i PackBytes(__m256i a, __m256i b, __m256i lowBytes) {
  if constexpr (kOdd) {
    return _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
  } else {
    return _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes));
  }
}

struct Constants {
  __m256i lowBytes;     // 0x00FF in every 16-bit lane
  __m256i chromaSplit;  // per 8-byte unit U V U V U V U V: U U U U V V V V
  __m256i chromaOrder;  // the 32-bit units of the split chroma: Cb 0-15 | Cr 0-15
};

MJPEG_ALWAYS_INLINE Constants MakeConstants() {
  return {_mm256_set1_epi16(0x00FF),
          _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15,  //
                           0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15),
          _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7)};
}

// 16 pairs (64 bytes) of each row of a pair. The in-lane packs leave the
// 8-byte units of luma in the order pixels 0-7, 16-23 | 8-15, 24-31 (one
// 64-bit permutation puts them right), and those of the chroma averages
// U V of pairs 0-3, 8-11 | 4-7, 12-15; split into U U U U V V V V per unit,
// their 32-bit units are Cb 0-3, Cr 0-3, Cb 8-11, Cr 8-11 | Cb 4-7, Cr 4-7,
// Cb 12-15, Cr 12-15, which one 32-bit permutation orders.
template <int kLumaOffset>
MJPEG_ALWAYS_INLINE void ConvertStep(const uint8_t* t, const uint8_t* b, const Constants& k,
                                     uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb,
                                     uint8_t* cr) {
  constexpr bool kLumaOdd = kLumaOffset == 1;
  _mm_prefetch(reinterpret_cast<const char*>(t + 64), _MM_HINT_NTA);
  _mm_prefetch(reinterpret_cast<const char*>(b + 64), _MM_HINT_NTA);
  const __m256i t0 = Load32(t), t1 = Load32(t + 32);
  const __m256i b0 = Load32(b), b1 = Load32(b + 32);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaTop),
                      _mm256_permute4x64_epi64(PackBytes<kLumaOdd>(t0, t1, k.lowBytes), 0xD8));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaBottom),
                      _mm256_permute4x64_epi64(PackBytes<kLumaOdd>(b0, b1, k.lowBytes), 0xD8));
  const __m256i chroma = PackBytes<!kLumaOdd>(_mm256_avg_epu8(t0, b0), _mm256_avg_epu8(t1, b1),
                                              k.lowBytes);
  const __m256i split = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(chroma, k.chromaSplit), k.chromaOrder);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(split));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(split, 1));
}

// Steps of 16 pairs while they lie inside the row (a step reads exactly its
// pairs' bytes); the SSE2 steps and the portable code take the rest.
template <int kLumaOffset>
void ConvertStripeAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                       int width) {
  const Constants k = MakeConstants();
  const int pairs = width / 2;
  for (int j = 0; j < rows / 2; ++j) {
    const uint8_t* top = source + 2 * j * pitch;
    const uint8_t* bottom = top + pitch;
    uint8_t* lumaTop = planes[0][2 * j];
    uint8_t* lumaBottom = planes[0][2 * j + 1];
    uint8_t* cb = planes[1][j];
    uint8_t* cr = planes[2][j];
    int q = 0;
    for (; q + 16 <= pairs; q += 16) {
      ConvertStep<kLumaOffset>(top + 4 * q, bottom + 4 * q, k, lumaTop + 2 * q,
                               lumaBottom + 2 * q, cb + q, cr + q);
    }
    if (2 * q < width) {
      ConvertPackedPairsSse2(top, bottom, kLumaOffset, q, width, lumaTop, lumaBottom, cb, cr);
    }
  }
}

}  // namespace

void ConvertYuyvAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                     int width) {
  ConvertStripeAvx2<0>(source, pitch, planes, rows, width);
}

void ConvertUyvyAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                     int width) {
  ConvertStripeAvx2<1>(source, pitch, planes, rows, width);
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
