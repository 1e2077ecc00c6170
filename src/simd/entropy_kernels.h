// The non-zero AC mask family of the Huffman encoder: which coefficients of
// a quantized block it has to code, in zig-zag order, so that its coding loop
// walks from one non-zero coefficient straight to the next.
#pragma once

#include <cstdint>

#include "simd/transform_kernels.h"  // MJPEG_AVX2_KERNELS

namespace mjpeg {

// Natural (row-major) index of each zig-zag position: the first 64 entries
// of every context's naturalOrder.
inline constexpr uint8_t ZigZagNaturalIndex[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bit k (k = 1..63) set when the coefficient at zig-zag position k of the
// block (64 values in natural order) is non-zero; bit 0 is always clear.
using AcMaskRoutine = uint64_t (*)(const int16_t* block);

uint64_t NonZeroAcMask(const int16_t* block);      // codec/entropy_stage.cpp
uint64_t NonZeroAcMaskSse2(const int16_t* block);  // any alignment

// The block preparation of the coding loop: returns the non-zero AC mask as
// AcMaskRoutine does and writes, for each zig-zag position k, the value v at
// k as its small-table column: v + 15 for v in -15..15, else 31 (a column
// whose entries are all 0, so that the coder takes the general path).
using BlockPrepRoutine = uint64_t (*)(const int16_t* block, uint8_t* smallIndex);
constexpr uint32_t SmallIndexOutside = 31;

uint64_t PrepareAcBlock(const int16_t* block, uint8_t* smallIndex);  // codec/entropy_stage.cpp
#if MJPEG_AVX2_KERNELS
uint64_t PrepareAcBlockAvx2(const int16_t* block, uint8_t* smallIndex);  // any alignment
#endif

}  // namespace mjpeg
