// The kernel table: every processor class and layout mapped to its kernels,
// every table complete, and the stages taking their slots from it.
#include "codec/kernel_table.h"

#include <gtest/gtest.h>

#include "codec/master_control.h"
#include "codec/transform_stage.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

// The processor-dependent kernels of one feature set.
struct ClassKernels {
  const char* name;
  // Passed to SelectKernels unchanged, so a row can describe a combination such as CpuAvx2 without
  // CpuSse2 and pin what is chosen for it.
  CpuFeatures features;
  FdctRoutine fdct;
  QuantizeRoutine quantize;
  // Goes with fdct and quantize: EmptyMmxState as soon as one of the two is an MMX routine. With
  // the extensions but no CpuMmx the quantizer is scalar, yet FdctMmxExt alone is enough to need
  // it.
  MmxStateRoutine emptyMmxState;
  // The three fused kernels stand or fall together: a row has either null in all three or a
  // routine in all three. KernelTableComplete rejects a mix.
  BlockTransformRoutine transformBlock;
  AdjacentPairTransformRoutine adjacentPair;
  PlanePairTransformRoutine planePair;
  AcMaskRoutine acMask;
  UnpackPairsRoutine unpackYuyv;
  UnpackPairsRoutine unpackUyvy;
  // Kept apart from emptyMmxState because the unpackers can differ in kind from the transform.
  // With CpuMmxExt alone the transform uses FdctMmxExt and must empty the state, while the
  // unpackers are portable and get KeepMmxState.
  MmxStateRoutine unpackEmptyMmxState;
  ConvertBgrxBlocksRoutine convertBgrxBlocks;
  HalveRowH2V1Routine halveH2V1;
  HalveRowH2V2Routine halveH2V2;
  // Follows the halving pair alone. Plain CpuMmx has portable halving and keeps the state here
  // although its transform and unpackers empty it; CpuMmxExt brings the MmxExt halving pair and so
  // EmptyMmxState.
  MmxStateRoutine halvingEmptyMmxState;
  // Picks the column of LayoutKernels to expect, and also gates the AVX2 column: CpuAvx2 in a row
  // where this is false changes nothing.
  bool sse2Stripes;  // the SSE2 converters and plane copier
};

#if MJPEG_VECTOR_KERNELS
#if MJPEG_AVX2_KERNELS
// These two names let the AVX2 row of kClasses be written once. In a build without the AVX2
// kernels they fall back to the SSE2 pair routines, which is what the selection must then return
// for the same features.
constexpr AdjacentPairTransformRoutine kAvx2Adjacent = TransformAdjacentPairAvx2;
constexpr PlanePairTransformRoutine kAvx2Planes = TransformPlanePairAvx2;
#else
constexpr AdjacentPairTransformRoutine kAvx2Adjacent = TransformAdjacentPairSse2;
constexpr PlanePairTransformRoutine kAvx2Planes = TransformPlanePairSse2;
#endif

