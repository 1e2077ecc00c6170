// The transform stage: scale factors, the scalar DCT of flat blocks, divisor
// tables, the scalar rule, per-block transform, zero-AC flags and the errors
// of the stage.
#include "codec/transform_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "codec/params_tables.h"
#include "simd/processor_classes.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"
#include "support/test_random.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

constexpr double Pi = 3.14159265358979323846;

// The factor of one axis, before scaling by 2^14: 1 at k = 0 and sqrt(2) cos(k pi / 16) elsewhere.
// k = 1 gives 1.38704, which times 16384 rounds to 22725; k = 4 gives exactly 1 again, hence the
// second 16384 in the first row.
double ScaleOf(int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * Pi / 16); }

//----------------------------------------------------------------------------
// Scale factors

TEST(DctScaleFactorsTest, EveryEntryIsItsOwnRoundedProduct) {
  // Counts the entries where multiplying two already rounded first-row factors misses the directly
  // rounded product. The count of 13 proves that the table cannot be rebuilt from its first row
  // without changing values.
  int differFromOuterProduct = 0;
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      SCOPED_TRACE(testing::Message() << "u " << u << " v " << v);
      const long exact = std::lround(16384 * ScaleOf(u) * ScaleOf(v));
      EXPECT_EQ(DctScaleFactors[u * 8 + v], exact);
      // The int16_t operands are promoted to int, where even 22725 * 22725 fits, and the division
      // by a double keeps the fraction that lround needs.
      const long outer = std::lround(DctScaleFactors[u] * DctScaleFactors[v] / 16384.0);
      if (outer != exact) ++differFromOuterProduct;
    }
  }
  EXPECT_EQ(differFromOuterProduct, 13);
  constexpr int16_t FirstRow[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
  for (int v = 0; v < 8; ++v) EXPECT_EQ(DctScaleFactors[v], FirstRow[v]);
  // Worked corners of the table: 1.38704 squared times 16384 is 31520.8, so 31521, and 0.275899
  // squared times 16384 is 1247.2, so 1247.
  EXPECT_EQ(DctScaleFactors[1 * 8 + 1], 31521);
  EXPECT_EQ(DctScaleFactors[7 * 8 + 7], 1247);
  // The extremes matter because entries are signed 16-bit: the largest, 31521, stays below 32767,
  // and the smallest bounds how small a divisor can become.
  int16_t smallest = 32767, largest = 0;
  for (int16_t f : DctScaleFactors) {
    smallest = std::min(smallest, f);
    largest = std::max(largest, f);
  }
  EXPECT_EQ(smallest, 1247);
  EXPECT_EQ(largest, 31521);
}

//----------------------------------------------------------------------------
// FdctScalar (its distance from a double-precision DCT is checked in
// tests/kernels/fdct_scalar_test.cpp)

TEST(FdctScalarTest, FlatBlockGivesOnlyTheDc) {
  for (int v : {0, 1, 127, 128, 129, 255}) {
    SCOPED_TRACE(v);
    int16_t workspace[64];
    // The transform takes samples centred on zero and works in place. With v = 0 the DC is 64 *
    // -128 = -8192 and with v = 255 it is 8128, so both ends fit in int16_t.
    for (int16_t& s : workspace) s = static_cast<int16_t>(v - 128);
    FdctScalar(workspace);
    EXPECT_EQ(workspace[0], 64 * (v - 128));
    for (int i = 1; i < 64; ++i) EXPECT_EQ(workspace[i], 0) << "entry " << i;
  }
}

//----------------------------------------------------------------------------
// Divisor tables

QuantTable UniformTable(uint16_t q) {
  QuantTable table{};
  for (uint16_t& value : table.values) value = q;
  return table;
}

