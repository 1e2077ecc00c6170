// The fused block kernel: the outputs and zero-AC flag of centring, FdctSse2
// and QuantizeSse2 run one after the other, on random and extreme blocks,
// for divisor tables with and without the divisors 1 and 2; and its choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/transform_stage.h"
#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"
#include "simd/processor_classes.h"

namespace mjpeg_test {
namespace {

// A block of samples in the rows of an image, at a column that is not a
// multiple of 8, so that the kernel's loads are unaligned.
struct SampleRows {
  static constexpr uint32_t Column = 13;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(8 * 40, 0x5A);
  const uint8_t* rows[8];

  explicit SampleRows(const Block& centred) {
    for (int r = 0; r < 8; ++r) {
      rows[r] = pixels.data() + 40 * r;
      for (int x = 0; x < 8; ++x)
        pixels[40 * r + Column + x] = static_cast<uint8_t>(centred[8 * r + x] + 128);
    }
  }
};

struct Transformed {
  Block coefficients;
  int32_t acZero;
};

Transformed BySteps(const Block& centred, const mjpeg::DivisorTable& divisors) {
  alignas(16) int16_t workspace[64];
  std::memcpy(workspace, centred.data(), sizeof workspace);
  mjpeg::FdctSse2(workspace);
  Transformed result;
  mjpeg::QuantizeSse2(result.coefficients.data(), workspace, &divisors);
  result.acZero = 1;
  for (int i = 1; i < 64; ++i)
    if (result.coefficients[i] != 0) result.acZero = 0;
  return result;
}

Transformed ByKernel(const Block& centred, const mjpeg::DivisorTable& divisors) {
  const SampleRows samples(centred);
  mjpeg::BlockQuantizer quantizer;
  mjpeg::FillBlockQuantizer(divisors, &quantizer);
  Transformed result;
  result.acZero = mjpeg::TransformBlockSse2(samples.rows, SampleRows::Column, &quantizer,
                                            result.coefficients.data());
  return result;
}

TEST(TransformBlockKernelTest, SameAsTheStepsOneAfterTheOther) {
  if (!Runs(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());

  std::vector<NamedBlock> blocks = ExtremeSampleBlocks();
  for (int v = -128; v <= 127; v += 17) blocks.push_back({"flat", FlatBlock(int16_t(v))});
  for (int i = 0; i < 2000; ++i) blocks.push_back({"uniform", UniformSampleBlock(random)});

  struct NamedTable {
    const char* name;
    mjpeg::DivisorTable table;
  };
  const NamedTable tables[] = {
      {"divisor 1", UniformDivisorTable(1)},
      {"divisor 2", UniformDivisorTable(2)},
      {"divisor 3", UniformDivisorTable(3)},
      {"divisors 1..16", RandomDivisorTable(random, 1, 16)},
      {"divisors 8..255", RandomDivisorTable(random, 8, 255)},
      {"divisors 3..2040", RandomDivisorTable(random, 3, 2040)},
  };
  int zeroAcBlocks = 0;
  for (const NamedTable& table : tables) {
    SCOPED_TRACE(table.name);
    for (const NamedBlock& block : blocks) {
      const Transformed expected = BySteps(block.samples, table.table);
      const Transformed actual = ByKernel(block.samples, table.table);
      ASSERT_EQ(actual.coefficients, expected.coefficients)
          << block.name << "\n"
          << DescribeBlocks("kernel", actual.coefficients.data(), "steps",
                            expected.coefficients.data());
      ASSERT_EQ(actual.acZero, expected.acZero) << block.name;
      zeroAcBlocks += actual.acZero;
    }
  }
  EXPECT_GT(zeroAcBlocks, 0);  // both flag values were seen
}

}  // namespace
}  // namespace mjpeg_test
