// The kernel table: every kernel an image runs, chosen in one place, once per
// image, from the processor's features and the input layout.
#pragma once

#include "codec/color_space.h"
#include "codec/stripe_kernels.h"
#include "simd/cpu_features.h"
#include "simd/entropy_kernels.h"
#include "simd/mmx_state.h"
#include "simd/scanline_kernels.h"
#include "simd/transform_kernels.h"

namespace mjpeg {

struct KernelTable {
  // The front end's stripe kernel of the layout: convertStripe for the RGB
  // and packed 4:2:2 layouts, copyPlanarStripe for the planar ones; the
  // other one, and both for the codes that are no front-end layout, null.
  StripeConverter convertStripe;
  PlanarStripeCopier copyPlanarStripe;

  // The block transform. fdct and quantize run on blocks one at a time, and
  // emptyMmxState after every run of them. Where the processor has the fused
  // kernels (the CpuSse2 class), transformBlock and the pair kernels are set
  // and run instead, with the values of that class's fdct and quantize; else
  // all three are null.
  FdctRoutine fdct;
  QuantizeRoutine quantize;
  MmxStateRoutine emptyMmxState;
  BlockTransformRoutine transformBlock;
  AdjacentPairTransformRoutine transformAdjacentPair;
  PlanePairTransformRoutine transformPlanePair;

  // The Huffman encoder's non-zero coefficient mask, and its block
  // preparation where a kernel pays (null elsewhere: the mask is used).
  AcMaskRoutine acMask;
  BlockPrepRoutine prepareBlock;

  // The pixel-row input path: packed 4:2:2 unpacking of each order, the 2x2
  // BGRX conversion (null where no kernel exists: the portable conversion
  // then does every column) and the two halving kernels.
  UnpackChoice unpackYuyv;
  UnpackChoice unpackUyvy;
  ConvertBgrxBlocksRoutine convertBgrxBlocks;
  HalveRowH2V1Routine halveH2V1;
  HalveRowH2V2Routine halveH2V2;
  MmxStateRoutine halvingEmptyMmxState;  // after the halving kernels
};

// Pure: the kernels of a processor with `features` for input of `layout`.
// Later feature tests override earlier ones: SSE2 over the MMX extensions,
// those over plain MMX; AVX2 (where built) gives the pair kernels and the
// RGB converters of the CpuSse2 class (the same values).
KernelTable SelectKernels(CpuFeatures features, ColorSpace layout);

// Pure: the kernels of the extended interface on a processor with
// `features`, whose values are the same on every processor: the fused block
// kernels where the processor has them (their AVX2 forms included, which give
// the same values), else their portable twins; never the MMX transforms,
// whose values differ. No stripe kernel is set.
KernelTable SelectExactKernels(CpuFeatures features);

// Whether every slot that SelectKernels must fill for `layout` is set, and
// the fused kernels are all set or all null.
bool KernelTableComplete(const KernelTable& kernels, ColorSpace layout);

// EmptyMmxState's stand-in for the classes whose block kernels leave the MMX
// state alone: does nothing.
void KeepMmxState();

}  // namespace mjpeg
