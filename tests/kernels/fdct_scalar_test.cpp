// FdctScalar against a double-precision DCT: the DC exact, the AC close.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernels/kernel_harness.h"

namespace mjpeg_test {
namespace {

// Its 8-bit multipliers (334 / 256 = 1.3047 for 1.30656, 139 / 256 = 0.5430
// for 0.54120) keep the AC outputs, at 8 s(u) s(v) times the coefficient,
// within 20 of the exact values and about one unit off on average. The worst
// is 19.81, at frequency (1, 1) of a checkerboard of 4 x 4 cells; uniform
// random blocks stay below 14.7 (4 million of them), with a mean of 1.01.
TEST(FdctScalar, MatchesTheExactDctWithinItsPrecision) {
  TestRandom random(TestSeed());
  std::vector<NamedBlock> blocks = ExtremeSampleBlocks();
  for (int trial = 0; trial < 5000; ++trial)
    blocks.push_back({"random " + std::to_string(trial), UniformSampleBlock(random)});
  DctDistance distance;
  for (const NamedBlock& block : blocks) {
    alignas(16) int16_t workspace[64];
    std::memcpy(workspace, block.samples.data(), sizeof workspace);
    mjpeg::FdctScalar(workspace);
    Block output;
    std::memcpy(output.data(), workspace, sizeof workspace);
    int sum = 0;
    for (int16_t sample : block.samples) sum += sample;
    ASSERT_EQ(sum, output[0]) << block.name;
    distance.Add(block.samples, output);
  }
  EXPECT_LT(distance.worst, 20.0) << distance.Describe();
  EXPECT_LT(distance.mean(), 1.0) << distance.Describe();
}

}  // namespace
}  // namespace mjpeg_test
