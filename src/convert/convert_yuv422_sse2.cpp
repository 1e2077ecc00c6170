// SSE2 conversion of packed 4:2:2 stripes (YUYV, UYVY) into 4:2:0 planes:
// luma copied, chroma the rounded-up average of each row pair.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&ConvertYuyvSse2), StripeConverter>);
static_assert(std::is_same_v<decltype(&ConvertUyvySse2), StripeConverter>);

namespace {

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The even bytes of a and b, packed into 16 bytes (odd: shift first).
template <bool kOdd>
inline __m128i PackBytes(__m128i a, __m128i b) {
  if (kOdd) return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  const __m128i low = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}

// One row pair from pixel pair `firstPair` on: 8 pairs (32 bytes) of each
// row per step, then single pairs, then the half pair of an odd width.
// kLumaOffset: position of Y0 in a 4-byte pair (Y1 follows 2 bytes later);
// U sits at the other parity, V 2 bytes after it.
template <int kLumaOffset>
void ConvertPairsSse2(const uint8_t* top, const uint8_t* bottom, int firstPair, int width,
                      uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  constexpr int kChromaOffset = 1 - kLumaOffset;
  constexpr bool kLumaOdd = kLumaOffset == 1;
  const int pairs = width / 2;
  int q = firstPair;
  for (; q + 8 <= pairs; q += 8) {
    const uint8_t* t = top + 4 * q;
    const uint8_t* b = bottom + 4 * q;
    _mm_prefetch(reinterpret_cast<const char*>(t + 32), _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(b + 32), _MM_HINT_NTA);
    const __m128i t0 = Load16(t), t1 = Load16(t + 16);
    const __m128i b0 = Load16(b), b1 = Load16(b + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + 2 * q),
                     PackBytes<kLumaOdd>(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + 2 * q),
                     PackBytes<kLumaOdd>(b0, b1));
    // (top + bottom + 1) >> 1 per byte, then U V U V ... split in two.
    const __m128i chroma = PackBytes<!kLumaOdd>(_mm_avg_epu8(t0, b0),
                                                _mm_avg_epu8(t1, b1));
    const __m128i zero = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + q),
                     PackBytes<false>(chroma, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + q),
                     PackBytes<true>(chroma, zero));
  }
  for (; q < pairs; ++q) {
    const uint8_t* t = top + 4 * q;
    const uint8_t* b = bottom + 4 * q;
    lumaTop[2 * q] = t[kLumaOffset];
    lumaTop[2 * q + 1] = t[kLumaOffset + 2];
    lumaBottom[2 * q] = b[kLumaOffset];
    lumaBottom[2 * q + 1] = b[kLumaOffset + 2];
    cb[q] = static_cast<uint8_t>((t[kChromaOffset] + b[kChromaOffset] + 1) >> 1);
    cr[q] = static_cast<uint8_t>((t[kChromaOffset + 2] + b[kChromaOffset + 2] + 1) >> 1);
  }
  if (width % 2 != 0) {
    lumaTop[width - 1] = top[4 * pairs + kLumaOffset];
    lumaBottom[width - 1] = bottom[4 * pairs + kLumaOffset];
  }
}

template <int kLumaOffset>
void ConvertStripeSse2(const uint8_t* source, ptrdiff_t pitch,
                       SampleArray* planes, int rows, int width) {
  for (int j = 0; j < rows / 2; ++j) {
    const uint8_t* top = source + 2 * j * pitch;
    ConvertPairsSse2<kLumaOffset>(top, top + pitch, 0, width, planes[0][2 * j],
                                  planes[0][2 * j + 1], planes[1][j], planes[2][j]);
  }
}

}  // namespace

void ConvertPackedPairsSse2(const uint8_t* top, const uint8_t* bottom, int lumaOffset,
                            int firstPair, int width, uint8_t* lumaTop, uint8_t* lumaBottom,
                            uint8_t* cb, uint8_t* cr) {
  if (lumaOffset == 0) {
    ConvertPairsSse2<0>(top, bottom, firstPair, width, lumaTop, lumaBottom, cb, cr);
  } else {
    ConvertPairsSse2<1>(top, bottom, firstPair, width, lumaTop, lumaBottom, cb, cr);
  }
}

void ConvertYuyvSse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width) {
  ConvertStripeSse2<0>(source, pitch, planes, rows, width);
}

void ConvertUyvySse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width) {
  ConvertStripeSse2<1>(source, pitch, planes, rows, width);
}

}  // namespace mjpeg
