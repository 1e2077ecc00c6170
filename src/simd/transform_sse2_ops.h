// The vector operations of the SSE2 transform kernels, shared by FdctSse2,
// QuantizeSse2 and the fused TransformBlockSse2 so that they compute exactly
// the same values. Included only by SSE2 kernel files.
#pragma once

#include <emmintrin.h>

#include "simd/fdct_column_pass.h"
#include "simd/fdct_kernel_constants.h"

namespace mjpeg {
namespace transform_sse2 {

#define MJPEG_SSE2_INLINE inline __attribute__((always_inline))

MJPEG_SSE2_INLINE __m128i LoadConstant(const FdctLanes8& lanes) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.lane));
}

struct ColumnOps {
  using Vector = __m128i;
  static MJPEG_SSE2_INLINE __m128i AddSaturate(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
  static MJPEG_SSE2_INLINE __m128i SubtractSaturate(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
  static MJPEG_SSE2_INLINE __m128i ShiftLeft3(__m128i v) { return _mm_slli_epi16(v, 3); }
  static MJPEG_SSE2_INLINE __m128i High(__m128i v, const FdctLanes8& k) {
    return _mm_mulhi_epi16(v, LoadConstant(k));
  }
  static MJPEG_SSE2_INLINE __m128i Mul0707(__m128i v) { return _mm_adds_epi16(v, High(v, FdctColumnMul0707)); }
  static MJPEG_SSE2_INLINE __m128i Mul0541(__m128i v) { return _mm_adds_epi16(v, High(v, FdctColumnMul0541)); }
  static MJPEG_SSE2_INLINE __m128i Mul1306(__m128i v) { return _mm_adds_epi16(v, High(v, FdctColumnMul1306)); }
  static MJPEG_SSE2_INLINE __m128i Mul0383(__m128i v) { return High(v, FdctColumnMul0383); }
};

// One row: y(k) = S(acc(k) >> 16) >> 1, acc(k) the sum over n of R(k, n)
// times t(n) or d(n). For 8-bit samples acc(k) >> 16 always fits 16 bits (the
// kernel checks follow every value through a wide-integer model), so this is
// acc(k) >> 17, packed.
MJPEG_SSE2_INLINE __m128i FdctRow(__m128i x) {
  // Lanes 0..3 of the reversed row: x7 x6 x5 x4.
  const __m128i reversed = _mm_shufflelo_epi16(_mm_shuffle_epi32(x, 0x4E), 0x1B);
  const __m128i t = _mm_adds_epi16(x, reversed);
  const __m128i d = _mm_subs_epi16(x, reversed);
  const __m128i mixed = _mm_unpacklo_epi32(t, d);             // t0 t1 d0 d1 t2 t3 d2 d3
  const __m128i swapped = _mm_shuffle_epi32(mixed, 0x4E);     // t2 t3 d2 d3 t0 t1 d0 d1
  const FdctLanes8* tables = FdctRowCoefficientsSse2.table;
  const __m128i sums0123 = _mm_add_epi32(_mm_madd_epi16(mixed, LoadConstant(tables[0])),
                                         _mm_madd_epi16(swapped, LoadConstant(tables[1])));
  const __m128i sums4567 = _mm_add_epi32(_mm_madd_epi16(mixed, LoadConstant(tables[2])),
                                         _mm_madd_epi16(swapped, LoadConstant(tables[3])));
  return _mm_packs_epi32(_mm_srai_epi32(sums0123, 17), _mm_srai_epi32(sums4567, 17));
}

// The reciprocal rule on eight coefficients x with their divisors d and
// reciprocals r.
MJPEG_SSE2_INLINE __m128i QuantizeRow(__m128i x, __m128i d, __m128i r) {
  const __m128i sign = _mm_cmplt_epi16(x, _mm_setzero_si128());
  __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
  a = _mm_add_epi16(a, _mm_srli_epi16(d, 1));
  // Divisors 1 and 2 have the reciprocals 65537 and 32769, which the
  // 16-bit entry holds less 65536: adding a back completes the product.
  const __m128i small = _mm_cmplt_epi16(d, _mm_set1_epi16(3));
  const __m128i p = _mm_add_epi16(_mm_mulhi_epi16(a, r), _mm_and_si128(a, small));
  return _mm_sub_epi16(_mm_xor_si128(p, sign), sign);
}

#undef MJPEG_SSE2_INLINE

}  // namespace transform_sse2
}  // namespace mjpeg
