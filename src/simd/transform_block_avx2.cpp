// The pair kernels with AVX2: two blocks through the fused block transform at
// once, block 0 in the low and block 1 in the high 128-bit lane of every
// vector. Multiply-add, pack, shuffles and byte shifts of AVX2 work within
// 128-bit lanes, so each lane computes what TransformBlockSse2 computes for
// its block. Built only where transform_kernels.h says so.
#include "simd/transform_kernels.h"

#if MJPEG_AVX2_KERNELS

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd/always_inline.h"
#include "simd/transform_avx2_constants.h"
#include "simd/transform_block_body.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&TransformAdjacentPairAvx2), AdjacentPairTransformRoutine>);
static_assert(std::is_same_v<decltype(&TransformPlanePairAvx2), PlanePairTransformRoutine>);

namespace {

MJPEG_ALWAYS_INLINE __m256i LoadConstant(const FdctLanes16& lanes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.lane));
}

// One row of each of two blocks per vector: the operations of the column
// pass and of transform_block_body.h.
struct Avx2Ops {
  using Vector = __m256i;
  static constexpr bool PairedSums = true;
  static MJPEG_ALWAYS_INLINE __m256i AddSaturate(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i SubtractSaturate(__m256i a, __m256i b) { return _mm256_subs_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i ShiftLeft3(__m256i v) { return _mm256_slli_epi16(v, 3); }
  static MJPEG_ALWAYS_INLINE __m256i High(__m256i v, const FdctLanes16& k) {
    return _mm256_mulhi_epi16(v, LoadConstant(k));
  }
  static MJPEG_ALWAYS_INLINE __m256i Mul0707(__m256i v) {
    return _mm256_adds_epi16(v, High(v, TransformConstantsAvx2.columnMul0707));
  }
  static MJPEG_ALWAYS_INLINE __m256i Mul0541(__m256i v) {
    return _mm256_adds_epi16(v, High(v, TransformConstantsAvx2.columnMul0541));
  }
  static MJPEG_ALWAYS_INLINE __m256i Mul1306(__m256i v) {
    return _mm256_adds_epi16(v, High(v, TransformConstantsAvx2.columnMul1306));
  }
  static MJPEG_ALWAYS_INLINE __m256i Mul0383(__m256i v) {
    return High(v, TransformConstantsAvx2.columnMul0383);
  }

  static MJPEG_ALWAYS_INLINE __m256i Zero() { return _mm256_setzero_si256(); }
  static MJPEG_ALWAYS_INLINE __m256i SampleOffset() {
    return LoadConstant(TransformConstantsAvx2.sampleOffset);
  }
  static MJPEG_ALWAYS_INLINE __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i Subtract(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i Absolute(__m256i x) { return _mm256_abs_epi16(x); }
  static MJPEG_ALWAYS_INLINE __m256i WithSignOf(__m256i p, __m256i x) { return _mm256_sign_epi16(p, x); }
  static MJPEG_ALWAYS_INLINE __m256i MulHigh(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i DropFirstLane(__m256i v) { return _mm256_srli_si256(v, 2); }
  static MJPEG_ALWAYS_INLINE __m256i SwapHalves(__m256i v) { return _mm256_shuffle_epi32(v, 0x4E); }
  // All eight lanes reversed, in one shuffle.
  static MJPEG_ALWAYS_INLINE __m256i Mirrored(__m256i v) {
    return _mm256_shuffle_epi8(v, LoadConstant(TransformConstantsAvx2.mirror));
  }
  static MJPEG_ALWAYS_INLINE __m256i InterleaveLow64(__m256i a, __m256i b) {
    return _mm256_unpacklo_epi64(a, b);
  }
  static MJPEG_ALWAYS_INLINE __m256i RowPairCoefficients(int table) {
    return LoadConstant(TransformConstantsAvx2.rowPairCoefficients[table]);
  }
  static MJPEG_ALWAYS_INLINE __m256i AddAdjacent32(__m256i a, __m256i b) {
    return _mm256_hadd_epi32(a, b);
  }
  static MJPEG_ALWAYS_INLINE __m256i MultiplyAdd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i Add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  static MJPEG_ALWAYS_INLINE __m256i PackShifted17(__m256i low, __m256i high) {
    return _mm256_packs_epi32(_mm256_srai_epi32(low, 17), _mm256_srai_epi32(high, 17));
  }
};

MJPEG_ALWAYS_INLINE __m128i LoadRow(const int16_t* table, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table) + r);
}

// Quantizer rows: the same quantizer for both blocks (in both lanes), or
// one quantizer per block.
// The shared one reads its paired tables, whose rows are operands as they
// are.
struct SharedQuantizer {
  const BlockQuantizer& quantizer;
  static MJPEG_ALWAYS_INLINE __m256i Rows(const int16_t (*table)[16], int r) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table[r]));
  }
  MJPEG_ALWAYS_INLINE __m256i Reciprocal(int r) const { return Rows(quantizer.pairedReciprocal, r); }
  MJPEG_ALWAYS_INLINE __m256i Half(int r) const { return Rows(quantizer.pairedHalf, r); }
  MJPEG_ALWAYS_INLINE __m256i Small(int r) const { return Rows(quantizer.pairedSmall, r); }
};

