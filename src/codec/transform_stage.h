// The forward DCT and quantization stage.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"
#include "simd/mmx_state.h"
#include "simd/transform_kernels.h"

namespace mjpeg {

// 16384 * s(u) * s(v), s(0) = 1, s(k) = sqrt(2) * cos(k * pi / 16).
extern const int16_t DctScaleFactors[64];

struct TransformStage {
  void (*beginPass)(CompressContext* context);
  void (*transformBlocks)(CompressContext* context, ComponentRecord* component,
                          SampleArray sampleRows, CoefBlock* outputBlocks,
                          uint32_t startRow, uint32_t startColumn,
                          uint32_t blockCount);
  // The routines of the image's kernel table.
  FdctRoutine fdct;
  DivisorTable* divisorTables[4];
  QuantizeRoutine quantize;
  MmxStateRoutine emptyMmxState;  // after every run of fdct and quantize
  // Centring, fdct, quantizer and zero-AC test of a block in one routine
  // where a kernel does all four (the CpuSse2 class, the only one that
  // records zero-AC flags); null where the routines above run.
  BlockTransformRoutine transformBlock;
  BlockQuantizer* blockQuantizers[4];  // its form of divisorTables, when chosen
  // Two blocks per call, for the coefficient controller and transformBlocks:
  // two blocks side by side in a row (the two luma blocks of a block row of a
  // 4:2:0 MCU, or the same component of two one-block MCUs), and the blocks
  // at one column of two planes (the two chroma blocks). Set with
  // transformBlock (null where it is).
  AdjacentPairTransformRoutine transformAdjacentPair;
  PlanePairTransformRoutine transformPlanePair;
};

void InitTransformStage(CompressContext* context);
void StartTransformPass(CompressContext* context);
void TransformBlocks(CompressContext* context, ComponentRecord* component,
                     SampleArray sampleRows, CoefBlock* outputBlocks,
                     uint32_t startRow, uint32_t startColumn,
                     uint32_t blockCount);
// The divisor rule: divisors and reciprocals of one quantization table.
void FillDivisorTable(const QuantTable& quant, DivisorTable* divisors);
// The same table as the fused block kernel reads it.
void FillBlockQuantizer(const DivisorTable& divisors, BlockQuantizer* quantizer);
}  // namespace mjpeg
