// TransformBlockSse2: centring, FdctSse2, QuantizeSse2 and the zero-AC test
// of one block in registers, without the workspace round trips; and its two
// pair forms, one block after the other.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/always_inline.h"
#include "simd/transform_block_body.h"
#include "simd/transform_kernels.h"
#include "simd/transform_sse2_ops.h"

namespace mjpeg {

// Each block goes from 8-bit samples to quantized coefficients without leaving registers except
// for the final row stores; the pair forms simply call the single-block routine twice. These
// asserts stop the build if a signature drifts from the routine type shared with the other
// variants.
static_assert(std::is_same_v<decltype(&TransformBlockSse2), BlockTransformRoutine>);
static_assert(std::is_same_v<decltype(&TransformAdjacentPairSse2), AdjacentPairTransformRoutine>);
static_assert(std::is_same_v<decltype(&TransformPlanePairSse2), PlanePairTransformRoutine>);

namespace {

// The quantizer rows of one block and its output rows.
struct BlockRows {
  const BlockQuantizer& quantizer;
  int16_t* output;

  static __m128i Row(const int16_t* table, int r) {
    // The pointer steps in whole vectors, so row r starts at entry 8 * r: row 3 is entries 24..31.
    // The unaligned load asks no 16-byte alignment of the tables.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table) + r);
  }
  __m128i Reciprocal(int r) const { return Row(quantizer.reciprocal, r); }
  __m128i Half(int r) const { return Row(quantizer.half, r); }
  __m128i Small(int r) const { return Row(quantizer.small, r); }
  void Store(int r, __m128i q) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output) + r, q);
  }
};

template <bool AnySmall>
MJPEG_ALWAYS_INLINE int32_t TransformOneBlock(const uint8_t* const* rows, uint32_t column,
                                              const BlockQuantizer& quantizer,
                                              int16_t* output) {
  using transform_sse2::Sse2Ops;
  const __m128i zero = _mm_setzero_si128();
  __m128i row[8];
  for (int r = 0; r < 8; ++r) {
    // Reads exactly eight bytes, so nothing beyond column + 7 is touched.
    const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + column));
    // Samples stay 0..255 here; TransformSampleRows removes the offset after its column pass.
    row[r] = _mm_unpacklo_epi8(samples, zero);
  }
  const __m128i ac = TransformSampleRows<Sse2Ops, AnySmall>(row, BlockRows{quantizer, output});
  // The mask has two bits per 16-bit lane and is 0xFFFF only if all eight lanes are 0; a nonzero
  // lane 2 alone gives 0xFFCF.
  return _mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) == 0xFFFF ? 1 : 0;
}

}  // namespace

int32_t TransformBlockSse2(const uint8_t* const* rows, uint32_t column,
                           const BlockQuantizer* quantizer, int16_t* output) {
  // anySmall must be nonzero if any divisor is 1 or 2, since only the true form adds back the
  // 65536 missing from their reciprocals. With divisor 2 and x = 5, a is 6, the high product -3,
  // and -3 + 6 gives 3.
  return quantizer->anySmall ? TransformOneBlock<true>(rows, column, *quantizer, output)
                             : TransformOneBlock<false>(rows, column, *quantizer, output);
}

void TransformAdjacentPairSse2(const uint8_t* const* rows, uint32_t column,
                               const BlockQuantizer* quantizer, int16_t* output,
                               int32_t* acZero) {
  acZero[0] = TransformBlockSse2(rows, column, quantizer, output);
  // The second block reads samples column + 8 to column + 15, and output needs room for 128
  // entries.
  acZero[1] = TransformBlockSse2(rows, column + 8, quantizer, output + 64);
}

void TransformPlanePairSse2(const uint8_t* const* rows0, const uint8_t* const* rows1,
                            uint32_t column, const BlockQuantizer* quantizer0,
                            const BlockQuantizer* quantizer1, int16_t* output,
                            int32_t* acZero) {
  acZero[0] = TransformBlockSse2(rows0, column, quantizer0, output);
  // The quantizers are only read, so both pointers may name the same one.
  acZero[1] = TransformBlockSse2(rows1, column, quantizer1, output + 64);
}

}  // namespace mjpeg
