// QuantizeSse2: the reciprocal quantization rule with SSE2, eight lanes at a
// time; any alignment.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/transform_kernels.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&QuantizeSse2), QuantizeRoutine>);

void QuantizeSse2(int16_t* output, const int16_t* workspace, const DivisorTable* divisors) {
  const int16_t* divisor = divisors->entries;
  const int16_t* reciprocal = divisors->entries + 64;
  const __m128i three = _mm_set1_epi16(3);
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(workspace + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisor + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocal + i));
    const __m128i sign = _mm_cmplt_epi16(x, _mm_setzero_si128());
    __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    a = _mm_add_epi16(a, _mm_srli_epi16(d, 1));
    // Divisors 1 and 2 have the reciprocals 65537 and 32769, which the
    // 16-bit entry holds less 65536: adding a back completes the product.
    const __m128i small = _mm_cmplt_epi16(d, three);
    const __m128i p = _mm_add_epi16(_mm_mulhi_epi16(a, r), _mm_and_si128(a, small));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i),
                     _mm_sub_epi16(_mm_xor_si128(p, sign), sign));
  }
}

}  // namespace mjpeg
