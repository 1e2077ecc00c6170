// SSE2 kernels of the two halving downsamplers, 8 output samples per step,
// every average rounded upward.
#include <emmintrin.h>

#include <type_traits>

#include "simd/scanline_kernels.h"

namespace mjpeg {

namespace {

// The rounded-up averages of the 8 horizontal sample pairs of 16 bytes, as
// 16-bit lanes.
inline __m128i PairAverages(const uint8_t* input) {
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  const __m128i even = _mm_and_si128(samples, _mm_set1_epi16(0x00FF));
  const __m128i odd = _mm_srli_epi16(samples, 8);
  return _mm_avg_epu16(even, odd);
}

inline void StoreEight(uint8_t* output, __m128i lanes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(lanes, lanes));
}

}  // namespace

void HalveRowH2V1Sse2(const uint8_t* input, uint8_t* output, uint32_t stepCount) {
  for (uint32_t step = 0; step < stepCount; ++step) {
    StoreEight(output, PairAverages(input));
    input += 16;
    output += 8;
  }
}

void HalveRowH2V2Sse2(const uint8_t* top, const uint8_t* bottom,
                      uint8_t* output, uint32_t stepCount) {
  for (uint32_t step = 0; step < stepCount; ++step) {
    StoreEight(output, _mm_avg_epu16(PairAverages(top), PairAverages(bottom)));
    top += 16;
    bottom += 16;
    output += 8;
  }
}

static_assert(std::is_same_v<decltype(&HalveRowH2V1Sse2), HalveRowH2V1Routine>);
static_assert(std::is_same_v<decltype(&HalveRowH2V2Sse2), HalveRowH2V2Routine>);

}  // namespace mjpeg