TEST(FillDivisorTableTest, QuantizerOneGivesDivisorsOneToFifteen) {
  // Each divisor is (quantizer * scale factor + 1024) >> 11. For entry 0 that is (16384 + 1024) >>
  // 11 = 8, for entry 9 (31521 + 1024) >> 11 = 15, and for entry 63 (1247 + 1024) >> 11 = 1.
  constexpr int16_t Divisors[64] = {
      8,  11, 10, 9,  8,  6, 4, 2,  //
      11, 15, 14, 13, 11, 9, 6, 3,  //
      10, 14, 14, 12, 10, 8, 6, 3,  //
      9,  13, 12, 11, 9,  7, 5, 3,  //
      8,  11, 10, 9,  8,  6, 4, 2,  //
      6,  9,  8,  7,  6,  5, 3, 2,  //
      4,  6,  6,  5,  4,  3, 2, 1,  //
      2,  3,  3,  3,  2,  2, 1, 1};
  DivisorTable table;
  FillDivisorTable(UniformTable(1), &table);
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.entries[i], Divisors[i]);
    // The table has two halves: 64 divisors, then 64 reciprocals 65536 / divisor + 1 at the same
    // index plus 64. The cast keeps the low 16 bits, so divisor 8 stores 8193 while divisor 2
    // stores 32769 as a negative number.
    EXPECT_EQ(table.entries[64 + i], static_cast<int16_t>(65536 / Divisors[i] + 1));
  }
  EXPECT_EQ(table.entries[63], 1);
  EXPECT_EQ(table.entries[9], 15);
  EXPECT_EQ(table.entries[64 + 63], 1);           // 65537 keeps its low 16 bits
  EXPECT_EQ(table.entries[64 + 7], -32767);       // 32769 read as signed
  EXPECT_EQ(table.entries[64 + 15], 21846);       // divisor 3
}

TEST(FillDivisorTableTest, LuminanceBaseTable) {
  // Spot values from both ends of the table. The DC divisor 128 is 8 * 16, with reciprocal 65536 /
  // 128 + 1 = 513; divisor 122 gives 537 after integer division, plus 1 is 538.
  constexpr struct {
    int index;
    int16_t divisor;
    int16_t reciprocal;
  } Cases[] = {{0, 128, 513},  {1, 122, 538},  {2, 105, 625}, {3, 151, 435},
               {4, 192, 342},  {5, 251, 262},  {6, 221, 297}, {7, 135, 486},
               {56, 159, 413}, {57, 282, 233}, {62, 123, 533}, {63, 60, 1093}};
  QuantTable quant{};
  for (int i = 0; i < 64; ++i) quant.values[i] = LuminanceQuantBase[i];
  DivisorTable table;
  FillDivisorTable(quant, &table);
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(table.entries[c.index], c.divisor);
    EXPECT_EQ(table.entries[64 + c.index], c.reciprocal);
  }
  // It is exact because the DC scale factor 16384 is 8 * 2048: the shift by 11 removes the 2048,
  // and the added 1024 is too small to carry into the result.
  for (uint16_t q : {1, 17, 255}) {  // the DC divisor is exactly 8 q
    FillDivisorTable(UniformTable(q), &table);
    EXPECT_EQ(table.entries[0], 8 * q);
  }
}

// Divisors that would leave 16 bits are held at 32767, where every 8-bit
// block quantizes to 0 as it would by the true divisor; 0 is held at 1.
TEST(FillDivisorTableTest, DivisorsStayWithinTheQuantizerRange) {
  DivisorTable table;
  FillDivisorTable(UniformTable(8192), &table);  // DC: 65536
  EXPECT_EQ(table.entries[0], 32767);
  // The reciprocal is built from the capped divisor, not from 65536: 65536 / 32767 is 2 in
  // integers, plus 1 is 3.
  EXPECT_EQ(table.entries[64], 3);
  FillDivisorTable(UniformTable(32767), &table);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(table.entries[i],
              std::min((32767 * DctScaleFactors[i] + 1024) >> 11, 32767)) << i;
  // Entry 63 has the smallest scale factor and so escapes the cap even at this quantizer: (32767 *
  // 1247 + 1024) >> 11 = 19951.
  EXPECT_EQ(table.entries[63], 19951);
  // A zero quantizer leaves (0 + 1024) >> 11 = 0, which could not be divided into 65536 for the
  // reciprocal; the floor of 1 prevents that.
  FillDivisorTable(UniformTable(0), &table);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(table.entries[i], 1) << i;
}

//----------------------------------------------------------------------------
// The scalar rule

