// The row pass, the quantizer and the fused block transform of the vector
// kernels, written once over an Ops type: a 128-bit vector holds one row of a
// block (the SSE2 kernels), a 256-bit vector one row of each of two blocks,
// one per 128-bit lane (the AVX2 pair kernels). Every operation works within
// 16-bit lanes or 128-bit lanes, so both compute the same values per block.
// Included only by the kernel files, so it is compiled with each kernel's
// instruction set.
#pragma once

#include "simd/always_inline.h"
#include "simd/fdct_column_pass.h"

namespace mjpeg {

// Ops supplies, beyond the column pass's operations, per 128-bit lane:
// Zero, SampleOffset (8 * 8 * 128 in every 16-bit lane), Add, Subtract
// (16-bit wrapping), And, Or, Absolute (|x| in 16 bits: -32768 stays),
// WithSignOf(p, x) (p, -p or 0 as x is positive, negative or 0), MulHigh
// (high half of the signed 16 x 16-bit product), DropFirstLane (byte
// shift down by 2, zero in lane 7), SwapHalves (the two 64-bit halves),
// Mirrored (16-bit lanes 0..3 hold lanes 7..4; lanes 4..7 are not read),
// MultiplyAdd (16 x 16-bit products summed in pairs), PackShifted17 (two
// vectors of 32-bit sums shifted right by 17 and packed with saturation into
// 16-bit lanes), PairedSums (which form of the row pass's sums it takes)
// and for that form either InterleaveLow32 (the low 32-bit lanes of a and b
// alternating), RowCoefficients(i) (table i of FdctRowCoefficientsSse2) and
// Add32, or InterleaveLow64 (the low 64-bit lanes of a and b),
// RowPairCoefficients(i) (table i of FdctRowPairTable) and AddAdjacent32.

// One row: y(k) = S(acc(k) >> 16) >> 1, acc(k) the sum over n of R(k, n)
// times t(n) or d(n). For 8-bit samples acc(k) >> 16 always fits 16 bits (the
// kernel checks follow every value through a wide-integer model), so this is
// acc(k) >> 17, packed.
//
// With Ops::PairedSums the sums take one shuffle less: the pairs of t and d
// in one vector (t0 t1 t2 t3 d0 d1 d2 d3), multiply-added with the tables of
// two outputs each (RowPairCoefficients(k / 2), FdctRowPairTable), and the
// products of each output added by AddAdjacent32 (the 32-bit lanes of a and
// then of b, added in neighbouring pairs). Every sum adds the same 32-bit
// products of the same pairs, so the values are the same.
template <typename Ops>
MJPEG_ALWAYS_INLINE typename Ops::Vector FdctRowPass(typename Ops::Vector x) {
  using Vector = typename Ops::Vector;
  // Lanes 0..3 of the reversed row: x7 x6 x5 x4.
  const Vector reversed = Ops::Mirrored(x);
  const Vector t = Ops::AddSaturate(x, reversed);
  const Vector d = Ops::SubtractSaturate(x, reversed);
  if constexpr (Ops::PairedSums) {
    const Vector pairs = Ops::InterleaveLow64(t, d);
    const Vector sums0123 =
        Ops::AddAdjacent32(Ops::MultiplyAdd(pairs, Ops::RowPairCoefficients(0)),
                           Ops::MultiplyAdd(pairs, Ops::RowPairCoefficients(1)));
    const Vector sums4567 =
        Ops::AddAdjacent32(Ops::MultiplyAdd(pairs, Ops::RowPairCoefficients(2)),
                           Ops::MultiplyAdd(pairs, Ops::RowPairCoefficients(3)));
    return Ops::PackShifted17(sums0123, sums4567);
  } else {
    const Vector mixed = Ops::InterleaveLow32(t, d);  // t0 t1 d0 d1 t2 t3 d2 d3
    const Vector swapped = Ops::SwapHalves(mixed);    // t2 t3 d2 d3 t0 t1 d0 d1
    const Vector sums0123 = Ops::Add32(Ops::MultiplyAdd(mixed, Ops::RowCoefficients(0)),
                                       Ops::MultiplyAdd(swapped, Ops::RowCoefficients(1)));
    const Vector sums4567 = Ops::Add32(Ops::MultiplyAdd(mixed, Ops::RowCoefficients(2)),
                                       Ops::MultiplyAdd(swapped, Ops::RowCoefficients(3)));
    return Ops::PackShifted17(sums0123, sums4567);
  }
}

// The reciprocal rule with the halves and small-divisor lanes given (small
// is read only when AnySmall). Where x is 0 the product p is 0 too (half a
// divisor times its reciprocal stays below 65536), so giving p the sign of x
// by negating or zeroing is the rule's sign step.
template <typename Ops, bool AnySmall>
MJPEG_ALWAYS_INLINE typename Ops::Vector QuantizeWithHalves(typename Ops::Vector x,
                                                            typename Ops::Vector reciprocal,
                                                            typename Ops::Vector half,
                                                            typename Ops::Vector small) {
  using Vector = typename Ops::Vector;
  const Vector a = Ops::Add(Ops::Absolute(x), half);
  Vector p = Ops::MulHigh(a, reciprocal);
  if (AnySmall) p = Ops::Add(p, Ops::And(a, small));
  return Ops::WithSignOf(p, x);
}

// The fused transform of the rows of samples (0..255 in 16-bit lanes), row r
// in row[r]: the column pass, the centring, the row pass and the quantizer.
// Source gives row r of the quantizer (Reciprocal, Half, Small) and takes the
// quantized row r (Store). Returns the lanes of every AC coefficient ORed
// together: zero exactly where the block has no AC energy.
//
// The column pass runs on the samples as they are instead of centred: every
// difference it forms is the same, no sum saturates, and of the sums only
// output row 0 keeps the offset, 8 * 8 * 128 in every column.
template <typename Ops, bool AnySmall, typename Source>
MJPEG_ALWAYS_INLINE typename Ops::Vector TransformSampleRows(typename Ops::Vector* row,
                                                             const Source& source) {
  using Vector = typename Ops::Vector;
  FdctColumnPass<Ops>(row);
  row[0] = Ops::Subtract(row[0], Ops::SampleOffset());
  Vector ac = Ops::Zero();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const Vector q = QuantizeWithHalves<Ops, AnySmall>(
        FdctRowPass<Ops>(row[r]), source.Reciprocal(r), source.Half(r),
        AnySmall ? source.Small(r) : Ops::Zero());
    source.Store(r, q);
    ac = Ops::Or(ac, r == 0 ? Ops::DropFirstLane(q) : q);
  }
  return ac;
}

}  // namespace mjpeg
