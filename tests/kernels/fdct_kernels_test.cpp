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

// The fractions of the kernels' constants, computed here from their cosine
// formulas: the library's tables must hold exactly these roundings.

// R(k, n) = 16384 * 2 cos(k pi / 16) cos((2n + 1) k pi / 16), R(0, n) = 16384.
using RowCoefficients = std::array<std::array<int16_t, 4>, 8>;
const RowCoefficients& RowCoefficient() {
  static const RowCoefficients table = [] {
    const double pi = std::acos(-1.0);
    RowCoefficients r;
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 4; ++n)
        r[k][n] = static_cast<int16_t>(
            k == 0 ? 16384
                   : std::lround(16384 * 2 * std::cos(k * pi / 16) * std::cos((2 * n + 1) * k * pi / 16)));
    return r;
  }();
  return table;
}

// A column multiplier: the fraction times 65536, rounded, as 16 bits (those
// above the signed range act as the fraction minus 1).
uint16_t MultiplierBits(double fraction) { return static_cast<uint16_t>(std::lround(fraction * 65536)); }

const double Pi = std::acos(-1.0);
const uint16_t Mul0707 = MultiplierBits(std::cos(Pi / 4));
const uint16_t Mul0541 = MultiplierBits(std::sqrt(2.0) * std::cos(3 * Pi / 8));
const uint16_t Mul1306 = MultiplierBits(std::sqrt(2.0) * std::cos(Pi / 8) - 1);  // its fraction
const uint16_t Mul0383 = MultiplierBits(std::cos(3 * Pi / 8));

int64_t FloorShift(int64_t value, int bits) {
  const int64_t unit = int64_t{1} << bits;
  return value >= 0 ? value / unit : -((-value + unit - 1) / unit);
}

// The kernels' arithmetic with wide integers and the same shifts, without
// saturation: it notes every value that leaves the range in which the
// kernels hold it (16 bits, or 32 for the row sums), where a kernel would
// saturate or wrap and the model would no longer describe it.
class KernelArithmeticModel {
 public:
  Block Transform(const Block& samples) {
    int64_t work[64];
    for (int i = 0; i < 64; ++i) work[i] = samples[i];
    for (int column = 0; column < 8; ++column) Columns(work, column);
    Block output;
    for (int row = 0; row < 8; ++row) Row(work + 8 * row, &output[8 * row]);
    return output;
  }
  bool leftRange() const { return leftRange_; }

 private:
  int64_t In16(int64_t v) {
    if (v < INT16_MIN || v > INT16_MAX) leftRange_ = true;
    return v;
  }
  int64_t In32(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) leftRange_ = true;
    return v;
  }
  static int64_t High(int64_t v, uint16_t bits) {
    return FloorShift(v * static_cast<int16_t>(bits), 16);
  }
  int64_t Times8(int64_t v) { return In16(8 * In16(v)); }

  void Columns(int64_t* work, int column) {
    int64_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = work[8 * r + column];
    const int64_t s0 = In16(x[0] + x[7]), s1 = In16(x[1] + x[6]);
    const int64_t s2 = In16(x[2] + x[5]), s3 = In16(x[3] + x[4]);
    const int64_t d0 = In16(x[0] - x[7]), d1 = In16(x[1] - x[6]);
    const int64_t d2 = In16(x[2] - x[5]), d3 = In16(x[3] - x[4]);
    const int64_t e3 = Times8(s0 - s3), e2 = Times8(s1 - s2);
    const int64_t e0 = Times8(s0 + s3), e1 = Times8(s1 + s2);
    const int64_t a = Times8(d3 + d2), b = Times8(d2 + d1), c = Times8(d1 + d0);
    const int64_t d0x8 = Times8(d0);
    int64_t y[8];
    y[0] = In16(e0 + e1);
    y[4] = In16(e0 - e1);
    const int64_t e23 = In16(e2 + e3);
    const int64_t m = In16(e23 + High(e23, Mul0707));
    y[2] = In16(e3 + m);
    y[6] = In16(e3 - m);
    const int64_t mb = In16(b + High(b, Mul0707));
    const int64_t rot = High(In16(a - c), Mul0383);
    const int64_t ra = In16(In16(High(a, Mul0541) + a) + rot);
    const int64_t rc = In16(In16(High(c, Mul1306) + c) + rot);
    const int64_t w = In16(d0x8 - mb), p = In16(d0x8 + mb);
    y[3] = In16(w - ra);
    y[5] = In16(w + ra);
    y[7] = In16(p - rc);
    y[1] = In16(p + rc);
    for (int r = 0; r < 8; ++r) work[8 * r + column] = y[r];
  }

  void Row(const int64_t* x, int16_t* output) {
    int64_t t[4], d[4];
    for (int n = 0; n < 4; ++n) {
      t[n] = In16(x[n] + x[7 - n]);
      d[n] = In16(x[n] - x[7 - n]);
    }
    for (int k = 0; k < 8; ++k) {
      const int64_t* terms = k % 2 == 0 ? t : d;
      // Summed in pairs of products, as the multiply-add instructions do.
      const std::array<int16_t, 4>& r = RowCoefficient()[k];
      const int64_t low = In32(r[0] * terms[0] + r[1] * terms[1]);
      const int64_t high = In32(r[2] * terms[2] + r[3] * terms[3]);
      const int64_t accumulated = In32(low + high);
      output[k] = static_cast<int16_t>(FloorShift(In16(FloorShift(accumulated, 16)), 1));
    }
  }

  bool leftRange_ = false;
};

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