// Later feature tests override earlier ones; the MMX state is emptied
// exactly where an MMX routine runs; AVX2 counts inside the CpuSse2 class
// only.
constexpr ClassKernels kClasses[] = {
    {"portable", 0, FdctScalar, QuantizeScalar, KeepMmxState, nullptr, nullptr, nullptr,
     NonZeroAcMask, UnpackYuyv, UnpackUyvy, KeepMmxState, nullptr, HalveRowH2V1, HalveRowH2V2,
     KeepMmxState, false},
    {"MMX", CpuMmx, FdctMmx, QuantizeMmx, EmptyMmxState, nullptr, nullptr, nullptr, NonZeroAcMask,
     UnpackYuyvMmx, UnpackUyvyMmx, EmptyMmxState, nullptr, HalveRowH2V1, HalveRowH2V2, KeepMmxState,
     false},
    {"MMX extensions without MMX", CpuMmxExt, FdctMmxExt, QuantizeScalar, EmptyMmxState, nullptr,
     nullptr, nullptr, NonZeroAcMask, UnpackYuyv, UnpackUyvy, KeepMmxState, nullptr,
     HalveRowH2V1MmxExt, HalveRowH2V2MmxExt, EmptyMmxState, false},
    {"MMX with the extensions", CpuMmx | CpuMmxExt, FdctMmxExt, QuantizeMmx, EmptyMmxState, nullptr,
     nullptr, nullptr, NonZeroAcMask, UnpackYuyvMmx, UnpackUyvyMmx, EmptyMmxState, nullptr,
     HalveRowH2V1MmxExt, HalveRowH2V2MmxExt, EmptyMmxState, false},
    {"AVX2 without SSE2", CpuMmx | CpuMmxExt | CpuAvx2, FdctMmxExt, QuantizeMmx, EmptyMmxState,
     nullptr, nullptr, nullptr, NonZeroAcMask, UnpackYuyvMmx, UnpackUyvyMmx, EmptyMmxState, nullptr,
     HalveRowH2V1MmxExt, HalveRowH2V2MmxExt, EmptyMmxState, false},
    {"SSE2 alone", CpuSse2, FdctSse2, QuantizeSse2, KeepMmxState, TransformBlockSse2,
     TransformAdjacentPairSse2, TransformPlanePairSse2, NonZeroAcMaskSse2, UnpackYuyvSse2,
     UnpackUyvySse2, KeepMmxState, ConvertBgrxBlocksSse2, HalveRowH2V1Sse2, HalveRowH2V2Sse2,
     KeepMmxState, true},
    {"SSE2 class", CpuMmx | CpuMmxExt | CpuSse2, FdctSse2, QuantizeSse2, KeepMmxState,
     TransformBlockSse2, TransformAdjacentPairSse2, TransformPlanePairSse2, NonZeroAcMaskSse2,
     UnpackYuyvSse2, UnpackUyvySse2, KeepMmxState, ConvertBgrxBlocksSse2, HalveRowH2V1Sse2,
     HalveRowH2V2Sse2, KeepMmxState, true},
    {"SSE2 class with AVX2", CpuMmx | CpuMmxExt | CpuSse2 | CpuAvx2, FdctSse2, QuantizeSse2,
     KeepMmxState, TransformBlockSse2, kAvx2Adjacent, kAvx2Planes, NonZeroAcMaskSse2,
     UnpackYuyvSse2, UnpackUyvySse2, KeepMmxState, ConvertBgrxBlocksSse2, HalveRowH2V1Sse2,
     HalveRowH2V2Sse2, KeepMmxState, true},
};
#else
// A portable-only build has only the portable routines, whatever the
// processor.
constexpr ClassKernels Portable(const char* name, CpuFeatures features) {
  // The features are still stored and handed to SelectKernels, so the test shows that they have no
  // influence on the choice in this build.
  return {name,    features,     FdctScalar,    QuantizeScalar, KeepMmxState, nullptr,
          nullptr, nullptr,      NonZeroAcMask, UnpackYuyv,     UnpackUyvy,   KeepMmxState,
          nullptr, HalveRowH2V1, HalveRowH2V2,  KeepMmxState,   false};
}
// The completeness test takes the last element of kClasses as its full table, so the order of the
// rows matters: a row appended here becomes that starting point.
constexpr ClassKernels kClasses[] = {
    Portable("portable", 0),
    Portable("MMX", CpuMmx),
    Portable("MMX with the extensions", CpuMmx | CpuMmxExt),
    Portable("SSE2 class with AVX2", CpuMmx | CpuMmxExt | CpuSse2 | CpuAvx2),
};
#endif

// The stripe kernel of each code: portable, SSE2 and AVX2 forms (null: none
// of that class, or not built).
struct LayoutKernels {
  const char* name;
  ColorSpace layout;
  // Converters and copiers exclude each other: a row that has one kind has null for the other, and
  // the three rows layouts at the end of kLayouts have neither.
  StripeConverter portableConverter;
  StripeConverter sse2Converter;
  StripeConverter avx2Converter;
  PlanarStripeCopier portableCopier;
  PlanarStripeCopier sse2Copier;
  PlanarStripeCopier avx2Copier;
};

#if MJPEG_VECTOR_KERNELS
// Expanding to nullptr keeps the routine's name out of builds without these kernels, so the table
// compiles there and the null itself becomes the expected value or the sign to fall back.
#define MJPEG_SSE2_FORM(routine) routine
#else
#define MJPEG_SSE2_FORM(routine) nullptr
#endif
#if MJPEG_AVX2_KERNELS
#define MJPEG_AVX2_FORM(routine) routine
#else
#define MJPEG_AVX2_FORM(routine) nullptr
#endif

