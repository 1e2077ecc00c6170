// The pair kernels of the fused block transform: on each of their two blocks
// the coefficients and zero-AC flag of TransformBlockSse2, for random and
// extreme blocks, coefficients at the quantizer's rounding edges and every
// form of quantizer (with and without the divisors 1 and 2, the quality
// tables, a different quantizer for each block of a plane pair); and their
// choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/params_tables.h"
#include "codec/transform_stage.h"
#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"
#include "simd/processor_classes.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {
namespace {

// Eight rows, each its own allocation that ends exactly after the samples a
// kernel may read, so that AddressSanitizer catches a load past the row.
// Samples start at an odd column, so that every load is unaligned.
class Rows {
 public:
  static constexpr uint32_t Column = 13;

  // Blocks side by side from Column on, block b at Column + 8 b.
  explicit Rows(const std::vector<const Block*>& blocks) {
    const size_t length = Column + 8 * blocks.size();
    for (int r = 0; r < 8; ++r) {
      storage_[r] = std::make_unique<uint8_t[]>(length);
      std::memset(storage_[r].get(), 0x5A, Column);
      for (size_t b = 0; b < blocks.size(); ++b)
        for (int x = 0; x < 8; ++x)
          storage_[r][Column + 8 * b + x] = static_cast<uint8_t>((*blocks[b])[8 * r + x] + 128);
      rows_[r] = storage_[r].get();
    }
  }
  const uint8_t* const* get() const { return rows_; }

 private:
  std::unique_ptr<uint8_t[]> storage_[8];
  const uint8_t* rows_[8];
};

struct Transformed {
  Block coefficients;
  int32_t acZero;
  bool operator==(const Transformed& other) const {
    return coefficients == other.coefficients && acZero == other.acZero;
  }
};

// The single-block kernel on one block: what each half of a pair must give.
Transformed BySingleKernel(const Block& centred, const mjpeg::BlockQuantizer& quantizer) {
  const Rows rows({&centred});
  Transformed result;
  result.acZero = mjpeg::TransformBlockSse2(rows.get(), Rows::Column, &quantizer,
                                            result.coefficients.data());
  return result;
}

struct PairResult {
  Transformed block[2];
};

PairResult ByAdjacentPair(mjpeg::AdjacentPairTransformRoutine routine, const Block& left,
                          const Block& right, const mjpeg::BlockQuantizer& quantizer) {
  const Rows rows({&left, &right});
  int16_t output[128];
  int32_t acZero[2] = {-1, -1};
  routine(rows.get(), Rows::Column, &quantizer, output, acZero);
  PairResult result;
  for (int b = 0; b < 2; ++b) {
    std::memcpy(result.block[b].coefficients.data(), output + 64 * b, sizeof(Block));
    result.block[b].acZero = acZero[b];
  }
  return result;
}

PairResult ByPlanePair(mjpeg::PlanePairTransformRoutine routine, const Block& block0,
                       const Block& block1, const mjpeg::BlockQuantizer& quantizer0,
                       const mjpeg::BlockQuantizer& quantizer1) {
  const Rows rows0({&block0});
  const Rows rows1({&block1});
  int16_t output[128];
  int32_t acZero[2] = {-1, -1};
  routine(rows0.get(), rows1.get(), Rows::Column, &quantizer0, &quantizer1, output, acZero);
  PairResult result;
  for (int b = 0; b < 2; ++b) {
    std::memcpy(result.block[b].coefficients.data(), output + 64 * b, sizeof(Block));
    result.block[b].acZero = acZero[b];
  }
  return result;
}

std::string Describe(const Transformed& actual, const Transformed& expected) {
  return "flag " + std::to_string(actual.acZero) + ", single kernel's " +
         std::to_string(expected.acZero) + "\n" +
         DescribeBlocks("pair", actual.coefficients.data(), "single",
                        expected.coefficients.data());
}

struct NamedQuantizer {
  std::string name;
  mjpeg::BlockQuantizer quantizer;
};

mjpeg::BlockQuantizer QuantizerOf(const mjpeg::DivisorTable& divisors) {
  mjpeg::BlockQuantizer quantizer;
  mjpeg::FillBlockQuantizer(divisors, &quantizer);
  return quantizer;
}

// Divisor tables of every form: uniform 1, 2 and 3, random ranges with and
// without the small divisors, and the library's luma and chroma tables at
// qualities 1, 50 and 100.
std::vector<NamedQuantizer> AllQuantizers(KernelRandom& random) {
  std::vector<NamedQuantizer> quantizers = {
      {"divisor 1", QuantizerOf(UniformDivisorTable(1))},
      {"divisor 2", QuantizerOf(UniformDivisorTable(2))},
      {"divisor 3", QuantizerOf(UniformDivisorTable(3))},
      {"divisors 1..16", QuantizerOf(RandomDivisorTable(random, 1, 16))},
      {"divisors 8..255", QuantizerOf(RandomDivisorTable(random, 8, 255))},
      {"divisors 3..2040", QuantizerOf(RandomDivisorTable(random, 3, 2040))},
  };
  for (int32_t quality : {1, 50, 100}) {
    TestCompressor compressor;
    mjpeg::SetQuality(compressor.get(), quality, true);
    for (int slot = 0; slot < 2; ++slot) {
      mjpeg::DivisorTable divisors;
      mjpeg::FillDivisorTable(*compressor->quantTables[slot], &divisors);
      quantizers.push_back({std::string(slot == 0 ? "luma" : "chroma") + " quality " +
                                std::to_string(quality),
                            QuantizerOf(divisors)});
    }
  }
  return quantizers;
}

std::vector<NamedBlock> AllBlocks(KernelRandom& random, int uniformCount) {
  std::vector<NamedBlock> blocks = ExtremeSampleBlocks();
  for (int v = -128; v <= 127; v += 17) blocks.push_back({"flat", FlatBlock(int16_t(v))});
  for (int i = 0; i < uniformCount; ++i) blocks.push_back({"uniform", UniformSampleBlock(random)});
  return blocks;
}

// A divisor table that puts every coefficient of `centred` (as FdctSse2
// gives them) at a rounding edge of its lane: |x| + d / 2 one below, at or
// one above the multiple d.
mjpeg::DivisorTable RoundingEdgeDivisors(KernelRandom& random, const Block& centred) {
  alignas(16) int16_t coefficients[64];
  std::memcpy(coefficients, centred.data(), sizeof coefficients);
  mjpeg::FdctSse2(coefficients);
  std::array<int16_t, 64> divisors;
  for (int i = 0; i < 64; ++i) {
    const int32_t magnitude = std::abs(int32_t{coefficients[i]});
    int32_t divisor = random.Between(1, 4);
    if (magnitude >= 3) divisor = 2 * (magnitude - random.Between(-1, 1)) - random.Between(0, 1);
    divisors[i] = static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(divisor, 1), 32767));
  }
  return MakeDivisorTable(divisors);
}

