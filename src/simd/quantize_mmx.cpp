// QuantizeMmx: the reciprocal quantization rule with MMX, four lanes at a
// time; any alignment.
#include <mmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/mmx_access.h"
#include "simd/transform_kernels.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&QuantizeMmx), QuantizeRoutine>);

void QuantizeMmx(int16_t* output, const int16_t* workspace, const DivisorTable* divisors) {
  const int16_t* divisor = divisors->entries;
  const int16_t* reciprocal = divisors->entries + 64;
  const __m64 three = _mm_set1_pi16(3);
  for (int i = 0; i < 64; i += 4) {
    const __m64 x = LoadMmx(workspace + i);
    const __m64 d = LoadMmx(divisor + i);
    const __m64 r = LoadMmx(reciprocal + i);
    const __m64 sign = _mm_cmpgt_pi16(_mm_setzero_si64(), x);
    __m64 a = _mm_sub_pi16(_mm_xor_si64(x, sign), sign);
    a = _mm_add_pi16(a, _mm_srli_pi16(d, 1));
    // Divisors 1 and 2 have the reciprocals 65537 and 32769, which the
    // 16-bit entry holds less 65536: adding a back completes the product.
    const __m64 small = _mm_cmpgt_pi16(three, d);
    const __m64 p = _mm_add_pi16(_mm_mulhi_pi16(a, r), _mm_and_si64(a, small));
    StoreMmx(output + i, _mm_sub_pi16(_mm_xor_si64(p, sign), sign));
  }
}

}  // namespace mjpeg
