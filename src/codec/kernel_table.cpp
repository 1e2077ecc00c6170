// The kernel table: the one choice of every kernel an image runs.
#include "codec/kernel_table.h"

#include <cassert>

namespace mjpeg {

void KeepMmxState() {}

namespace {

bool IsConvertedLayout(ColorSpace layout) {
  return layout == ColorBgrx || layout == ColorRgb || layout == ColorYuyv || layout == ColorUyvy;
}

bool IsPlanarLayout(ColorSpace layout) {
  return layout == ColorYvuPlanar || layout == ColorYuvPlanar;
}

StripeConverter PortableStripeConverter(ColorSpace layout) {
  switch (layout) {
    case ColorBgrx: return ConvertBgrx;
    case ColorRgb: return ConvertBgr;
    case ColorYuyv: return ConvertYuyv;
    case ColorUyvy: return ConvertUyvy;
    default: return nullptr;
  }
}

#if MJPEG_VECTOR_KERNELS
StripeConverter Sse2StripeConverter(ColorSpace layout) {
  switch (layout) {
    case ColorBgrx: return ConvertBgrxSse2;
    case ColorRgb: return ConvertBgrSse2;
    case ColorYuyv: return ConvertYuyvSse2;
    case ColorUyvy: return ConvertUyvySse2;
    default: return nullptr;
  }
}
#endif

}  // namespace

KernelTable SelectKernels(CpuFeatures features, ColorSpace layout) {
  KernelTable k{};
  k.convertStripe = PortableStripeConverter(layout);
  k.copyPlanarStripe = IsPlanarLayout(layout) ? CopyPlanes : nullptr;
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
    k.emptyMmxState = EmptyMmxState;
    k.unpackYuyv = {UnpackYuyvMmx, UnpackPairsPerStepMmx, EmptyMmxState};
    k.unpackUyvy = {UnpackUyvyMmx, UnpackPairsPerStepMmx, EmptyMmxState};
  }
  if (features & CpuMmxExt) {
    k.fdct = FdctMmxExt;
    k.emptyMmxState = EmptyMmxState;
    k.halveH2V1 = HalveRowH2V1MmxExt;
    k.halveH2V2 = HalveRowH2V2MmxExt;
    k.halvingEmptyMmxState = EmptyMmxState;
  }
  if (features & CpuSse2) {
    if (IsConvertedLayout(layout)) k.convertStripe = Sse2StripeConverter(layout);
    if (IsPlanarLayout(layout)) k.copyPlanarStripe = CopyPlanesSse2;
    k.fdct = FdctSse2;
    k.quantize = QuantizeSse2;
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
  if ((features & CpuSse2) && (features & CpuAvx2)) {
    k.transformAdjacentPair = TransformAdjacentPairAvx2;
    k.transformPlanePair = TransformPlanePairAvx2;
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

bool KernelTableComplete(const KernelTable& k, ColorSpace layout) {
  const bool stripe =
      IsConvertedLayout(layout) ? k.convertStripe != nullptr && k.copyPlanarStripe == nullptr
      : IsPlanarLayout(layout)  ? k.convertStripe == nullptr && k.copyPlanarStripe != nullptr
                                : k.convertStripe == nullptr && k.copyPlanarStripe == nullptr;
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
