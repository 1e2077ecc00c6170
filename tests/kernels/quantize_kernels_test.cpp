// The vector quantizers: identical to each other and to the reciprocal rule,
// equal to the scalar rule for divisors 1 and 2, and related to it exactly
// for larger divisors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"

namespace mjpeg_test {
namespace {

int16_t Wrap16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

// The scalar rule: (|x| + d / 2) / d with the sign of x, in 16 bits.
int16_t ScalarRule(int16_t x, int16_t divisor) {
  const int16_t half = static_cast<int16_t>(divisor >> 1);
  const int16_t t = x >= 0 ? Wrap16(x + half) : Wrap16(half - x);
  if (t < divisor) return 0;
  return static_cast<int16_t>(x >= 0 ? t / divisor : -(t / divisor));
}

Block ByRule(const Block& coefficients, const mjpeg::DivisorTable& divisors, bool reciprocal) {
  Block output;
  for (int i = 0; i < 64; ++i) {
    const int16_t d = divisors.entries[i];
    output[i] = reciprocal ? ReciprocalRule(coefficients[i], d, divisors.entries[64 + i])
                           : ScalarRule(coefficients[i], d);
  }
  return output;
}

Block Quantized(mjpeg::QuantizeRoutine routine, const Block& coefficients,
                const mjpeg::DivisorTable& divisors) {
  Block output;
  routine(output.data(), coefficients.data(), &divisors);
  EmptyMmxStateAfter(routine);
  return output;
}

std::vector<QuantizeVariant> RunnableKernels() {
  std::vector<QuantizeVariant> kernels;
  for (const QuantizeVariant& kernel : QuantizeKernels)
    if (Runs(kernel.required)) kernels.push_back(kernel);
  return kernels;
}

void ExpectRoutinesFollowRule(const std::vector<QuantizeVariant>& routines, const Block& input,
                              const mjpeg::DivisorTable& divisors, bool reciprocal) {
  const Block expected = ByRule(input, divisors, reciprocal);
  for (const QuantizeVariant& routine : routines) {
    const Block actual = Quantized(routine.routine, input, divisors);
    ASSERT_TRUE(expected == actual) << DescribeBlocks("input", input.data(), "divisors",
                                                  divisors.entries)
                                << DescribeBlocks(reciprocal ? "reciprocal rule" : "scalar rule",
                                                  expected.data(), routine.name, actual.data());
  }
}

// The tables the kernels meet: every divisor of the divisor rule (1..32767)
// in ranges that stress small, mid and large divisors.
constexpr struct {
  const char* name;
  int16_t low, high;
} DivisorRanges[] = {
    {"divisors 1..15 (quality 100)", 1, 15},
    {"divisors 1..3", 1, 3},
    {"divisors 3..255", 3, 255},
    {"divisors 8..2040 (baseline)", 8, 2040},
    {"divisors 1..32767", 1, 32767},
};

TEST(QuantizeKernels, FollowTheReciprocalRuleAtRoundingEdgesAndOnRandomInput) {
  const std::vector<QuantizeVariant> kernels = RunnableKernels();
  if (kernels.empty()) GTEST_SKIP() << "no quantizer kernel runs on this processor";
  TestRandom random(TestSeed());
  for (const auto& range : DivisorRanges) {
    SCOPED_TRACE(range.name);
    for (int trial = 0; trial < 2000; ++trial) {
      const mjpeg::DivisorTable divisors = RandomDivisorTable(random, range.low, range.high);
      ExpectRoutinesFollowRule(kernels, RoundingEdgeBlock(random, divisors), divisors, true);
      ExpectRoutinesFollowRule(kernels, UniformCoefficientBlock(random, -16384, 16383), divisors,
                               true);
      ExpectRoutinesFollowRule(kernels, UniformCoefficientBlock(random, INT16_MIN, INT16_MAX),
                               divisors, true);
      if (HasFatalFailure()) return;
    }
  }
}

// For any table, valid or not, the two kernels compute the same lanes.
TEST(QuantizeKernels, AgreeWithEachOtherForAnyTable) {
  const std::vector<QuantizeVariant> kernels = RunnableKernels();
  if (kernels.size() < 2) GTEST_SKIP() << "fewer than two quantizer kernels run here";
  TestRandom random(TestSeed());
  for (int trial = 0; trial < 5000; ++trial) {
    const Block input = UniformCoefficientBlock(random, INT16_MIN, INT16_MAX);
    mjpeg::DivisorTable table;
    for (int16_t& entry : table.entries) entry = static_cast<int16_t>(random.Between(INT16_MIN, INT16_MAX));
    const Block first = Quantized(kernels[0].routine, input, table);
    const Block second = Quantized(kernels[1].routine, input, table);
    ASSERT_TRUE(first == second) << DescribeBlocks(kernels[0].name, first.data(), kernels[1].name,
                                               second.data());
  }
}

// Divisors 1 and 2 give the scalar rule's result wherever |x| + d / 2 stays
// within 16 bits, on every quantizer: x itself, and (|x| + 1) / 2 with the
// sign of x.
TEST(QuantizeRoutines, DivisorsOneAndTwoGiveTheScalarResult) {
  std::vector<QuantizeVariant> routines = RunnableKernels();
  routines.push_back(QuantizePortable);
  for (int16_t divisor : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "divisor " << divisor);
    const mjpeg::DivisorTable divisors = UniformDivisorTable(divisor);
    const int32_t largest = 32767 - divisor / 2;
    for (int32_t first = -largest; first <= largest; first += 64) {
      Block input;
      for (int i = 0; i < 64; ++i) input[i] = static_cast<int16_t>(std::min(first + i, largest));
      const Block expected = ByRule(input, divisors, false);
      for (int i = 0; i < 64; ++i) {
        const int32_t magnitude = input[i] < 0 ? -input[i] : input[i];
        const int32_t rounded = divisor == 1 ? magnitude : (magnitude + 1) / 2;
        ASSERT_EQ(input[i] < 0 ? -rounded : rounded, expected[i]) << "x = " << input[i];
      }
      ExpectRoutinesFollowRule(routines, input, divisors, false);
      if (HasFatalFailure()) return;
    }
  }
}

// From divisor 3 on the reciprocal rule gives the scalar result or one more
// in magnitude, the latter only when |x| + d / 2 lies just below a multiple
// of d; -x always gives the negated result. The scalar quantizer follows the
// scalar rule.
TEST(QuantizeRoutines, ReciprocalAndScalarRulesDifferByAtMostOneUnit) {
  TestRandom random(TestSeed());
  const std::vector<QuantizeVariant> kernels = RunnableKernels();
  const std::vector<QuantizeVariant> portable = {QuantizePortable};
  for (int trial = 0; trial < 4000; ++trial) {
    const mjpeg::DivisorTable divisors = RandomDivisorTable(random, 3, 2040);
    const Block input = trial % 2 ? RoundingEdgeBlock(random, divisors)
                                  : UniformCoefficientBlock(random, -16384, 16383);
    Block negated;
    for (int i = 0; i < 64; ++i) negated[i] = static_cast<int16_t>(-input[i]);
    const Block scalar = ByRule(input, divisors, false);
    const Block reciprocal = ByRule(input, divisors, true);
    const Block scalarNegated = ByRule(negated, divisors, false);
    const Block reciprocalNegated = ByRule(negated, divisors, true);
    for (int i = 0; i < 64; ++i) {
      const int32_t d = divisors.entries[i];
      const int32_t magnitude = input[i] < 0 ? -input[i] : input[i];
      const int32_t excess = (reciprocal[i] - scalar[i]) * (input[i] < 0 ? -1 : 1);
      // The reciprocal exceeds 65536 / d by less than 1, so the product
      // exceeds n / d by less than n / 65536: a quotient one too large needs
      // n within d * n / 65536 below the next multiple of d.
      const int64_t n = magnitude + d / 2;
      const bool justBelowMultiple = (d - n % d) * int64_t{65536} <= d * n;
      ASSERT_TRUE(excess == 0 || (excess == 1 && justBelowMultiple))
          << "x = " << input[i] << ", d = " << d << ": scalar " << scalar[i] << ", reciprocal "
          << reciprocal[i];
      ASSERT_EQ(-scalar[i], scalarNegated[i]);
      ASSERT_EQ(-reciprocal[i], reciprocalNegated[i]);
    }
    ExpectRoutinesFollowRule(kernels, input, divisors, true);
    ExpectRoutinesFollowRule(kernels, negated, divisors, true);
    ExpectRoutinesFollowRule(portable, input, divisors, false);
    if (HasFatalFailure()) return;
  }
}

// The worked example: divisor 257, coefficient 128 (and -128).
TEST(QuantizeRoutines, DivisorTwoFiftySevenOfOneTwentyEight) {
  const mjpeg::DivisorTable divisors = UniformDivisorTable(257);
  EXPECT_EQ(256, divisors.entries[64]);  // 65536 / 257 + 1
  Block input{};
  input[0] = 128;
  input[1] = -128;
  Block reciprocalResult{};
  reciprocalResult[0] = 1;
  reciprocalResult[1] = -1;
  EXPECT_EQ(Block{}, Quantized(QuantizePortable.routine, input, divisors));
  for (const QuantizeVariant& kernel : RunnableKernels())
    EXPECT_EQ(reciprocalResult, Quantized(kernel.routine, input, divisors)) << kernel.name;
}

TEST(QuantizeKernels, AcceptAnyAlignment) {
  TestRandom random(TestSeed());
  const mjpeg::DivisorTable table = RandomDivisorTable(random, 1, 2040);
  const Block input = UniformCoefficientBlock(random, -16384, 16383);
  for (const QuantizeVariant& kernel : RunnableKernels()) {
    const Block expected = Quantized(kernel.routine, input, table);
    for (size_t offset : {2, 6, 8, 10}) {
      SCOPED_TRACE(testing::Message() << kernel.name << ", offset " << offset);
      alignas(16) unsigned char outputStorage[sizeof(Block) + 16];
      alignas(16) unsigned char inputStorage[sizeof(Block) + 16];
      alignas(16) unsigned char tableStorage[sizeof(mjpeg::DivisorTable) + 16];
      std::memcpy(inputStorage + offset, input.data(), sizeof(Block));
      std::memcpy(tableStorage + offset, &table, sizeof table);
      kernel.routine(reinterpret_cast<int16_t*>(outputStorage + offset + 4),
                     reinterpret_cast<const int16_t*>(inputStorage + offset),
                     reinterpret_cast<const mjpeg::DivisorTable*>(tableStorage + offset));
      EmptyMmxStateAfter(kernel.routine);
      Block actual;
      std::memcpy(actual.data(), outputStorage + offset + 4, sizeof(Block));
      EXPECT_EQ(expected, actual);
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