TEST(QuantizeScalarTest, RoundsHalvesAwayFromZero) {
  // The expected value is (|x| + divisor / 2) / divisor in integers, with the sign of x put back.
  // Divisor 8 turns 4 into (4 + 4) / 8 = 1 but 3 into 0; the odd divisor 257 turns 128 into 256 /
  // 257 = 0 and 129 into 257 / 257 = 1.
  constexpr struct {
    int16_t x;
    int16_t divisor;
    int16_t expected;
  } Cases[] = {
      {0, 1, 0},      {5, 1, 5},      {-5, 1, -5},     {8191, 1, 8191},
      {-8192, 1, -8192}, {1, 2, 1},   {2, 2, 1},       {3, 2, 2},
      {-3, 2, -2},    {-1, 2, -1},    {11, 8, 1},      {12, 8, 2},
      {-12, 8, -2},   {3, 8, 0},      {-3, 8, 0},      {4, 8, 1},
      {-4, 8, -1},    {128, 257, 0},  {-128, 257, 0},  {129, 257, 1},
      {8192, 2040, 4}, {-8192, 2040, -4}, {1019, 2040, 0}, {1020, 2040, 1}};
  for (const auto& c : Cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " divisor " << c.divisor);
    DivisorTable divisors;
    // The table is filled by hand, with divisor and reciprocal in the layout of FillDivisorTable,
    // because that function scales by position and could not give one divisor to all 64 entries.
    // One divisor everywhere checks the rule at each position.
    for (int i = 0; i < 64; ++i) {
      divisors.entries[i] = c.divisor;
      divisors.entries[64 + i] = static_cast<int16_t>(65536 / c.divisor + 1);
    }
    int16_t workspace[64], output[64];
    for (int16_t& x : workspace) x = c.x;
    QuantizeScalar(output, workspace, &divisors);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(output[i], c.expected) << "entry " << i;
  }
}

TEST(QuantizeScalarTest, NegationGivesTheNegatedResult) {
  TestRandom random(TestSeed());
  for (int n = 0; n < 200; ++n) {
    QuantTable quant{};
    for (uint16_t& q : quant.values) q = static_cast<uint16_t>(random.Between(1, 255));
    DivisorTable divisors;
    FillDivisorTable(quant, &divisors);
    int16_t positive[64], negative[64], up[64], down[64];
    for (int i = 0; i < 64; ++i) {
      // Values up to 16000 reach well past the 8192 magnitude of a flat block's DC, and their
      // negations still fit in int16_t, so the mirrored input is exact.
      positive[i] = static_cast<int16_t>(random.Between(0, 16000));
      negative[i] = static_cast<int16_t>(-positive[i]);
    }
    QuantizeScalar(up, positive, &divisors);
    QuantizeScalar(down, negative, &divisors);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(down[i], -up[i]) << "entry " << i;
  }
}

//----------------------------------------------------------------------------
// The stage

class TransformStageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts at quality 75, where the first quantizer of slot 0 is 8. The expected DC
    // divisors further down depend on it.
    SetFrontEndParameters(compressor_.get(), 64, 16, 75);
  }
  // A stage for `features` with the divisor tables of the current quality.
  TransformStage* StartStage(CpuFeatures features) {
    // The features and the kernels chosen from them are set before the stage is initialised, and
    // beginPass then fills the divisor tables. Tests call this once per processor class on one
    // compressor, so take the returned pointer afresh each time.
    compressor_->cpuFeatures = features;
    compressor_->kernels = SelectKernels(features, compressor_->inputColorSpace);
    InitTransformStage(compressor_.get());
    compressor_->transformStage->beginPass(compressor_.get());
    return compressor_->transformStage;
  }
  // googletest builds a new fixture for each test, so a changed quality, method or quantization
  // slot does not leak into the next one.
  TestCompressor compressor_;
};

