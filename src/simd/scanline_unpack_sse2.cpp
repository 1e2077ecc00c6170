// SSE2 kernels that split packed 4:2:2 pixels, 16 pixels (32 bytes) per step.
#include <emmintrin.h>

#include <type_traits>

#include "simd/scanline_kernels.h"

namespace mjpeg {

namespace {

// lumaInLowBytes: Y0 U Y1 V order; otherwise U Y0 V Y1.
template <bool lumaInLowBytes>
void UnpackPairs(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                 uint32_t stepCount) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (uint32_t step = 0; step < stepCount; ++step) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i second =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
    const __m128i firstLow = _mm_and_si128(first, lowBytes);
    const __m128i secondLow = _mm_and_si128(second, lowBytes);
    const __m128i firstHigh = _mm_srli_epi16(first, 8);
    const __m128i secondHigh = _mm_srli_epi16(second, 8);
    const __m128i y = lumaInLowBytes ? _mm_packus_epi16(firstLow, secondLow)
                                     : _mm_packus_epi16(firstHigh, secondHigh);
    // Chroma bytes U0 V0 U1 V1 ... U7 V7.
    const __m128i chroma = lumaInLowBytes ? _mm_packus_epi16(firstHigh, secondHigh)
                                          : _mm_packus_epi16(firstLow, secondLow);
    const __m128i u = _mm_and_si128(chroma, lowBytes);
    const __m128i v = _mm_srli_epi16(chroma, 8);
    // Each 16-bit lane holding a sample s becomes the two bytes s, s.
    const __m128i uTwice = _mm_or_si128(u, _mm_slli_epi16(u, 8));
    const __m128i vTwice = _mm_or_si128(v, _mm_slli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), uTwice);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), vTwice);
    pixels += 32;
    luma += 16;
    cb += 16;
    cr += 16;
  }
}

}  // namespace

void UnpackYuyvSse2(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                    uint8_t* cr, uint32_t stepCount) {
  UnpackPairs<true>(pixels, luma, cb, cr, stepCount);
}

void UnpackUyvySse2(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                    uint8_t* cr, uint32_t stepCount) {
  UnpackPairs<false>(pixels, luma, cb, cr, stepCount);
}

static_assert(std::is_same_v<decltype(&UnpackYuyvSse2), UnpackPairsRoutine>);
static_assert(std::is_same_v<decltype(&UnpackUyvySse2), UnpackPairsRoutine>);

}  // namespace mjpeg
