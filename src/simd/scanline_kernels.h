// The kernel families of the pixel-row input path: packed 4:2:2 unpacking,
// the 2x2 BGRX conversion and the two halving downsamplers. Each vector
// variant works in whole steps only; its caller finishes the rest of a row.
#pragma once

#include <cstdint>

#include "simd/mmx_state.h"

namespace mjpeg {

// Splits packed pixel pairs into luma and chroma, writing each chroma sample
// twice (columns 2k and 2k + 1). One step is 1 pair for the portable routines,
// 4 pairs (16 bytes) for the MMX and 8 pairs (32 bytes) for the SSE2 kernels.
using UnpackPairsRoutine = void (*)(const uint8_t* pixels, uint8_t* luma,
                                    uint8_t* cb, uint8_t* cr,
                                    uint32_t stepCount);

void UnpackYuyv(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                uint32_t stepCount);  // codec/scanline_color_stage.cpp
void UnpackUyvy(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                uint32_t stepCount);  // codec/scanline_color_stage.cpp
void UnpackYuyvMmx(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr, uint32_t stepCount);  // leaves the MMX state in use
void UnpackUyvyMmx(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr, uint32_t stepCount);  // leaves the MMX state in use
void UnpackYuyvSse2(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                    uint8_t* cr, uint32_t stepCount);
void UnpackUyvySse2(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                    uint8_t* cr, uint32_t stepCount);

constexpr uint32_t UnpackPairsPerStepMmx = 4;
constexpr uint32_t UnpackPairsPerStepSse2 = 8;

// An unpacking routine with its step and the MMX state reset to run after
// it (EmptyMmxState for the MMX kernels, else a routine that does nothing).
struct UnpackChoice {
  UnpackPairsRoutine routine;
  uint32_t pairsPerStep;
  MmxStateRoutine emptyMmxState;
};

// Converts two rows of B, G, R, X pixels, 4 columns per step: the luma of
// every pixel, and Cb and Cr of every 2x2 block, with the weights
// Y = (29 B + 150 G + 77 R) >> 8 and, on the sums over a block,
// Cb = ((128 B - 85 G - 43 R) >> 10) + 128, Cr = ((-21 B - 107 G + 128 R) >> 10) + 128.
using ConvertBgrxBlocksRoutine = void (*)(const uint8_t* top,
                                          const uint8_t* bottom,
                                          uint8_t* lumaTop,
                                          uint8_t* lumaBottom, uint8_t* cb,
                                          uint8_t* cr, uint32_t stepCount);
void ConvertBgrxBlocksSse2(const uint8_t* top, const uint8_t* bottom,
                           uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb,
                           uint8_t* cr, uint32_t stepCount);

constexpr uint32_t BgrxPixelsPerStepSse2 = 4;

// Halves rows, 8 output samples per step. The portable routines round with a
// bias alternating along the row (H2V1: 0, 1, ...; H2V2: 1, 2, ...); the
// vector kernels take every average upward: H2V1 (a + b + 1) >> 1, H2V2 the
// rounded-up average of the two rows' rounded-up pair averages.
using HalveRowH2V1Routine = void (*)(const uint8_t* input, uint8_t* output,
                                     uint32_t stepCount);
using HalveRowH2V2Routine = void (*)(const uint8_t* top, const uint8_t* bottom,
                                     uint8_t* output, uint32_t stepCount);

void HalveRowH2V1(const uint8_t* input, uint8_t* output,
                  uint32_t stepCount);  // codec/scanline_downsample_stage.cpp
void HalveRowH2V1MmxExt(const uint8_t* input, uint8_t* output,
                        uint32_t stepCount);  // leaves the MMX state in use
void HalveRowH2V1Sse2(const uint8_t* input, uint8_t* output,
                      uint32_t stepCount);
void HalveRowH2V2(const uint8_t* top, const uint8_t* bottom, uint8_t* output,
                  uint32_t stepCount);  // codec/scanline_downsample_stage.cpp
void HalveRowH2V2MmxExt(const uint8_t* top, const uint8_t* bottom,
                        uint8_t* output,
                        uint32_t stepCount);  // leaves the MMX state in use
void HalveRowH2V2Sse2(const uint8_t* top, const uint8_t* bottom,
                      uint8_t* output, uint32_t stepCount);

constexpr uint32_t HalveOutputsPerStep = 8;

}  // namespace mjpeg