template <typename Variant>
std::vector<Variant> Runnable(const Variant* begin, const Variant* end) {
  std::vector<Variant> variants;
  for (const Variant* v = begin; v != end; ++v)
    if (RunsPair(*v)) variants.push_back(*v);
  return variants;
}

// Counts of both flag values, so that a test shows it saw each.
struct FlagCounts {
  int zero = 0, nonZero = 0;
  void Add(const PairResult& pair) {
    for (const Transformed& block : pair.block) (block.acZero ? zero : nonZero) += 1;
  }
};

TEST(TransformBlockPairTest, AdjacentPairsGiveTheSingleKernelsBlocks) {
  if (!RunsOnThisProcessor(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const std::vector<NamedBlock> blocks = AllBlocks(random, 1000);
  const std::vector<NamedQuantizer> quantizers = AllQuantizers(random);
  for (const AdjacentPairVariant& variant :
       Runnable(std::begin(AdjacentPairKernels), std::end(AdjacentPairKernels))) {
    SCOPED_TRACE(variant.name);
    FlagCounts flags;
    for (const NamedQuantizer& quantizer : quantizers) {
      SCOPED_TRACE(quantizer.name);
      for (size_t k = 0; k < blocks.size(); ++k) {
        const NamedBlock& left = blocks[k];
        const NamedBlock& right = blocks[(k + 1) % blocks.size()];
        const PairResult pair =
            ByAdjacentPair(variant.routine, left.samples, right.samples, quantizer.quantizer);
        const Transformed expected[2] = {BySingleKernel(left.samples, quantizer.quantizer),
                                         BySingleKernel(right.samples, quantizer.quantizer)};
        for (int b = 0; b < 2; ++b) {
          ASSERT_EQ(pair.block[b], expected[b])
              << "block " << b << " of " << left.name << " | " << right.name << "\n"
              << Describe(pair.block[b], expected[b]);
        }
        flags.Add(pair);
      }
    }
    EXPECT_GT(flags.zero, 0);
    EXPECT_GT(flags.nonZero, 0);
  }
}

// Every ordered pair of quantizers, the same one included (passed as one
// object, as the stage passes the chroma quantizer of both planes).
TEST(TransformBlockPairTest, PlanePairsGiveTheSingleKernelsBlocks) {
  if (!RunsOnThisProcessor(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const std::vector<NamedBlock> blocks = AllBlocks(random, 150);
  const std::vector<NamedQuantizer> quantizers = AllQuantizers(random);
  for (const PlanePairVariant& variant :
       Runnable(std::begin(PlanePairKernels), std::end(PlanePairKernels))) {
    SCOPED_TRACE(variant.name);
    FlagCounts flags;
    for (const NamedQuantizer& quantizer0 : quantizers) {
      for (const NamedQuantizer& quantizer1 : quantizers) {
        SCOPED_TRACE(quantizer0.name + " | " + quantizer1.name);
        for (size_t k = 0; k < blocks.size(); ++k) {
          const NamedBlock& block0 = blocks[k];
          const NamedBlock& block1 = blocks[(7 * k + 3) % blocks.size()];
          const PairResult pair = ByPlanePair(variant.routine, block0.samples, block1.samples,
                                              quantizer0.quantizer, quantizer1.quantizer);
          const Transformed expected[2] = {BySingleKernel(block0.samples, quantizer0.quantizer),
                                           BySingleKernel(block1.samples, quantizer1.quantizer)};
          for (int b = 0; b < 2; ++b) {
            ASSERT_EQ(pair.block[b], expected[b])
                << "block " << b << " of " << block0.name << " | " << block1.name << "\n"
                << Describe(pair.block[b], expected[b]);
          }
          flags.Add(pair);
        }
      }
    }
    EXPECT_GT(flags.zero, 0);
    EXPECT_GT(flags.nonZero, 0);
  }
}

// Each block's coefficients at the rounding edges of its own quantizer; an
// adjacent pair shares the quantizer of one of its blocks.
TEST(TransformBlockPairTest, CoefficientsAtRoundingEdges) {
  if (!RunsOnThisProcessor(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const auto adjacent = Runnable(std::begin(AdjacentPairKernels), std::end(AdjacentPairKernels));
  const auto planes = Runnable(std::begin(PlanePairKernels), std::end(PlanePairKernels));
  for (int i = 0; i < 1000; ++i) {
    const Block block0 = UniformSampleBlock(random);
    const Block block1 = i % 2 ? UniformSampleBlock(random) : FlatBlock(int16_t(i % 256 - 128));
    const mjpeg::BlockQuantizer quantizer0 = QuantizerOf(RoundingEdgeDivisors(random, block0));
    const mjpeg::BlockQuantizer quantizer1 = QuantizerOf(RoundingEdgeDivisors(random, block1));
    const Transformed expected[2] = {BySingleKernel(block0, quantizer0),
                                     BySingleKernel(block1, quantizer1)};
    for (const AdjacentPairVariant& variant : adjacent) {
      SCOPED_TRACE(variant.name);
      const PairResult pair = ByAdjacentPair(variant.routine, block0, block1, quantizer0);
      ASSERT_EQ(pair.block[0], expected[0]) << Describe(pair.block[0], expected[0]);
      ASSERT_EQ(pair.block[1], BySingleKernel(block1, quantizer0));
    }
    for (const PlanePairVariant& variant : planes) {
      SCOPED_TRACE(variant.name);
      const PairResult pair = ByPlanePair(variant.routine, block0, block1, quantizer0, quantizer1);
      for (int b = 0; b < 2; ++b)
        ASSERT_EQ(pair.block[b], expected[b]) << "block " << b << "\n"
                                              << Describe(pair.block[b], expected[b]);
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
