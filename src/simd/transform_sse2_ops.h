// The vector operations of the SSE2 transform kernels, shared by FdctSse2,
// QuantizeSse2 and the fused TransformBlockSse2 so that they compute exactly
// the same values. Included only by SSE2 kernel files.
#pragma once

#include <emmintrin.h>

#include "simd/always_inline.h"
#include "simd/fdct_column_pass.h"
#include "simd/fdct_kernel_constants.h"
#include "simd/transform_block_body.h"

namespace mjpeg {
namespace transform_sse2 {

MJPEG_ALWAYS_INLINE __m128i LoadConstant(const FdctLanes8& lanes) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.lane));
}

// One row of a block per vector: the operations of the column pass and of
// transform_block_body.h.
struct Sse2Ops {
  using Vector = __m128i;
  static constexpr bool PairedSums = false;
  static MJPEG_ALWAYS_INLINE __m128i AddSaturate(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i SubtractSaturate(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i ShiftLeft3(__m128i v) { return _mm_slli_epi16(v, 3); }
  static MJPEG_ALWAYS_INLINE __m128i High(__m128i v, const FdctLanes8& k) {
    return _mm_mulhi_epi16(v, LoadConstant(k));
  }
  static MJPEG_ALWAYS_INLINE __m128i Mul0707(__m128i v) { return _mm_adds_epi16(v, High(v, FdctColumnMul0707)); }
  static MJPEG_ALWAYS_INLINE __m128i Mul0541(__m128i v) { return _mm_adds_epi16(v, High(v, FdctColumnMul0541)); }
  static MJPEG_ALWAYS_INLINE __m128i Mul1306(__m128i v) { return _mm_adds_epi16(v, High(v, FdctColumnMul1306)); }
  static MJPEG_ALWAYS_INLINE __m128i Mul0383(__m128i v) { return High(v, FdctColumnMul0383); }

  static MJPEG_ALWAYS_INLINE __m128i Zero() { return _mm_setzero_si128(); }
  static MJPEG_ALWAYS_INLINE __m128i SampleOffset() { return _mm_set1_epi16(8 * 8 * 128); }
  static MJPEG_ALWAYS_INLINE __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i Subtract(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
  // Both through the sign mask of x: (v XOR s) - s.
  static MJPEG_ALWAYS_INLINE __m128i Absolute(__m128i x) { return WithSignOf(x, x); }
  static MJPEG_ALWAYS_INLINE __m128i WithSignOf(__m128i p, __m128i x) {
    const __m128i sign = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(p, sign), sign);
  }
  static MJPEG_ALWAYS_INLINE __m128i MulHigh(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i DropFirstLane(__m128i v) { return _mm_srli_si128(v, 2); }
  static MJPEG_ALWAYS_INLINE __m128i SwapHalves(__m128i v) { return _mm_shuffle_epi32(v, 0x4E); }
  // The two 64-bit halves swapped, then lanes 0..3 reversed.
  static MJPEG_ALWAYS_INLINE __m128i Mirrored(__m128i v) {
    return _mm_shufflelo_epi16(SwapHalves(v), 0x1B);
  }
  static MJPEG_ALWAYS_INLINE __m128i InterleaveLow32(__m128i a, __m128i b) {
    return _mm_unpacklo_epi32(a, b);
  }
  static MJPEG_ALWAYS_INLINE __m128i RowCoefficients(int table) {
    return LoadConstant(FdctRowCoefficientsSse2.table[table]);
  }
  static MJPEG_ALWAYS_INLINE __m128i MultiplyAdd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i Add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static MJPEG_ALWAYS_INLINE __m128i PackShifted17(__m128i low, __m128i high) {
    return _mm_packs_epi32(_mm_srai_epi32(low, 17), _mm_srai_epi32(high, 17));
  }
};

// The name under which FdctSse2 runs the column pass.
using ColumnOps = Sse2Ops;

MJPEG_ALWAYS_INLINE __m128i FdctRow(__m128i x) { return FdctRowPass<Sse2Ops>(x); }

// The reciprocal rule on eight coefficients x with their divisors d and
// reciprocals r.
MJPEG_ALWAYS_INLINE __m128i QuantizeRow(__m128i x, __m128i d, __m128i r) {
  const __m128i sign = _mm_cmplt_epi16(x, _mm_setzero_si128());
  __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
  a = _mm_add_epi16(a, _mm_srli_epi16(d, 1));
  // Divisors 1 and 2 have the reciprocals 65537 and 32769, which the
  // 16-bit entry holds less 65536: adding a back completes the product.
  const __m128i small = _mm_cmplt_epi16(d, _mm_set1_epi16(3));
  const __m128i p = _mm_add_epi16(_mm_mulhi_epi16(a, r), _mm_and_si128(a, small));
  return _mm_sub_epi16(_mm_xor_si128(p, sign), sign);
}

}  // namespace transform_sse2
}  // namespace mjpeg
