// The forward-DCT and quantizer families: one signature each, the portable
// routine and every processor variant.
#pragma once

#include <cstdint>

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

// Empties the MMX state so that floating-point code may run again.
void EmptyMmxState();

// A divisor table in the form the fused block kernel reads: per coefficient
// the reciprocal and half the divisor, and all ones where the divisor is 1
// or 2 (whose reciprocals 65537 and 32769 the 16-bit entry holds less
// 65536); anySmall tells whether any divisor is.
struct BlockQuantizer {
  int16_t reciprocal[64];
  int16_t half[64];
  int16_t small[64];
  int32_t anySmall;
};

// One whole block: centres the 8 x 8 samples at rows[0..7] + column, runs the
// forward DCT and the quantizer and writes the 64 quantized coefficients in
// natural order; returns 1 when coefficients 1..63 are all 0, else 0.
using BlockTransformRoutine = int32_t (*)(const uint8_t* const* rows, uint32_t column,
                                          const BlockQuantizer* quantizer, int16_t* output);
// The same values as FdctSse2 followed by QuantizeSse2.
int32_t TransformBlockSse2(const uint8_t* const* rows, uint32_t column,
                           const BlockQuantizer* quantizer, int16_t* output);

}  // namespace mjpeg