// Blocks at (start row, start column + 8 k) of the rows are centred,
// transformed by the chosen fdct and quantized with the component's table.
TEST_F(TransformStageTest, TransformsTheBlocksOfARun) {
  // The plane mixes x, y and their exclusive or so that neighbouring blocks differ, and a wrong
  // row or column offset changes the result. The run used below covers rows 5 to 12 and columns 16
  // to 39, away from the plane's origin.
  std::vector<uint8_t> plane = MakePlane(64, 24, [](int x, int y) {
    return (x * 37 + y * y * 11 + (x ^ y) * 5) & 0xFF;
  });
  std::vector<SampleRow> rows = RowPointers(plane, 64);
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    const CpuFeatures features = processor.features;
    SCOPED_TRACE(processor.name);
    TransformStage* stage = StartStage(features);
    for (int ci : {0, 1}) {
      ComponentRecord* component = &compressor_->components[ci];
      CoefBlock blocks[3];
      stage->transformBlocks(compressor_.get(), component, rows.data(), blocks,
                             5, 16, 3);
      for (int k = 0; k < 3; ++k) {
        // Aligned to 16 bytes, the width of an SSE2 register, because stage->fdct may be a vector
        // kernel.
        alignas(16) int16_t workspace[64];
        for (int r = 0; r < 8; ++r)
          for (int x = 0; x < 8; ++x)
            workspace[r * 8 + x] =
                static_cast<int16_t>(plane[(5 + r) * 64 + 16 + 8 * k + x] - 128);
        // The expectation uses the stage's own fdct and quantize, so this test checks how the
        // stage fetches, centres and orders blocks and picks the table, not the accuracy of the
        // kernels.
        stage->fdct(workspace);
        int16_t expected[64];
        stage->quantize(expected, workspace,
                        stage->divisorTables[component->quantSlot]);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(blocks[k][i], expected[i]) << "block " << k << " entry " << i;
      }
    }
  }
}

TEST_F(TransformStageTest, FlatBlockQuantizesTheDcAlone) {
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    const CpuFeatures features = processor.features;
    for (int v : {0, 100, 128, 200, 255}) {
      SCOPED_TRACE(testing::Message() << processor.name << " v " << v);
      std::vector<uint8_t> plane(8 * 8, static_cast<uint8_t>(v));
      std::vector<SampleRow> rows = RowPointers(plane, 8);
      TransformStage* stage = StartStage(features);
      // Cleared each time because the paths without SSE2 leave the flag alone; a 1 left by an
      // earlier class would otherwise be mistaken for their result.
      compressor_->zeroAcFlags[0] = 0;
      CoefBlock block;
      stage->transformBlocks(compressor_.get(), &compressor_->components[0],
                             rows.data(), &block, 0, 0, 1);
      const int q0 = compressor_->quantTables[0]->values[0];  // 8 at quality 75
      const int dc = 64 * (v - 128);
      // Rounds |dc| / (8 q0) to nearest. With q0 = 8 and v = 100, dc is -1792 and (1792 + 32) / 64
      // = 28, so the entry is -28, which is v - 128 again.
      const int magnitude = (std::abs(dc) + 4 * q0) / (8 * q0);
      EXPECT_EQ(block[0], dc < 0 ? -magnitude : magnitude);
      for (int i = 1; i < 64; ++i) EXPECT_EQ(block[i], 0) << "entry " << i;
      EXPECT_EQ(compressor_->zeroAcFlags[0], (features & CpuSse2) ? 1 : 0);
    }
  }
}

TEST_F(TransformStageTest, ZeroAcFlagsOnTheSse2PathOnly) {
  // Block 0 flat, block 1 a strong edge.
  std::vector<uint8_t> plane = MakePlane(16, 8, [](int x, int) {
    // Columns 0 to 7 are all 90, so the first block has no AC. The second steps from 20 to 230 in
    // its middle, strong enough for AC entries to survive quantization.
    return x < 8 ? 90 : (x < 12 ? 20 : 230);
  });
  std::vector<SampleRow> rows = RowPointers(plane, 16);
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    const CpuFeatures features = processor.features;
    SCOPED_TRACE(processor.name);
    TransformStage* stage = StartStage(features);
    compressor_->zeroAcFlags[0] = 0;
    compressor_->zeroAcFlags[1] = 0;
    CoefBlock blocks[2];
    stage->transformBlocks(compressor_.get(), &compressor_->components[0],
                           rows.data(), blocks, 0, 0, 2);
    if (features & CpuSse2) {
      EXPECT_EQ(compressor_->zeroAcFlags[0], 1);
      EXPECT_EQ(compressor_->zeroAcFlags[1], 0);
    } else {
      EXPECT_EQ(compressor_->zeroAcFlags[0], 0);
      EXPECT_EQ(compressor_->zeroAcFlags[1], 0);
    }
    // The run order reversed: flags follow the blocks.
    stage->transformBlocks(compressor_.get(), &compressor_->components[0],
                           rows.data(), blocks, 0, 8, 1);
    // On the SSE2 path this flag was 1 after the first run, so reading 0 proves that a block with
    // AC entries clears its flag rather than merely not setting it.
    EXPECT_EQ(compressor_->zeroAcFlags[0], 0);
  }
}

