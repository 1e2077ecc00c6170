// The kernel table: the one choice of every kernel an image runs.
#include "codec/kernel_table.h"

#include <cassert>

namespace mjpeg {

// Fills a table of function pointers for the features a processor reports and the colour layout of
// an image. SelectKernels starts from portable routines and lets each stronger instruction set
// overwrite entries, so the order of its blocks decides which routine wins. SelectExactKernels
// adjusts that result for tables left without fused transforms. Both assert KernelTableComplete
// before returning. The empty function here fills the table's MMX clean-up entries where no MMX
// routine was chosen, so callers need no null test.
void KeepMmxState() {}

namespace {

#if MJPEG_VECTOR_KERNELS
#define MJPEG_SSE2_KERNEL(routine) routine
#else
// Dropping the argument lets the layout table name routines that this build need not declare.
#define MJPEG_SSE2_KERNEL(routine) nullptr
#endif
#if MJPEG_AVX2_KERNELS
#define MJPEG_AVX2_KERNEL(routine) routine
#else
#define MJPEG_AVX2_KERNEL(routine) nullptr
#endif

// The front end's layouts and their stripe kernels, portable, SSE2 and AVX2
// (null: none of that class): a converter for the RGB and packed 4:2:2
// layouts, a plane copier for the planar ones.
struct FrontEndLayout {
  ColorSpace layout;
  StripeConverter convert;
  StripeConverter convertSse2;
  StripeConverter convertAvx2;
  PlanarStripeCopier copy;
  PlanarStripeCopier copySse2;
  PlanarStripeCopier copyAvx2;
};

// Each row fills one triple, converter or copier, and leaves the other null. A row with a portable
// kernel also needs its SSE2 one, because SelectKernels copies that pointer unchecked; a null AVX2
// entry just keeps the SSE2 choice.
constexpr FrontEndLayout kFrontEndLayouts[] = {
    {ColorBgrx, ConvertBgrx, MJPEG_SSE2_KERNEL(ConvertBgrxSse2), MJPEG_AVX2_KERNEL(ConvertBgrxAvx2),
     nullptr, nullptr, nullptr},
    {ColorRgb, ConvertBgr, MJPEG_SSE2_KERNEL(ConvertBgrSse2), MJPEG_AVX2_KERNEL(ConvertBgrAvx2),
     nullptr, nullptr, nullptr},
    {ColorYuyv, ConvertYuyv, MJPEG_SSE2_KERNEL(ConvertYuyvSse2), MJPEG_AVX2_KERNEL(ConvertYuyvAvx2),
     nullptr, nullptr, nullptr},
    {ColorUyvy, ConvertUyvy, MJPEG_SSE2_KERNEL(ConvertUyvySse2), MJPEG_AVX2_KERNEL(ConvertUyvyAvx2),
     nullptr, nullptr, nullptr},
    {ColorYvuPlanar, nullptr, nullptr, nullptr, CopyPlanes, MJPEG_SSE2_KERNEL(CopyPlanesSse2),
     MJPEG_AVX2_KERNEL(CopyPlanesAvx2)},
    {ColorYuvPlanar, nullptr, nullptr, nullptr, CopyPlanes, MJPEG_SSE2_KERNEL(CopyPlanesSse2),
     MJPEG_AVX2_KERNEL(CopyPlanesAvx2)},
};

// The layout's row, or null for a code that is no front-end layout.
const FrontEndLayout* FindFrontEndLayout(ColorSpace layout) {
  for (const FrontEndLayout& row : kFrontEndLayouts)
    if (row.layout == layout) return &row;
  return nullptr;
}

}  // namespace

KernelTable SelectKernels(CpuFeatures features, ColorSpace layout) {
  const FrontEndLayout* const frontEnd = FindFrontEndLayout(layout);
  // Entries that no step below sets stay null, which KernelTableComplete and SelectExactKernels
  // test for.
  KernelTable k{};
  if (frontEnd != nullptr) {
    k.convertStripe = frontEnd->convert;
    k.copyPlanarStripe = frontEnd->copy;
  }
  k.fdct = FdctScalar;
  k.quantize = QuantizeScalar;
  k.emptyMmxState = KeepMmxState;
  k.acMask = NonZeroAcMask;
  k.unpackYuyv = {UnpackYuyv, 1, KeepMmxState};
  k.unpackUyvy = {UnpackUyvy, 1, KeepMmxState};
  k.halveH2V1 = HalveRowH2V1;
  k.halveH2V2 = HalveRowH2V2;
  k.halvingEmptyMmxState = KeepMmxState;

#if MJPEG_VECTOR_KERNELS
  if (features & CpuMmx) {
    k.fdct = FdctMmx;
    k.quantize = QuantizeMmx;
    // MMX registers overlap the x87 ones, so their state must be emptied before floating-point
    // code runs. Each group of routines carries its own clean-up entry, since the groups can end
    // up at different levels.
    k.emptyMmxState = EmptyMmxState;
    k.unpackYuyv = {UnpackYuyvMmx, UnpackPairsPerStepMmx, EmptyMmxState};
    k.unpackUyvy = {UnpackUyvyMmx, UnpackPairsPerStepMmx, EmptyMmxState};
  }
  // With CpuMmx and CpuMmxExt but no CpuSse2, fdct ends as FdctMmxExt while quantize stays
  // QuantizeMmx and the unpackers stay MMX.
  if (features & CpuMmxExt) {
    k.fdct = FdctMmxExt;
    k.emptyMmxState = EmptyMmxState;
    k.halveH2V1 = HalveRowH2V1MmxExt;
    k.halveH2V2 = HalveRowH2V2MmxExt;
    k.halvingEmptyMmxState = EmptyMmxState;
  }
  if (features & CpuSse2) {
    if (frontEnd != nullptr) {
      k.convertStripe = frontEnd->convertSse2;
      k.copyPlanarStripe = frontEnd->copySse2;
    }
    k.fdct = FdctSse2;
    k.quantize = QuantizeSse2;
    // Both fdct and quantize have just been replaced, so the clean-up chosen for their MMX
    // versions is withdrawn with them.
    k.emptyMmxState = KeepMmxState;
    k.transformBlock = TransformBlockSse2;
    k.transformAdjacentPair = TransformAdjacentPairSse2;
    k.transformPlanePair = TransformPlanePairSse2;
    k.acMask = NonZeroAcMaskSse2;
    k.unpackYuyv = {UnpackYuyvSse2, UnpackPairsPerStepSse2, KeepMmxState};
    k.unpackUyvy = {UnpackUyvySse2, UnpackPairsPerStepSse2, KeepMmxState};
    k.convertBgrxBlocks = ConvertBgrxBlocksSse2;
    k.halveH2V1 = HalveRowH2V1Sse2;
    k.halveH2V2 = HalveRowH2V2Sse2;
    k.halvingEmptyMmxState = KeepMmxState;
  }
#if MJPEG_AVX2_KERNELS
  // CpuSse2 is required too because this block replaces only some entries: transformBlock, fdct
  // and quantize, for example, remain the SSE2 routines.
  if ((features & CpuSse2) && (features & CpuAvx2)) {
    k.transformAdjacentPair = TransformAdjacentPairAvx2;
    k.transformPlanePair = TransformPlanePairAvx2;
    k.prepareBlock = PrepareAcBlockAvx2;
    if (frontEnd != nullptr && frontEnd->convertAvx2 != nullptr)
      k.convertStripe = frontEnd->convertAvx2;
    if (frontEnd != nullptr && frontEnd->copyAvx2 != nullptr)
      k.copyPlanarStripe = frontEnd->copyAvx2;
  }
#endif
#else
  static_cast<void>(features);
#endif

  // The YUYV unpacking of the planar Y, V, U code stays portable.
  if (layout == ColorYvuPlanar) k.unpackYuyv = {UnpackYuyv, 1, KeepMmxState};
  assert(KernelTableComplete(k, layout));
  return k;
}

KernelTable SelectExactKernels(CpuFeatures features) {
  KernelTable k = SelectKernels(features, ColorYcbcr);
  // A null transformBlock means that the SSE2 block did not run. The separate steps then return to
  // scalar code along with the portable fused transforms, while unpacking and halving may keep MMX
  // routines with their own clean-up.
  if (k.transformBlock == nullptr) {
    k.fdct = FdctScalar;
    k.quantize = QuantizeScalar;
    k.emptyMmxState = KeepMmxState;
    k.transformBlock = TransformBlock;
    k.transformAdjacentPair = TransformAdjacentPair;
    k.transformPlanePair = TransformPlanePair;
  }
  assert(KernelTableComplete(k, ColorYcbcr));
  return k;
}

bool KernelTableComplete(const KernelTable& k, ColorSpace layout) {
  // A front-end layout has exactly the kind of stripe kernel its row has.
  const FrontEndLayout* const frontEnd = FindFrontEndLayout(layout);
  const bool converts = frontEnd != nullptr && frontEnd->convert != nullptr;
  const bool copies = frontEnd != nullptr && frontEnd->copy != nullptr;
  // Equality works both ways: a missing stripe kernel fails, and so does one the layout does not
  // use.
  const bool stripe =
      (k.convertStripe != nullptr) == converts && (k.copyPlanarStripe != nullptr) == copies;
  // The three fused transforms must be set together or not at all, so testing one of them, as
  // SelectExactKernels does, answers for all three.
  const bool fusedAll = k.transformBlock != nullptr && k.transformAdjacentPair != nullptr &&
                        k.transformPlanePair != nullptr;
  const bool fusedNone = k.transformBlock == nullptr && k.transformAdjacentPair == nullptr &&
                         k.transformPlanePair == nullptr;
  return stripe && (fusedAll || fusedNone) && k.fdct != nullptr && k.quantize != nullptr &&
         k.emptyMmxState != nullptr && k.acMask != nullptr && k.unpackYuyv.routine != nullptr &&
         k.unpackYuyv.emptyMmxState != nullptr && k.unpackUyvy.routine != nullptr &&
         k.unpackUyvy.emptyMmxState != nullptr && k.halveH2V1 != nullptr &&
         k.halveH2V2 != nullptr && k.halvingEmptyMmxState != nullptr;
}

}  // namespace mjpeg
