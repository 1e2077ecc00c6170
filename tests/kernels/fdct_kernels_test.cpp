// The vector forward DCTs: identical to each other and to a wide-integer
// model of their arithmetic, on random and extreme blocks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"
#include "simd/fdct_kernel_constants.h"

namespace mjpeg_test {
namespace {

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
  const RowCoefficients& r = RowCoefficient();
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(mjpeg::FdctRowCoefficient[k][n], r[k][n]) << "R(" << k << ", " << n << ")";

  const struct {
    const char* name;
    const mjpeg::FdctLanes8& lanes;
    uint16_t bits;
  } columnMultipliers[] = {{"FdctColumnMul0707", mjpeg::FdctColumnMul0707, Mul0707},
                           {"FdctColumnMul0541", mjpeg::FdctColumnMul0541, Mul0541},
                           {"FdctColumnMul1306", mjpeg::FdctColumnMul1306, Mul1306},
                           {"FdctColumnMul0383", mjpeg::FdctColumnMul0383, Mul0383}};
  for (const auto& multiplier : columnMultipliers)
    for (int lane = 0; lane < 8; ++lane)
      EXPECT_EQ(static_cast<uint16_t>(multiplier.lanes.lane[lane]), multiplier.bits)
          << multiplier.name << " lane " << lane;

  // MMX: per pair of outputs k, k + 1, R(k,0) R(k,1) R(k+1,0) R(k+1,1) and
  // then the same for n = 2, 3.
  for (int k = 0; k < 8; k += 2) {
    const int16_t expected[8] = {r[k][0], r[k][1], r[k + 1][0], r[k + 1][1],
                                 r[k][2], r[k][3], r[k + 1][2], r[k + 1][3]};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(mjpeg::FdctRowCoefficientsMmx.entry[4 * k + i], expected[i])
          << "MMX row table, outputs " << k << " and " << k + 1 << ", entry " << i;
  }

  // SSE2: per four outputs k..k + 3, a table of R(k,0..1) R(k+1,0..1)
  // R(k+2,2..3) R(k+3,2..3) and one of R(k,2..3) R(k+1,2..3) R(k+2,0..1)
  // R(k+3,0..1).
  for (int k = 0; k < 8; k += 4) {
    const int16_t first[8] = {r[k][0],     r[k][1],     r[k + 1][0], r[k + 1][1],
                              r[k + 2][2], r[k + 2][3], r[k + 3][2], r[k + 3][3]};
    const int16_t second[8] = {r[k][2],     r[k][3],     r[k + 1][2], r[k + 1][3],
                               r[k + 2][0], r[k + 2][1], r[k + 3][0], r[k + 3][1]};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(mjpeg::FdctRowCoefficientsSse2.table[k / 2].lane[i], first[i])
          << "SSE2 row table " << k / 2 << ", lane " << i;
      EXPECT_EQ(mjpeg::FdctRowCoefficientsSse2.table[k / 2 + 1].lane[i], second[i])
          << "SSE2 row table " << k / 2 + 1 << ", lane " << i;
    }
  }
}

TEST(FdctKernels, MatchTheWideIntegerModelOnExtremeBlocks) {
  for (const NamedBlock& block : ExtremeSampleBlocks()) {
    ExpectKernelsMatchModel(block.samples, block.name);
    if (HasFatalFailure()) return;
  }
}

TEST(FdctKernels, MatchTheWideIntegerModelOnRandomBlocks) {
  TestRandom random(TestSeed());
  for (int trial = 0; trial < 20000; ++trial) {
    ExpectKernelsMatchModel(UniformSampleBlock(random), "random block " + std::to_string(trial));
    if (HasFatalFailure()) return;
  }
}

// Outside the range of centred samples the kernels saturate, and still do
// so identically.
TEST(FdctKernels, AgreeWithEachOtherOnAnySixteenBitInput) {
  const std::vector<FdctVariant> kernels = RunnableKernels();
  if (kernels.size() < 2) GTEST_SKIP() << "fewer than two kernels run on this processor";
  TestRandom random(TestSeed());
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
  TestRandom random(TestSeed());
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
  TestRandom random(TestSeed());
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
