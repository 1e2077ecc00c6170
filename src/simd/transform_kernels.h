// The forward-DCT and quantizer families: one signature each, the portable
// routine and every processor variant.
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

namespace mjpeg {

// 128 entries: divisors 0..63 in natural order, their reciprocals at 64..127.
struct DivisorTable {
  int16_t entries[128];
};

// In place on 64 centred samples, row-major; writes 64 scaled coefficients.
using FdctRoutine = void (*)(int16_t* workspace);
// Writes 64 quantized coefficients in natural order.
using QuantizeRoutine = void (*)(int16_t* output, const int16_t* workspace,
                                 const DivisorTable* divisors);

void FdctScalar(int16_t* workspace);   // codec/transform_stage.cpp
void FdctMmx(int16_t* workspace);      // leaves the MMX state in use
void FdctMmxExt(int16_t* workspace);   // leaves the MMX state in use
void FdctSse2(int16_t* workspace);     // workspace must be 16-byte aligned

void QuantizeScalar(int16_t* output, const int16_t* workspace,
                    const DivisorTable* divisors);  // codec/transform_stage.cpp
void QuantizeMmx(int16_t* output, const int16_t* workspace,
                 const DivisorTable* divisors);      // leaves the MMX state in use
void QuantizeSse2(int16_t* output, const int16_t* workspace,
                  const DivisorTable* divisors);

// A divisor table in the form the fused block kernel reads: per coefficient
// the reciprocal and half the divisor, and all ones where the divisor is 1
// or 2 (whose reciprocals 65537 and 32769 the 16-bit entry holds less
// 65536); anySmall tells whether any divisor is. The paired tables hold the
// same three, every row of eight twice in a row: the rows of both blocks of
// a pair with one quantizer, which the AVX2 kernels read as whole operands.
struct BlockQuantizer {
  int16_t reciprocal[64];
  int16_t half[64];
  int16_t small[64];
  int32_t anySmall;
  int16_t pairedReciprocal[8][16];
  int16_t pairedHalf[8][16];
  int16_t pairedSmall[8][16];
};

// One whole block: centres the 8 x 8 samples at rows[0..7] + column, runs the
// forward DCT and the quantizer and writes the 64 quantized coefficients in
// natural order; returns 1 when coefficients 1..63 are all 0, else 0.
using BlockTransformRoutine = int32_t (*)(const uint8_t* const* rows, uint32_t column,
                                          const BlockQuantizer* quantizer, int16_t* output);
// The same values as FdctSse2 followed by QuantizeSse2, and its portable
// twin with the kernel's values on every block.
int32_t TransformBlock(const uint8_t* const* rows, uint32_t column,
                       const BlockQuantizer* quantizer, int16_t* output);  // codec/transform_stage.cpp
int32_t TransformBlockSse2(const uint8_t* const* rows, uint32_t column,
                           const BlockQuantizer* quantizer, int16_t* output);

// Two blocks of an MCU: the values and zero-AC flags of TransformBlockSse2
// on each, block 0 into output[0..63] and acZero[0], block 1 into
// output[64..127] and acZero[1].
//   - Adjacent: the blocks at `column` and column + 8 of the same rows, with
//     one quantizer (the two luma blocks of a block row of a 4:2:0 MCU).
//   - Planes: the blocks at `column` of rows0 and of rows1, each with its
//     own quantizer (the two chroma blocks of a 4:2:0 MCU).
using AdjacentPairTransformRoutine = void (*)(const uint8_t* const* rows, uint32_t column,
                                              const BlockQuantizer* quantizer, int16_t* output,
                                              int32_t* acZero);
using PlanePairTransformRoutine = void (*)(const uint8_t* const* rows0,
                                           const uint8_t* const* rows1, uint32_t column,
                                           const BlockQuantizer* quantizer0,
                                           const BlockQuantizer* quantizer1, int16_t* output,
                                           int32_t* acZero);
// TransformBlock on one block after the other: the portable twins of the
// pair kernels (codec/transform_stage.cpp).
void TransformAdjacentPair(const uint8_t* const* rows, uint32_t column,
                           const BlockQuantizer* quantizer, int16_t* output, int32_t* acZero);
void TransformPlanePair(const uint8_t* const* rows0, const uint8_t* const* rows1,
                        uint32_t column, const BlockQuantizer* quantizer0,
                        const BlockQuantizer* quantizer1, int16_t* output, int32_t* acZero);
// TransformBlockSse2 on one block after the other.
void TransformAdjacentPairSse2(const uint8_t* const* rows, uint32_t column,
                               const BlockQuantizer* quantizer, int16_t* output,
                               int32_t* acZero);
void TransformPlanePairSse2(const uint8_t* const* rows0, const uint8_t* const* rows1,
                            uint32_t column, const BlockQuantizer* quantizer0,
                            const BlockQuantizer* quantizer1, int16_t* output,
                            int32_t* acZero);

// The AVX2 kernels: both blocks at once, one in each 128-bit lane of 256-bit
// vectors. Built for 64-bit x86 outside Windows only: the Windows compilers
// do not keep the 32-byte stack alignment of AVX spills, and the 32-bit
// build has half the vector registers.
#if MJPEG_VECTOR_KERNELS && defined(__x86_64__) && !defined(_WIN32) && !defined(__CYGWIN__)
#define MJPEG_AVX2_KERNELS 1
void TransformAdjacentPairAvx2(const uint8_t* const* rows, uint32_t column,
                               const BlockQuantizer* quantizer, int16_t* output,
                               int32_t* acZero);
void TransformPlanePairAvx2(const uint8_t* const* rows0, const uint8_t* const* rows1,
                            uint32_t column, const BlockQuantizer* quantizer0,
                            const BlockQuantizer* quantizer1, int16_t* output,
                            int32_t* acZero);
#else
#define MJPEG_AVX2_KERNELS 0
#endif

}  // namespace mjpeg
