// The fused block transform of one block: the portable twin TransformBlock
// against the wide-integer model of the vector DCT and the reciprocal rule,
// the twin and TransformBlockSse2 against centring, FdctSse2 and
// QuantizeSse2 run one after the other, and the kernel against the twin, on
// random, extreme and flat blocks, coefficients at the quantizer's rounding
// edges and every form of quantizer; and the kernel's choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/transform_stage.h"
#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"
#include "kernels/transform_block_cases.h"
#include "simd/processor_classes.h"

namespace mjpeg_test {
namespace {

std::vector<BlockTransformVariant> RunnableKernels() {
  std::vector<BlockTransformVariant> kernels;
  for (const BlockTransformVariant& kernel : BlockTransformKernels)
    if (Runs(kernel.required)) kernels.push_back(kernel);
  return kernels;
}

// Every value of a block of 8-bit samples stays within the kernels' lanes,
// so the model describes the kernels' arithmetic exactly there.
TEST(TransformBlockTwinTest, MatchesTheWideIntegerModel) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const std::vector<NamedBlock> blocks = AllBlocks(random, 300);
  const std::vector<NamedQuantizer> quantizers = AllQuantizers(random);
  int zeroAcBlocks = 0;
  for (const NamedBlock& block : blocks) {
    const SampleRows rows({&block.samples});
    for (const NamedQuantizer& quantizer : quantizers) {
      bool inRange = false;
      const Transformed expected = ByModel(block.samples, quantizer.divisors, &inRange);
      ASSERT_TRUE(inRange) << block.name << ": a value of the model left the kernels' range";
      const Transformed actual = ByBlockRoutine(mjpeg::TransformBlock, rows, quantizer.quantizer);
      ASSERT_EQ(actual, expected) << block.name << ", " << quantizer.name << "\n"
                                  << Describe("twin", actual, "model", expected);
      zeroAcBlocks += actual.acZero;
    }
  }
  EXPECT_GT(zeroAcBlocks, 0);  // both flag values were seen
}

// The twin and the kernel give the outputs and zero-AC flag of centring,
// FdctSse2 and QuantizeSse2 run one after the other.
TEST(TransformBlockKernelTest, SameAsTheStepsOneAfterTheOther) {
  if (!Runs(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const std::vector<NamedBlock> blocks = AllBlocks(random, 2000);
  const std::vector<NamedQuantizer> quantizers = AllQuantizers(random);
  std::vector<BlockTransformVariant> routines = RunnableKernels();
  routines.push_back(BlockTransformPortable);
  for (const NamedBlock& block : blocks) {
    const SampleRows rows({&block.samples});
    alignas(16) int16_t coefficients[64];
    std::memcpy(coefficients, block.samples.data(), sizeof coefficients);
    mjpeg::FdctSse2(coefficients);
    for (const NamedQuantizer& quantizer : quantizers) {
      Transformed expected;
      mjpeg::QuantizeSse2(expected.coefficients.data(), coefficients, &quantizer.divisors);
      expected.acZero = 1;
      for (int i = 1; i < 64; ++i)
        if (expected.coefficients[i] != 0) expected.acZero = 0;
      for (const BlockTransformVariant& routine : routines) {
        const Transformed actual = ByBlockRoutine(routine.routine, rows, quantizer.quantizer);
        ASSERT_EQ(actual, expected) << block.name << ", " << quantizer.name << "\n"
                                    << Describe(routine.name, actual, "steps", expected);
      }
    }
  }
}

TEST(TransformBlockKernelTest, SameAsTheTwin) {
  const std::vector<BlockTransformVariant> kernels = RunnableKernels();
  if (kernels.empty()) GTEST_SKIP() << "no block kernel runs on this processor";
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const std::vector<NamedBlock> blocks = AllBlocks(random, 2000);
  const std::vector<NamedQuantizer> quantizers = AllQuantizers(random);
  for (const NamedBlock& block : blocks) {
    const SampleRows rows({&block.samples});
    for (const NamedQuantizer& quantizer : quantizers) {
      const Transformed expected =
          ByBlockRoutine(BlockTransformPortable.routine, rows, quantizer.quantizer);
      for (const BlockTransformVariant& kernel : kernels) {
        const Transformed actual = ByBlockRoutine(kernel.routine, rows, quantizer.quantizer);
        ASSERT_EQ(actual, expected) << block.name << ", " << quantizer.name << "\n"
                                    << Describe(kernel.name, actual, "twin", expected);
      }
    }
  }
}

// Each block's coefficients at the rounding edges of a quantizer made for
// it: the twin gives the model's result, and every kernel the twin's.
TEST(TransformBlockKernelTest, CoefficientsAtRoundingEdges) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const std::vector<BlockTransformVariant> kernels = RunnableKernels();
  for (int i = 0; i < 4000; ++i) {
    const Block block = i % 4 ? UniformSampleBlock(random) : FlatBlock(int16_t(i % 256 - 128));
    const NamedQuantizer quantizer =
        MakeQuantizer("rounding edges", RoundingEdgeDivisors(random, block));
    const SampleRows rows({&block});
    bool inRange = false;
    const Transformed model = ByModel(block, quantizer.divisors, &inRange);
    ASSERT_TRUE(inRange);
    const Transformed twin = ByBlockRoutine(BlockTransformPortable.routine, rows, quantizer.quantizer);
    ASSERT_EQ(twin, model) << Describe("twin", twin, "model", model);
    for (const BlockTransformVariant& kernel : kernels) {
      const Transformed actual = ByBlockRoutine(kernel.routine, rows, quantizer.quantizer);
      ASSERT_EQ(actual, twin) << Describe(kernel.name, actual, "twin", twin);
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
