// The forward DCT of the two MMX kernels, which differ only in how they
// reverse the upper half of a row. Included only by fdct_mmx.cpp and
// fdct_mmxext.cpp, so it is compiled with MMX and nothing later.
#pragma once

#include <mmintrin.h>

#include <cstdint>

#include "simd/always_inline.h"
#include "simd/fdct_column_pass.h"
#include "simd/fdct_kernel_constants.h"
#include "simd/mmx_access.h"

namespace mjpeg {
namespace fdct_mmx {

struct ColumnOps {
  using Vector = __m64;
  static MJPEG_ALWAYS_INLINE __m64 AddSaturate(__m64 a, __m64 b) { return _mm_adds_pi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m64 SubtractSaturate(__m64 a, __m64 b) { return _mm_subs_pi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m64 ShiftLeft3(__m64 v) { return _mm_slli_pi16(v, 3); }
  static MJPEG_ALWAYS_INLINE __m64 High(__m64 v, const FdctLanes8& k) {
    return _mm_mulhi_pi16(v, LoadMmx(k.lane));
  }
  static MJPEG_ALWAYS_INLINE __m64 Mul0707(__m64 v) { return _mm_adds_pi16(v, High(v, FdctColumnMul0707)); }
  static MJPEG_ALWAYS_INLINE __m64 Mul0541(__m64 v) { return _mm_adds_pi16(v, High(v, FdctColumnMul0541)); }
  static MJPEG_ALWAYS_INLINE __m64 Mul1306(__m64 v) { return _mm_adds_pi16(v, High(v, FdctColumnMul1306)); }
  static MJPEG_ALWAYS_INLINE __m64 Mul0383(__m64 v) { return High(v, FdctColumnMul0383); }
};

// y(k) = S(acc(k) >> 16) >> 1 for the two 32-bit sums of each pair.
MJPEG_ALWAYS_INLINE __m64 DescaleRowSums(__m64 sums01, __m64 sums23) {
  return _mm_srai_pi16(
      _mm_packs_pi32(_mm_srai_pi32(sums01, 16), _mm_srai_pi32(sums23, 16)), 1);
}

// ReverseHalf::Apply(x4 x5 x6 x7) gives x7 x6 x5 x4.
template <typename ReverseHalf>
MJPEG_ALWAYS_INLINE void Fdct(int16_t* workspace) {
  for (int half = 0; half < 2; ++half) {
    __m64 rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = LoadMmx(workspace + 8 * r + 4 * half);
    FdctColumnPass<ColumnOps>(rows);
    for (int r = 0; r < 8; ++r) StoreMmx(workspace + 8 * r + 4 * half, rows[r]);
  }

  const __m64* table = reinterpret_cast<const __m64*>(FdctRowCoefficientsMmx.entry);
  for (int r = 0; r < 8; ++r) {
    int16_t* row = workspace + 8 * r;
    const __m64 low = LoadMmx(row);
    const __m64 reversedHigh = ReverseHalf::Apply(LoadMmx(row + 4));
    const __m64 t = _mm_adds_pi16(low, reversedHigh);     // t0 t1 t2 t3
    const __m64 d = _mm_subs_pi16(low, reversedHigh);     // d0 d1 d2 d3
    const __m64 first = _mm_unpacklo_pi32(t, d);           // t0 t1 d0 d1
    const __m64 second = _mm_unpackhi_pi32(t, d);          // t2 t3 d2 d3
    __m64 sums[4];
    for (int pair = 0; pair < 4; ++pair) {
      sums[pair] = _mm_add_pi32(_mm_madd_pi16(first, table[2 * pair]),
                                _mm_madd_pi16(second, table[2 * pair + 1]));
    }
    StoreMmx(row, DescaleRowSums(sums[0], sums[1]));
    StoreMmx(row + 4, DescaleRowSums(sums[2], sums[3]));
  }
}

}  // namespace fdct_mmx
}  // namespace mjpeg
