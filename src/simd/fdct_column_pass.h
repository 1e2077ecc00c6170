// The column pass of the vector forward DCTs, shared by the MMX kernels (four
// columns per vector) and the SSE2 kernel (eight): each lane carries one
// column, vector r holds row r. Included only by the kernel files, so it is
// compiled with each kernel's instruction set.
#pragma once

#include "simd/always_inline.h"

namespace mjpeg {

// Ops supplies the vector type and, for 16-bit lanes: AddSaturate,
// SubtractSaturate, ShiftLeft3 (not saturating) and the four multiplies
// Mul0707(v) = v + H(v, 0xB505), Mul0541(v) = v + H(v, 0x8A8C),
// Mul1306(v) = v + H(v, 0x4E7B), Mul0383(v) = H(v, 0x61F8), H being the high
// half of the signed 16 x 16-bit product.
//
// The outputs are 8 times the scaled column transform, with truncating
// multiplies: the factor 8 is applied before the multiplies so that they
// lose less.
template <typename Ops>
MJPEG_ALWAYS_INLINE void FdctColumnPass(typename Ops::Vector* row) {
  using Vector = typename Ops::Vector;
  const Vector s0 = Ops::AddSaturate(row[0], row[7]);
  const Vector s1 = Ops::AddSaturate(row[1], row[6]);
  const Vector s2 = Ops::AddSaturate(row[2], row[5]);
  const Vector s3 = Ops::AddSaturate(row[3], row[4]);
  const Vector d0 = Ops::SubtractSaturate(row[0], row[7]);
  const Vector d1 = Ops::SubtractSaturate(row[1], row[6]);
  const Vector d2 = Ops::SubtractSaturate(row[2], row[5]);
  const Vector d3 = Ops::SubtractSaturate(row[3], row[4]);

  const Vector e0 = Ops::ShiftLeft3(Ops::AddSaturate(s0, s3));
  const Vector e1 = Ops::ShiftLeft3(Ops::AddSaturate(s1, s2));
  const Vector e2 = Ops::ShiftLeft3(Ops::SubtractSaturate(s1, s2));
  const Vector e3 = Ops::ShiftLeft3(Ops::SubtractSaturate(s0, s3));
  const Vector a = Ops::ShiftLeft3(Ops::AddSaturate(d3, d2));
  const Vector b = Ops::ShiftLeft3(Ops::AddSaturate(d2, d1));
  const Vector c = Ops::ShiftLeft3(Ops::AddSaturate(d1, d0));
  const Vector d0x8 = Ops::ShiftLeft3(d0);

  row[0] = Ops::AddSaturate(e0, e1);
  row[4] = Ops::SubtractSaturate(e0, e1);
  const Vector m = Ops::Mul0707(Ops::AddSaturate(e2, e3));
  row[2] = Ops::AddSaturate(e3, m);
  row[6] = Ops::SubtractSaturate(e3, m);

  const Vector mb = Ops::Mul0707(b);
  const Vector rotation = Ops::Mul0383(Ops::SubtractSaturate(a, c));
  const Vector ra = Ops::AddSaturate(Ops::Mul0541(a), rotation);
  const Vector rc = Ops::AddSaturate(Ops::Mul1306(c), rotation);
  const Vector w = Ops::SubtractSaturate(d0x8, mb);
  const Vector p = Ops::AddSaturate(d0x8, mb);
  row[3] = Ops::SubtractSaturate(w, ra);
  row[5] = Ops::AddSaturate(w, ra);
  row[7] = Ops::SubtractSaturate(p, rc);
  row[1] = Ops::AddSaturate(p, rc);
}

}  // namespace mjpeg
