// The vector forward DCTs: identical to each other and to a wide-integer
// model of their arithmetic, on random and extreme blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"

namespace mjpeg_test {
namespace {

// The column multipliers: the 16-bit pattern and the fraction it encodes.
constexpr struct {
  uint16_t bits;
  double fraction;
} ColumnMultipliers[] = {
    {0xB505, 0.70710678}, {0x8A8C, 0.54119610}, {0x4E7B, 0.30656296}, {0x61F8, 0.38268343}};

// The result of a routine on a copy of the block in a 16-byte-aligned
// workspace.
Block Transformed(mjpeg::FdctRoutine routine, const Block& samples) {
  alignas(16) int16_t workspace[64];
  std::memcpy(workspace, samples.data(), sizeof workspace);
  routine(workspace);
  EmptyMmxStateAfter(routine);
  Block output;
  std::memcpy(output.data(), workspace, sizeof workspace);
  return output;
}

std::vector<FdctVariant> RunnableKernels() {
  std::vector<FdctVariant> kernels;
  for (const FdctVariant& kernel : FdctKernels)
    if (Runs(kernel.required)) kernels.push_back(kernel);
  return kernels;
}

void ExpectKernelsMatchModel(const Block& samples, const std::string& what) {
  KernelArithmeticModel model;
  const Block expected = model.Transform(samples);
  ASSERT_FALSE(model.leftRange()) << what << ": a value of the model left the kernels' range";
  for (const FdctVariant& kernel : RunnableKernels()) {
    const Block actual = Transformed(kernel.routine, samples);
    ASSERT_TRUE(expected == actual) << what << "\n"
                                << DescribeBlocks("model", expected.data(), kernel.name,
                                                  actual.data());
  }
}

TEST(FdctKernelConstants, RowCoefficientsAndColumnMultipliersAreTheRoundedFractions) {
  const double pi = std::acos(-1.0);
  for (int k = 1; k < 8; ++k) {
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE(testing::Message() << "R(" << k << ", " << n << ")");
      EXPECT_EQ(RowCoefficient[k][n],
                std::lround(16384 * 2 * std::cos(k * pi / 16) * std::cos((2 * n + 1) * k * pi / 16)));
    }
  }
  for (const auto& multiplier : ColumnMultipliers)
    EXPECT_EQ(multiplier.bits, std::lround(multiplier.fraction * 65536)) << multiplier.fraction;
}

TEST(FdctKernels, MatchTheWideIntegerModelOnExtremeBlocks) {
  for (const NamedBlock& block : ExtremeSampleBlocks()) {
    ExpectKernelsMatchModel(block.samples, block.name);
    if (HasFatalFailure()) return;
  }
}

TEST(FdctKernels, MatchTheWideIntegerModelOnRandomBlocks) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  for (int trial = 0; trial < 20000; ++trial) {
    ExpectKernelsMatchModel(UniformSampleBlock(random), "random block " + std::to_string(trial));
    if (HasFatalFailure()) return;
  }
}

// Outside the range of centred samples the kernels saturate, and still do
// so identically.
TEST(FdctKernels, AgreeWithEachOtherOnAnySixteenBitInput) {
  SCOPED_TRACE(SeedNote());
  const std::vector<FdctVariant> kernels = RunnableKernels();
  if (kernels.size() < 2) GTEST_SKIP() << "fewer than two kernels run on this processor";
  KernelRandom random(TestSeed());
  for (int trial = 0; trial < 5000; ++trial) {
    const Block input = UniformCoefficientBlock(random, INT16_MIN, INT16_MAX);
    const Block first = Transformed(kernels[0].routine, input);
    for (size_t i = 1; i < kernels.size(); ++i) {
      const Block other = Transformed(kernels[i].routine, input);
      ASSERT_TRUE(first == other) << DescribeBlocks(kernels[0].name, first.data(), kernels[i].name,
                                                other.data());
    }
  }
}

TEST(FdctKernels, MmxKernelsAcceptAnyAlignment) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const Block samples = UniformSampleBlock(random);
  for (const FdctVariant& kernel : RunnableKernels()) {
    if (!kernel.usesMmx) continue;
    SCOPED_TRACE(kernel.name);
    alignas(16) unsigned char storage[sizeof(Block) + 16];
    for (size_t offset : {2, 6, 8, 14}) {
      int16_t* workspace = reinterpret_cast<int16_t*>(storage + offset);
      std::memcpy(workspace, samples.data(), sizeof(Block));
      kernel.routine(workspace);
      EmptyMmxStateAfter(kernel.routine);
      Block actual;
      std::memcpy(actual.data(), workspace, sizeof(Block));
      EXPECT_EQ(Transformed(kernel.routine, samples), actual) << "offset " << offset;
    }
  }
}

// The DC is exactly the sum of the samples and a flat block has no AC, on
// every routine, portable or not.
TEST(FdctRoutines, FlatBlockGivesTheSumAsDcAndNoAc) {
  constexpr int16_t Values[] = {-128, -77, -1, 0, 1, 64, 127};
  std::vector<FdctVariant> routines = RunnableKernels();
  routines.push_back(FdctPortable);
  for (const FdctVariant& routine : routines) {
    for (int16_t value : Values) {
      SCOPED_TRACE(testing::Message() << routine.name << ", value " << value);
      Block expected{};
      expected[0] = static_cast<int16_t>(64 * value);
      const Block actual = Transformed(routine.routine, FlatBlock(value));
      EXPECT_TRUE(expected == actual) << DescribeBlocks("expected", expected.data(), routine.name,
                                                    actual.data());
    }
  }
}

// A check of the model itself: its arithmetic approximates the exact DCT.
// The DC is exact; the AC outputs (at 8 s(u) s(v) times the coefficient) are
// off by less than 4 and by about half a unit on average.
TEST(FdctKernels, StayCloseToTheExactDct) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  std::vector<Block> blocks;
  for (const NamedBlock& block : ExtremeSampleBlocks()) blocks.push_back(block.samples);
  for (int trial = 0; trial < 5000; ++trial) blocks.push_back(UniformSampleBlock(random));
  DctDistance distance;
  for (const Block& samples : blocks) {
    KernelArithmeticModel model;
    const Block output = model.Transform(samples);
    int sum = 0;
    for (int16_t sample : samples) sum += sample;
    ASSERT_EQ(sum, output[0]);
    distance.Add(samples, output);
  }
  EXPECT_LT(distance.worst, 4.0) << distance.Describe();
  EXPECT_LT(distance.mean(), 0.75) << distance.Describe();
}

}  // namespace
}  // namespace mjpeg_test
