// The pair kernels of the fused block transform and their portable twins
// TransformAdjacentPair and TransformPlanePair: on each of their two blocks
// the coefficients and zero-AC flag of the twin TransformBlock, for random
// and extreme blocks, coefficients at the quantizer's rounding edges and
// every form of quantizer (with and without the divisors 1 and 2, the
// quality tables, a different quantizer for each block of a plane pair);
// and their choice.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/params_tables.h"
#include "codec/transform_stage.h"
#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"
#include "kernels/transform_block_cases.h"
#include "simd/processor_classes.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {
namespace {

// The twin and the kernels that run here.
template <typename Variant>
std::vector<Variant> Runnable(const Variant& twin, const Variant* begin, const Variant* end) {
  std::vector<Variant> variants = {twin};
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

// The blocks, each in rows of its own, and the twin's result for every
// block and quantizer: what each half of a pair must give.
struct SingleBlocks {
  std::vector<NamedBlock> blocks;
  std::vector<NamedQuantizer> quantizers;
  std::vector<std::unique_ptr<SampleRows>> rows;
  std::vector<std::vector<Transformed>> expected;  // [block][quantizer]

  SingleBlocks(KernelRandom& random, int uniformCount)
      : blocks(AllBlocks(random, uniformCount)), quantizers(AllQuantizers(random)) {
    for (const NamedBlock& block : blocks) {
      rows.push_back(std::make_unique<SampleRows>(std::vector<const Block*>{&block.samples}));
      expected.emplace_back();
      for (const NamedQuantizer& quantizer : quantizers)
        expected.back().push_back(
            ByBlockRoutine(mjpeg::TransformBlock, *rows.back(), quantizer.quantizer));
    }
  }
};

TEST(TransformBlockPairTest, AdjacentPairsGiveTheTwinsBlocks) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const SingleBlocks single(random, 1000);
  const size_t count = single.blocks.size();
  for (const AdjacentPairVariant& variant : Runnable(AdjacentPairPortable, std::begin(AdjacentPairKernels),
                                                     std::end(AdjacentPairKernels))) {
    SCOPED_TRACE(variant.name);
    FlagCounts flags;
    for (size_t k = 0; k < count; ++k) {
      const size_t next = (k + 1) % count;
      const SampleRows rows({&single.blocks[k].samples, &single.blocks[next].samples});
      for (size_t q = 0; q < single.quantizers.size(); ++q) {
        const PairResult pair = ByAdjacentPair(variant.routine, rows, single.quantizers[q].quantizer);
        const Transformed* expected[2] = {&single.expected[k][q], &single.expected[next][q]};
        for (int b = 0; b < 2; ++b) {
          ASSERT_EQ(pair.block[b], *expected[b])
              << "block " << b << " of " << single.blocks[k].name << " | "
              << single.blocks[next].name << ", " << single.quantizers[q].name << "\n"
              << Describe(variant.name, pair.block[b], "twin", *expected[b]);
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
TEST(TransformBlockPairTest, PlanePairsGiveTheTwinsBlocks) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const SingleBlocks single(random, 150);
  const size_t count = single.blocks.size();
  const size_t quantizerCount = single.quantizers.size();
  for (const PlanePairVariant& variant :
       Runnable(PlanePairPortable, std::begin(PlanePairKernels), std::end(PlanePairKernels))) {
    SCOPED_TRACE(variant.name);
    FlagCounts flags;
    for (size_t q0 = 0; q0 < quantizerCount; ++q0) {
      for (size_t q1 = 0; q1 < quantizerCount; ++q1) {
        SCOPED_TRACE(single.quantizers[q0].name + " | " + single.quantizers[q1].name);
        for (size_t k = 0; k < count; ++k) {
          const size_t other = (7 * k + 3 + q0 + quantizerCount * q1) % count;
          const PairResult pair =
              ByPlanePair(variant.routine, *single.rows[k], *single.rows[other],
                          single.quantizers[q0].quantizer, single.quantizers[q1].quantizer);
          const Transformed* expected[2] = {&single.expected[k][q0], &single.expected[other][q1]};
          for (int b = 0; b < 2; ++b) {
            ASSERT_EQ(pair.block[b], *expected[b])
                << "block " << b << " of " << single.blocks[k].name << " | "
                << single.blocks[other].name << "\n"
                << Describe(variant.name, pair.block[b], "twin", *expected[b]);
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
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  const auto adjacent = Runnable(AdjacentPairPortable, std::begin(AdjacentPairKernels),
                                 std::end(AdjacentPairKernels));
  const auto planes =
      Runnable(PlanePairPortable, std::begin(PlanePairKernels), std::end(PlanePairKernels));
  for (int i = 0; i < 1000; ++i) {
    const Block block0 = UniformSampleBlock(random);
    const Block block1 = i % 2 ? UniformSampleBlock(random) : FlatBlock(int16_t(i % 256 - 128));
    const NamedQuantizer quantizer0 = MakeQuantizer("edges 0", RoundingEdgeDivisors(random, block0));
    const NamedQuantizer quantizer1 = MakeQuantizer("edges 1", RoundingEdgeDivisors(random, block1));
    const SampleRows rows0({&block0}), rows1({&block1}), both({&block0, &block1});
    const Transformed expected[2] = {
        ByBlockRoutine(mjpeg::TransformBlock, rows0, quantizer0.quantizer),
        ByBlockRoutine(mjpeg::TransformBlock, rows1, quantizer1.quantizer)};
    const Transformed block1WithQuantizer0 =
        ByBlockRoutine(mjpeg::TransformBlock, rows1, quantizer0.quantizer);
    for (const AdjacentPairVariant& variant : adjacent) {
      SCOPED_TRACE(variant.name);
      const PairResult pair = ByAdjacentPair(variant.routine, both, quantizer0.quantizer);
      ASSERT_EQ(pair.block[0], expected[0]) << Describe(variant.name, pair.block[0], "twin", expected[0]);
      ASSERT_EQ(pair.block[1], block1WithQuantizer0)
          << Describe(variant.name, pair.block[1], "twin", block1WithQuantizer0);
    }
    for (const PlanePairVariant& variant : planes) {
      SCOPED_TRACE(variant.name);
      const PairResult pair =
          ByPlanePair(variant.routine, rows0, rows1, quantizer0.quantizer, quantizer1.quantizer);
      for (int b = 0; b < 2; ++b)
        ASSERT_EQ(pair.block[b], expected[b]) << "block " << b << "\n"
                                              << Describe(variant.name, pair.block[b], "twin", expected[b]);
    }
  }
}

// The paired tables that the AVX2 kernels read for one quantizer of both
// blocks: each row of the plain tables twice, for every form of quantizer
// (checked on any processor, the AVX2 kernels running or not).
TEST(TransformBlockPairTest, PairedQuantizerRowsAreEachRowTwice) {
  SCOPED_TRACE(SeedNote());
  KernelRandom random(TestSeed());
  constexpr struct {
    const char* name;
    const int16_t (mjpeg::BlockQuantizer::*paired)[8][16];
    const int16_t (mjpeg::BlockQuantizer::*plain)[64];
  } kTables[] = {
      {"reciprocal", &mjpeg::BlockQuantizer::pairedReciprocal, &mjpeg::BlockQuantizer::reciprocal},
      {"half", &mjpeg::BlockQuantizer::pairedHalf, &mjpeg::BlockQuantizer::half},
      {"small", &mjpeg::BlockQuantizer::pairedSmall, &mjpeg::BlockQuantizer::small},
  };
  for (const NamedQuantizer& named : AllQuantizers(random)) {
    SCOPED_TRACE(named.name);
    for (const auto& table : kTables) {
      SCOPED_TRACE(table.name);
      const auto& paired = named.quantizer.*table.paired;
      const auto& plain = named.quantizer.*table.plain;
      for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 16; ++i)
          ASSERT_EQ(paired[r][i], plain[8 * r + i % 8]) << "row " << r << ", lane " << i;
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