const LayoutKernels kLayouts[] = {
    {"BGRX", ColorBgrx, ConvertBgrx, MJPEG_SSE2_FORM(ConvertBgrxSse2),
     MJPEG_AVX2_FORM(ConvertBgrxAvx2), nullptr, nullptr, nullptr},
    {"BGR", ColorRgb, ConvertBgr, MJPEG_SSE2_FORM(ConvertBgrSse2), MJPEG_AVX2_FORM(ConvertBgrAvx2),
     nullptr, nullptr, nullptr},
    {"YUYV", ColorYuyv, ConvertYuyv, MJPEG_SSE2_FORM(ConvertYuyvSse2),
     MJPEG_AVX2_FORM(ConvertYuyvAvx2), nullptr, nullptr, nullptr},
    {"UYVY", ColorUyvy, ConvertUyvy, MJPEG_SSE2_FORM(ConvertUyvySse2),
     MJPEG_AVX2_FORM(ConvertUyvyAvx2), nullptr, nullptr, nullptr},
    {"YV12", ColorYvuPlanar, nullptr, nullptr, nullptr, CopyPlanes, MJPEG_SSE2_FORM(CopyPlanesSse2),
     MJPEG_AVX2_FORM(CopyPlanesAvx2)},
    {"I420", ColorYuvPlanar, nullptr, nullptr, nullptr, CopyPlanes, MJPEG_SSE2_FORM(CopyPlanesSse2),
     MJPEG_AVX2_FORM(CopyPlanesAvx2)},
    {"grey rows", ColorGrayscale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"YUYV rows", ColorYuyvRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"YCbCr rows", ColorYcbcr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Crosses the two tables, so a new row in either one is checked against the whole of the other.
// The expected value of a slot comes from the class row, from the layout row, or from both for the
// stripe kernels.
TEST(KernelTable, EveryProcessorClassAndLayout) {
  for (const ClassKernels& c : kClasses) {
    for (const LayoutKernels& l : kLayouts) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << l.name);
      const KernelTable k = SelectKernels(c.features, l.layout);
      // Complete does not mean free of null: the rows layouts have neither converter nor copier,
      // and classes without CpuSse2 have no fused kernels, yet their tables must pass.
      EXPECT_TRUE(KernelTableComplete(k, l.layout));
      // The AVX2 converters and plane copier within the CpuSse2 class only.
      const bool avx2Stripe = c.sse2Stripes && (c.features & CpuAvx2) && l.avx2Converter;
      // The AVX2 form needs the class, the feature and a built routine; otherwise the next form
      // down applies. For BGRX, the SSE2 class gives ConvertBgrxSse2, and CpuAvx2 without CpuSse2
      // gives ConvertBgrx. Planar layouts have null in each column, so null is expected whatever
      // the class.
      EXPECT_EQ(k.convertStripe, avx2Stripe       ? l.avx2Converter
                                 : c.sse2Stripes ? l.sse2Converter
                                                 : l.portableConverter);
      const bool avx2Copy = c.sse2Stripes && (c.features & CpuAvx2) && l.avx2Copier;
      EXPECT_EQ(k.copyPlanarStripe, avx2Copy        ? l.avx2Copier
                                    : c.sse2Stripes ? l.sse2Copier
                                                    : l.portableCopier);
      EXPECT_EQ(k.fdct, c.fdct);
      EXPECT_EQ(k.quantize, c.quantize);
      EXPECT_EQ(k.emptyMmxState, c.emptyMmxState);
      EXPECT_EQ(k.transformBlock, c.transformBlock);
      EXPECT_EQ(k.transformAdjacentPair, c.adjacentPair);
      EXPECT_EQ(k.transformPlanePair, c.planePair);
      EXPECT_EQ(k.acMask, c.acMask);
      // The block preparation kernel within the CpuSse2 class with AVX2 only.
#if MJPEG_AVX2_KERNELS
      const bool avx2Class = c.sse2Stripes && (c.features & CpuAvx2);
      EXPECT_EQ(k.prepareBlock, avx2Class ? PrepareAcBlockAvx2 : nullptr);
#else
      EXPECT_EQ(k.prepareBlock, nullptr);
#endif
      // The planar Y, V, U code unpacks YUYV with the portable routine.
      EXPECT_EQ(k.unpackYuyv.routine, l.layout == ColorYvuPlanar ? UnpackYuyv : c.unpackYuyv);
      EXPECT_EQ(k.unpackUyvy.routine, c.unpackUyvy);
      EXPECT_EQ(k.unpackUyvy.emptyMmxState, c.unpackEmptyMmxState);
      // For ColorYvuPlanar the YUYV routine is the portable one, so the class's state routine,
      // which belongs to the class's own unpacker, is no guide to this slot and it is not
      // compared.
      if (l.layout != ColorYvuPlanar) {
        EXPECT_EQ(k.unpackYuyv.emptyMmxState, c.unpackEmptyMmxState);
      }
      EXPECT_EQ(k.convertBgrxBlocks, c.convertBgrxBlocks);
      EXPECT_EQ(k.halveH2V1, c.halveH2V1);
      EXPECT_EQ(k.halveH2V2, c.halveH2V2);
      EXPECT_EQ(k.halvingEmptyMmxState, c.halvingEmptyMmxState);
    }
  }
}

