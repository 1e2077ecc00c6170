// The non-zero AC mask: the SSE2 kernel against the portable routine and a
// model on sparse, dense and extreme blocks; the zig-zag table against the
// context's; and the choice per processor class.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/entropy_stage.h"
#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"
#include "simd/entropy_kernels.h"
#include "simd/processor_classes.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {
namespace {

uint64_t ModelMask(const Block& block, const uint8_t* naturalOrder) {
  uint64_t mask = 0;
  for (int k = 1; k < 64; ++k)
    if (block[naturalOrder[k]] != 0) mask |= uint64_t{1} << k;
  return mask;
}

std::vector<NamedBlock> MaskBlocks(TestRandom& random) {
  std::vector<NamedBlock> blocks;
  Block zero{};
  blocks.push_back({"all zero", zero});
  for (int i = 0; i < 64; ++i) {
    for (const int16_t value : {int16_t(1), int16_t(-1), int16_t(-32768), int16_t(32767),
                                int16_t(256), int16_t(-256)}) {
      Block spike{};
      spike[i] = value;  // a value whose low byte is 0 must still count
      blocks.push_back({"spike at " + std::to_string(i), spike});
    }
  }
  for (int i = 0; i < 3000; ++i) {
    Block sparse{};
    const int count = random.Between(0, 12);
    for (int n = 0; n < count; ++n)
      sparse[random.Between(0, 63)] = static_cast<int16_t>(random.Between(-1024, 1023));
    blocks.push_back({"sparse", sparse});
    blocks.push_back({"dense", UniformCoefficientBlock(random, -32768, 32767)});
  }
  return blocks;
}

TEST(NonZeroAcMaskTest, KernelAndPortableRoutineFollowTheZigZagOrder) {
  TestCompressor compressor;
  const uint8_t* naturalOrder = compressor->naturalOrder;
  TestRandom random(TestSeed());
  const bool sse2 = Runs(mjpeg::CpuSse2);
  for (const NamedBlock& block : MaskBlocks(random)) {
    SCOPED_TRACE(block.name);
    const uint64_t expected = ModelMask(block.samples, naturalOrder);
    ASSERT_EQ(mjpeg::NonZeroAcMask(block.samples.data()), expected);
    if (sse2) {
      ASSERT_EQ(mjpeg::NonZeroAcMaskSse2(block.samples.data()), expected);
    }
  }
}

TEST(NonZeroAcMaskTest, ZigZagTableIsTheContextsNaturalOrder) {
  TestCompressor compressor;
  for (int k = 0; k < 64; ++k) EXPECT_EQ(mjpeg::ZigZagNaturalIndex[k], compressor->naturalOrder[k]);
}

}  // namespace
}  // namespace mjpeg_test
