// The constants of the AVX2 pair kernels: those of the 128-bit kernels in
// both 128-bit lanes. They are defined in a file of their own
// (transform_constants_avx2.cpp) so that the kernels read them from memory,
// mostly as operands of the instructions that use them: a 256-bit constant
// whose value it can see, GCC builds from immediates (a scalar move and
// broadcasts each time it is needed).
#pragma once

#include <cstdint>

#include "simd/fdct_kernel_constants.h"

namespace mjpeg {

struct alignas(32) FdctLanes16 {
  int16_t lane[16];
};

constexpr FdctLanes16 InBothLanes(const FdctLanes8& lanes) {
  FdctLanes16 both{};
  for (int i = 0; i < 16; ++i) both.lane[i] = lanes.lane[i % 8];
  return both;
}

// The byte shuffle that reverses the eight 16-bit lanes of each 128-bit
// lane: lane i takes bytes 14 - 2i and 15 - 2i.
constexpr FdctLanes16 MirrorShuffle() {
  FdctLanes16 shuffle{};
  for (int i = 0; i < 16; ++i)
    shuffle.lane[i] = static_cast<int16_t>((14 - 2 * (i % 8)) | (15 - 2 * (i % 8)) << 8);
  return shuffle;
}

struct TransformAvx2Constants {
  FdctLanes16 columnMul0707, columnMul0541, columnMul1306, columnMul0383;
  FdctLanes16 rowPairCoefficients[4];  // the tables of FdctRowPairTable
  FdctLanes16 sampleOffset;        // 8 * 8 * 128
  FdctLanes16 mirror;              // MirrorShuffle
};

extern const TransformAvx2Constants TransformConstantsAvx2;

}  // namespace mjpeg