// A table with a slot left unset, or with only some of the fused kernels,
// is incomplete.
TEST(KernelTable, CompletenessCheckFindsAMissingSlot) {
  // Selecting a table runs none of its kernels, so the features of the last class can be used on a
  // processor that lacks them. The assertion below makes sure that each later failure comes from
  // the one change made to the copy.
  const KernelTable full = SelectKernels(kClasses[std::size(kClasses) - 1].features, ColorBgrx);
  ASSERT_TRUE(KernelTableComplete(full, ColorBgrx));
  struct Case {
    const char* name;
    void (*clear)(KernelTable&);
    // The layout the table is checked against, which need not be the one it was selected for. The
    // planar case changes no slot: a table chosen for ColorBgrx has a converter and no plane
    // copier, which does not fit ColorYuvPlanar.
    ColorSpace layout;
  };
  const Case cases[] = {
      {"no fdct", [](KernelTable& k) { k.fdct = nullptr; }, ColorBgrx},
      {"no quantizer", [](KernelTable& k) { k.quantize = nullptr; }, ColorBgrx},
      {"no MMX state routine", [](KernelTable& k) { k.emptyMmxState = nullptr; }, ColorBgrx},
      {"no AC mask", [](KernelTable& k) { k.acMask = nullptr; }, ColorBgrx},
      {"no stripe converter", [](KernelTable& k) { k.convertStripe = nullptr; }, ColorBgrx},
      {"a converter for a planar layout", [](KernelTable&) {}, ColorYuvPlanar},
      {"no halving kernel", [](KernelTable& k) { k.halveH2V2 = nullptr; }, ColorBgrx},
      {"no unpacking kernel", [](KernelTable& k) { k.unpackUyvy.routine = nullptr; }, ColorBgrx},
      {"a fused block kernel without its pair kernels",
       [](KernelTable& k) {
         // Set explicitly because the full table of a portable-only build has null here. Clearing
         // the pair kernel alone would leave that table complete, and the case would test nothing.
         k.transformBlock = TransformBlock;
         k.transformAdjacentPair = nullptr;
       },
       ColorBgrx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that cleared slots do not add up and hide a case that is not
    // detected by itself.
    KernelTable k = full;
    c.clear(k);
    EXPECT_FALSE(KernelTableComplete(k, c.layout));
  }
}

// An image's stages run the kernels of the table that InitCompressStages
// chose from the detected features and the input layout.
TEST(KernelTable, StagesTakeTheImagesTable) {
  for (const ClassKernels& c : kClasses) {
    if (c.features & CpuAvx2) continue;  // may be more than this processor runs
    for (const LayoutKernels& l : kLayouts) {
      // The rows layouts have no stripe kernel in either column and are left out; a 64 x 16 image
      // is set up for the others.
      if (l.portableConverter == nullptr && l.portableCopier == nullptr) continue;
      SCOPED_TRACE(testing::Message() << c.name << ", " << l.name);
      // Must be in force before InitCompressStages, which fills cpuFeatures and picks the table
      // from it. The scope is one pass of the inner loop, so the next class starts from its own
      // override.
      ScopedCpuFeaturesOverride processor(c.features);
      TestCompressor compressor;
      CaptureDestination destination(compressor.get());
      SetFrontEndParameters(compressor.get(), 64, 16, 75, l.layout);
      compressor->destination->onStart(compressor.get());
      InitCompressStages(compressor.get());
      // Comes from the same function the codec uses, so this test proves only that the table
      // reaches the stages. Whether the table itself is right is pinned by the first test.
      const KernelTable expected = SelectKernels(c.features, l.layout);
      EXPECT_EQ(compressor->cpuFeatures, c.features);
      EXPECT_EQ(compressor->kernels.convertStripe, expected.convertStripe);
      EXPECT_EQ(compressor->kernels.copyPlanarStripe, expected.copyPlanarStripe);
      // The transform stage has its own slots for these routines, so a correct table in the
      // context would not show that the stage took them over.
      const TransformStage* transform = compressor->transformStage;
      EXPECT_EQ(transform->fdct, expected.fdct);
      EXPECT_EQ(transform->quantize, expected.quantize);
      EXPECT_EQ(transform->emptyMmxState, expected.emptyMmxState);
      EXPECT_EQ(transform->transformBlock, expected.transformBlock);
      EXPECT_EQ(transform->transformAdjacentPair, expected.transformAdjacentPair);
      EXPECT_EQ(transform->transformPlanePair, expected.transformPlanePair);
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
