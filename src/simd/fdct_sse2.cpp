// FdctSse2: the forward DCT with SSE2, all eight columns at once; the
// workspace must be 16-byte aligned.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/fdct_column_pass.h"
#include "simd/fdct_kernel_constants.h"
#include "simd/transform_kernels.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&FdctSse2), FdctRoutine>);

namespace {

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
// times t(n) or d(n).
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
  return _mm_srai_epi16(
      _mm_packs_epi32(_mm_srai_epi32(sums0123, 16), _mm_srai_epi32(sums4567, 16)), 1);
}

#undef MJPEG_SSE2_INLINE

}  // namespace

void FdctSse2(int16_t* workspace) {
  __m128i* rows = reinterpret_cast<__m128i*>(workspace);
  __m128i row[8];
  for (int r = 0; r < 8; ++r) row[r] = _mm_load_si128(rows + r);
  FdctColumnPass<ColumnOps>(row);
  for (int r = 0; r < 8; ++r) _mm_store_si128(rows + r, FdctRow(row[r]));
}

}  // namespace mjpeg
