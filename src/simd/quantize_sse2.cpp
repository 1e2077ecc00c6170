// QuantizeSse2: the reciprocal quantization rule with SSE2, eight lanes at a
// time; any alignment.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/transform_kernels.h"
#include "simd/transform_sse2_ops.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&QuantizeSse2), QuantizeRoutine>);

// Lanes keep their positions, so workspace and divisors must share one coefficient order.
void QuantizeSse2(int16_t* output, const int16_t* workspace, const DivisorTable* divisors) {
  const int16_t* divisor = divisors->entries;
  // Reciprocals follow the 64 divisors in the same table: coefficient 10 uses entries 10 and 74.
  const int16_t* reciprocal = divisors->entries + 64;
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(workspace + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisor + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocal + i));
    // The eight inputs are loaded before this store, so output may equal workspace, but not
    // overlap it at a later offset.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), transform_sse2::QuantizeRow(x, d, r));
  }
}

}  // namespace mjpeg