struct TwoQuantizers {
  const BlockQuantizer& quantizer0;
  const BlockQuantizer& quantizer1;
  static MJPEG_ALWAYS_INLINE __m256i Rows(const int16_t* table0, const int16_t* table1, int r) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(table0, r)),
                                   LoadRow(table1, r), 1);
  }
  MJPEG_ALWAYS_INLINE __m256i Reciprocal(int r) const {
    return Rows(quantizer0.reciprocal, quantizer1.reciprocal, r);
  }
  MJPEG_ALWAYS_INLINE __m256i Half(int r) const { return Rows(quantizer0.half, quantizer1.half, r); }
  MJPEG_ALWAYS_INLINE __m256i Small(int r) const {
    return Rows(quantizer0.small, quantizer1.small, r);
  }
};

// The quantizer rows of both blocks and their output rows: block 0 at
// output[0..63], block 1 at output[64..127].
template <typename Quantizer>
struct PairRows : Quantizer {
  int16_t* output;
  MJPEG_ALWAYS_INLINE void Store(int r, __m256i q) const {
    __m128i* const rows = reinterpret_cast<__m128i*>(output);
    _mm_storeu_si128(rows + r, _mm256_castsi256_si128(q));
    _mm_storeu_si128(rows + 8 + r, _mm256_extracti128_si256(q, 1));
  }
};

template <bool AnySmall, typename Quantizer>
MJPEG_ALWAYS_INLINE void TransformPair(__m256i* row, const Quantizer& quantizer, int16_t* output,
                                       int32_t* acZero) {
  const __m256i ac =
      TransformSampleRows<Avx2Ops, AnySmall>(row, PairRows<Quantizer>{quantizer, output});
  const __m128i ac0 = _mm256_castsi256_si128(ac);
  const __m128i ac1 = _mm256_extracti128_si256(ac, 1);
  acZero[0] = _mm_testz_si128(ac0, ac0);
  acZero[1] = _mm_testz_si128(ac1, ac1);
}

// Row r of both blocks: 16 samples in one load, widened to 16-bit lanes.
MJPEG_ALWAYS_INLINE void LoadAdjacentRows(const uint8_t* const* rows, uint32_t column,
                                          __m256i* row) {
  for (int r = 0; r < 8; ++r)
    row[r] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + column)));
}

// Row r of both blocks: eight samples of each plane side by side, widened;
// those of plane 1 loaded straight into the high half.
MJPEG_ALWAYS_INLINE void LoadPlaneRows(const uint8_t* const* rows0, const uint8_t* const* rows1,
                                       uint32_t column, __m256i* row) {
  for (int r = 0; r < 8; ++r) {
    const __m128i samples0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows0[r] + column));
    int64_t high;
    std::memcpy(&high, rows1[r] + column, sizeof high);
    row[r] = _mm256_cvtepu8_epi16(_mm_insert_epi64(samples0, high, 1));
  }
}

// Each form of a kernel is a function of its own, whole, which the kernel
// chooses and jumps to: inlined side by side, the compiler started their
// common work before the choice and kept its values (constants loaded into
// registers) across it, spilled to the stack.
template <bool AnySmall>
__attribute__((noinline)) void AdjacentPairForm(const uint8_t* const* rows, uint32_t column,
                                                const BlockQuantizer* quantizer, int16_t* output,
                                                int32_t* acZero) {
  __m256i row[8];
  LoadAdjacentRows(rows, column, row);
  TransformPair<AnySmall>(row, SharedQuantizer{*quantizer}, output, acZero);
}

// OneQuantizer: quantizer0 is quantizer1 (the chroma table of both planes,
// as a rule), whose rows go in both lanes as for an adjacent pair.
template <bool AnySmall, bool OneQuantizer>
__attribute__((noinline)) void PlanePairForm(const uint8_t* const* rows0,
                                             const uint8_t* const* rows1, uint32_t column,
                                             const BlockQuantizer* quantizer0,
                                             const BlockQuantizer* quantizer1, int16_t* output,
                                             int32_t* acZero) {
  __m256i row[8];
  LoadPlaneRows(rows0, rows1, column, row);
  if constexpr (OneQuantizer)
    TransformPair<AnySmall>(row, SharedQuantizer{*quantizer0}, output, acZero);
  else
    TransformPair<AnySmall>(row, TwoQuantizers{*quantizer0, *quantizer1}, output, acZero);
}

}  // namespace

void TransformAdjacentPairAvx2(const uint8_t* const* rows, uint32_t column,
                               const BlockQuantizer* quantizer, int16_t* output,
                               int32_t* acZero) {
  if (quantizer->anySmall)
    AdjacentPairForm<true>(rows, column, quantizer, output, acZero);
  else
    AdjacentPairForm<false>(rows, column, quantizer, output, acZero);
}

// The small-divisor step leaves the lanes of every other divisor as they are
// (their small entry is 0): when one quantizer needs it, both blocks take it.
void TransformPlanePairAvx2(const uint8_t* const* rows0, const uint8_t* const* rows1,
                            uint32_t column, const BlockQuantizer* quantizer0,
                            const BlockQuantizer* quantizer1, int16_t* output,
                            int32_t* acZero) {
  const bool anySmall = (quantizer0->anySmall | quantizer1->anySmall) != 0;
  if (quantizer0 == quantizer1) {
    if (anySmall)
      PlanePairForm<true, true>(rows0, rows1, column, quantizer0, quantizer1, output, acZero);
    else
      PlanePairForm<false, true>(rows0, rows1, column, quantizer0, quantizer1, output, acZero);
  } else if (anySmall) {
    PlanePairForm<true, false>(rows0, rows1, column, quantizer0, quantizer1, output, acZero);
  } else {
    PlanePairForm<false, false>(rows0, rows1, column, quantizer0, quantizer1, output, acZero);
  }
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
