// TransformBlockSse2: centring, FdctSse2, QuantizeSse2 and the zero-AC test
// of one block in registers, without the workspace round trips.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/transform_kernels.h"
#include "simd/transform_sse2_ops.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&TransformBlockSse2), BlockTransformRoutine>);

namespace {

// The reciprocal rule with the halves and small-divisor lanes given.
template <bool AnySmall>
inline __attribute__((always_inline)) __m128i QuantizeWithHalves(__m128i x,
                                                                 const BlockQuantizer& q, int r) {
  const __m128i* reciprocal = reinterpret_cast<const __m128i*>(q.reciprocal) + r;
  const __m128i* half = reinterpret_cast<const __m128i*>(q.half) + r;
  const __m128i* small = reinterpret_cast<const __m128i*>(q.small) + r;
  const __m128i sign = _mm_srai_epi16(x, 15);
  const __m128i a = _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(x, sign), sign), _mm_loadu_si128(half));
  __m128i p = _mm_mulhi_epi16(a, _mm_loadu_si128(reciprocal));
  if (AnySmall) p = _mm_add_epi16(p, _mm_and_si128(a, _mm_loadu_si128(small)));
  return _mm_sub_epi16(_mm_xor_si128(p, sign), sign);
}

template <bool AnySmall>
inline __attribute__((always_inline)) int32_t TransformBlock(const uint8_t* const* rows,
                                                             uint32_t column,
                                                             const BlockQuantizer& quantizer,
                                                             int16_t* output) {
  using namespace transform_sse2;
  const __m128i zero = _mm_setzero_si128();
  __m128i row[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + column));
    row[r] = _mm_unpacklo_epi8(samples, zero);
  }
  // The column pass of the samples as they are (0..255) instead of centred:
  // every difference it forms is the same, no sum saturates, and of the sums
  // only output row 0 keeps the offset, 8 * 8 * 128 in every column.
  FdctColumnPass<ColumnOps>(row);
  row[0] = _mm_sub_epi16(row[0], _mm_set1_epi16(8 * 8 * 128));

  __m128i* out = reinterpret_cast<__m128i*>(output);
  // Lanes of any AC coefficient: all of them but the first.
  __m128i ac = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i q = QuantizeWithHalves<AnySmall>(FdctRow(row[r]), quantizer, r);
    _mm_storeu_si128(out + r, q);
    ac = _mm_or_si128(ac, r == 0 ? _mm_srli_si128(q, 2) : q);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) == 0xFFFF ? 1 : 0;
}

}  // namespace

int32_t TransformBlockSse2(const uint8_t* const* rows, uint32_t column,
                           const BlockQuantizer* quantizer, int16_t* output) {
  return quantizer->anySmall ? TransformBlock<true>(rows, column, *quantizer, output)
                             : TransformBlock<false>(rows, column, *quantizer, output);
}

}  // namespace mjpeg
