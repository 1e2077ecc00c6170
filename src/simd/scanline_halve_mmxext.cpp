// The halving downsamplers for processors with the MMX extensions, 8 output
// samples per step, every average rounded upward. They need only MMX
// instructions and leave the MMX state in use; the caller empties it.
#include <mmintrin.h>

#include <type_traits>

#include "simd/mmx_access.h"
#include "simd/scanline_kernels.h"

namespace mjpeg {

namespace {

// (a + b + 1) >> 1 of 16-bit lanes below 512.
inline __m64 AverageUp(__m64 a, __m64 b) {
  return _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(a, b), _mm_set1_pi16(1)), 1);
}

// The rounded-up averages of the 4 horizontal sample pairs of 8 bytes, as
// 16-bit lanes.
inline __m64 PairAverages(const uint8_t* input) {
  const __m64 samples = LoadMmx(input);
  return AverageUp(_mm_and_si64(samples, _mm_set1_pi16(0x00FF)),
                   _mm_srli_pi16(samples, 8));
}

inline void StoreEight(uint8_t* output, __m64 low, __m64 high) {
  StoreMmx(output, _mm_packs_pu16(low, high));
}

}  // namespace

void HalveRowH2V1MmxExt(const uint8_t* input, uint8_t* output, uint32_t stepCount) {
  for (uint32_t step = 0; step < stepCount; ++step) {
    StoreEight(output, PairAverages(input), PairAverages(input + 8));
    input += 16;
    output += 8;
  }
}

void HalveRowH2V2MmxExt(const uint8_t* top, const uint8_t* bottom,
                        uint8_t* output, uint32_t stepCount) {
  for (uint32_t step = 0; step < stepCount; ++step) {
    StoreEight(output, AverageUp(PairAverages(top), PairAverages(bottom)),
               AverageUp(PairAverages(top + 8), PairAverages(bottom + 8)));
    top += 16;
    bottom += 16;
    output += 8;
  }
}

static_assert(std::is_same_v<decltype(&HalveRowH2V1MmxExt), HalveRowH2V1Routine>);
static_assert(std::is_same_v<decltype(&HalveRowH2V2MmxExt), HalveRowH2V2Routine>);

}  // namespace mjpeg