// A run longer than the flag array records the first two blocks only.
TEST_F(TransformStageTest, LongRunsFlagTheirFirstTwoBlocks) {
  constexpr CpuFeatures Sse2Class = CpuMmx | CpuMmxExt | CpuSse2;
  if (!RunsOnThisProcessor(Sse2Class)) GTEST_SKIP() << "this processor has no SSE2";
  // All eight blocks are flat, so each of them would qualify for a flag; the limit of two is what
  // keeps the later ones from being recorded.
  std::vector<uint8_t> plane(64 * 8, 77);
  std::vector<SampleRow> rows = RowPointers(plane, 64);
  TransformStage* stage = StartStage(Sse2Class);
  // The marker 5 is neither 0 nor 1, so a flag written past the end of the array, whatever its
  // value, would show in the check below.
  compressor_->mcuZeroAcFlags[0] = 5;  // the field after the flag array
  CoefBlock blocks[8];
  stage->transformBlocks(compressor_.get(), &compressor_->components[0],
                         rows.data(), blocks, 0, 0, 8);
  EXPECT_EQ(compressor_->zeroAcFlags[0], 1);
  EXPECT_EQ(compressor_->zeroAcFlags[1], 1);
  EXPECT_EQ(compressor_->mcuZeroAcFlags[0], 5);
}

TEST_F(TransformStageTest, TablesFollowTheQualityAtEveryPassStart) {
  TransformStage* stage = StartStage(0);
  DivisorTable* const luminance = stage->divisorTables[0];
  // The tables belong to the pass, not to the stage's creation: SetQuality alone leaves them as
  // they were, and the next beginPass refills them. The DC divisor goes from 8 * 8 = 64 to 8 * 16
  // = 128 in the same memory, so pointers to a table stay usable across passes.
  EXPECT_EQ(luminance->entries[0], 64);  // 8 * 8
  EXPECT_NE(stage->divisorTables[1], nullptr);
  EXPECT_EQ(stage->divisorTables[2], nullptr);
  SetQuality(compressor_.get(), 50, true);
  stage->beginPass(compressor_.get());
  EXPECT_EQ(stage->divisorTables[0], luminance);  // reused
  EXPECT_EQ(luminance->entries[0], 128);
}

TEST_F(TransformStageTest, Errors) {
  // A DCT method other than 0 when the image starts, and at a pass start.
  compressor_->transformMethod = 1;
  // The method is checked both here and in beginPass, since a caller can change the field between
  // the two. It goes back to 0 below so that StartStage can succeed.
  EXPECT_EQ(CatchRaised([&] { InitTransformStage(compressor_.get()); }).code,
            ErrNotSupported);
  compressor_->transformMethod = 0;
  TransformStage* stage = StartStage(0);
  compressor_->transformMethod = 1;
  EXPECT_EQ(CatchRaised([&] { stage->beginPass(compressor_.get()); }).code,
            ErrNotSupported);
  // Restored so that the errors that follow come from the quantization slot and not from the
  // method.
  compressor_->transformMethod = 0;

  // A quantization slot above 3, or empty.
  for (int32_t slot : {4, 2, -1}) {
    SCOPED_TRACE(slot);
    compressor_->components[2].quantSlot = slot;
    const RaisedError error = CatchRaised([&] { stage->beginPass(compressor_.get()); });
    // The three slots cover a number past the last slot, a valid number with no table, and a
    // negative one. All raise the same code, with the offending slot as the first parameter.
    EXPECT_EQ(error.code, ErrNoQuantTable);
    EXPECT_EQ(error.param0, slot);
  }
}

}  // namespace
}  // namespace mjpeg_test
