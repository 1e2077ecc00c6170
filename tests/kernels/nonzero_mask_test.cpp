// The non-zero AC mask and the block preparation: the kernels against the
// portable routines and a model on sparse, dense and extreme blocks; the
// zig-zag table against the context's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// The small-table column of each zig-zag position, as the coder reads it.
std::array<uint8_t, 64> ModelSmallIndex(const Block& block, const uint8_t* naturalOrder) {
  std::array<uint8_t, 64> index{};
  for (int k = 0; k < 64; ++k) {
    const int value = block[naturalOrder[k]];
    index[k] = static_cast<uint8_t>(value >= -15 && value <= 15 ? value + 15 : 31);
  }
  return index;
}

// The mask blocks, and blocks of extreme values: every value of a block the
// same (each limit of the coefficient ranges, the edges of the small table),
// and each such value alone at every position.
std::vector<NamedBlock> PreparationBlocks(TestRandom& random) {
  std::vector<NamedBlock> blocks = MaskBlocks(random);
  constexpr int16_t kExtremes[] = {-32768, 32767, 2047, -2047, 2048, -2048, 1023, -1023, 1024,
                                   -1024, 128, -128, 127, -127, 113, -113, 16, -16, 15, -15,
                                   14, -14, 1, -1};
  for (const int16_t value : kExtremes) {
    Block uniform;
    uniform.fill(value);
    blocks.push_back({"all " + std::to_string(value), uniform});
    for (int i = 0; i < 64; ++i) {
      Block single{};
      single[i] = value;
      blocks.push_back({std::to_string(value) + " at " + std::to_string(i), single});
    }
  }
  for (int i = 0; i < 3000; ++i) {
    blocks.push_back({"small values", UniformCoefficientBlock(random, -20, 20)});
    blocks.push_back({"coefficient range", UniformCoefficientBlock(random, -2047, 2047)});
  }
  return blocks;
}

TEST(PrepareAcBlockTest, KernelAndPortableRoutineGiveTheMaskAndTheSmallTableColumns) {
  TestCompressor compressor;
  const uint8_t* naturalOrder = compressor->naturalOrder;
  TestRandom random(TestSeed());
#if MJPEG_AVX2_KERNELS
  const bool avx2 = Runs(mjpeg::CpuAvx2);
#endif
  for (const NamedBlock& block : PreparationBlocks(random)) {
    SCOPED_TRACE(block.name);
    const uint64_t expectedMask = ModelMask(block.samples, naturalOrder);
    const std::array<uint8_t, 64> expectedIndex = ModelSmallIndex(block.samples, naturalOrder);
    std::array<uint8_t, 64> index;
    index.fill(0xAA);
    ASSERT_EQ(mjpeg::PrepareAcBlock(block.samples.data(), index.data()), expectedMask);
    ASSERT_EQ(index, expectedIndex);
#if MJPEG_AVX2_KERNELS
    if (avx2) {
      index.fill(0xAA);
      ASSERT_EQ(mjpeg::PrepareAcBlockAvx2(block.samples.data(), index.data()), expectedMask);
      ASSERT_EQ(index, expectedIndex);
    }
#endif
  }
}

TEST(NonZeroAcMaskTest, ZigZagTableIsTheContextsNaturalOrder) {
  TestCompressor compressor;
  for (int k = 0; k < 64; ++k) EXPECT_EQ(mjpeg::ZigZagNaturalIndex[k], compressor->naturalOrder[k]);
}

}  // namespace
}  // namespace mjpeg_test
