// The core of the kernel checks and benchmarks: the families of blocks that the kernels must handle, an exact reference DCT and
// a readable block comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "simd/transform_kernels.h"
#include "support/test_random.h"

namespace mjpeg_test {

using Block = std::array<int16_t, 64>;  // row-major, index = row * 8 + column

// The generator's former name, still used by the block-transform checks and
// the benchmarks.
using KernelRandom = TestRandom;

// One named block of centred samples (-128..127).
struct NamedBlock {
  std::string name;
  Block samples;
};

Block UniformSampleBlock(TestRandom& random);
Block FlatBlock(int16_t value);
// The extreme blocks: flat -128 and 127, checkerboards of both in cells of
// 1, 2 and 4 samples and their inverses, stripes, single spikes of either
// value at every position, and for every frequency the block of extremes
// that follows the sign of its basis function (the largest output there).
std::vector<NamedBlock> ExtremeSampleBlocks();

// Divisor tables: the divisors with the reciprocal 65536 / d + 1 (low 16 bits)
// of the divisor rule.
mjpeg::DivisorTable MakeDivisorTable(const std::array<int16_t, 64>& divisors);
mjpeg::DivisorTable UniformDivisorTable(int16_t divisor);
mjpeg::DivisorTable RandomDivisorTable(TestRandom& random, int16_t low, int16_t high);

// Coefficients next to the rounding edges of each lane's divisor d: with
// h = d / 2, |x| + h one below, at and one above a multiple of d, either sign.
Block RoundingEdgeBlock(TestRandom& random, const mjpeg::DivisorTable& divisors);
// Any 16-bit values.
Block UniformCoefficientBlock(TestRandom& random, int32_t low, int32_t high);

// 8 s(u) s(v) F(u, v) in double precision, F the DCT coefficient of the
// centred block and s(0) = 1, s(k) = sqrt(2) cos(k pi / 16): the scale at
// which every forward-DCT routine delivers its outputs.
std::array<double, 64> ExactScaledDct(const Block& samples);

// How far a routine's AC outputs lie from the exact DCT over many blocks:
// the worst and mean distance and a histogram by whole units, for messages.
struct DctDistance {
  double worst = 0;
  double total = 0;
  long count = 0;
  std::vector<long> histogram = std::vector<long>(32, 0);  // last bucket: 31 and beyond
  void Add(const Block& samples, const Block& outputs);
  double mean() const { return count ? total / count : 0; }
  std::string Describe() const;
};

// The two blocks side by side with a map of the lanes that differ, for
// failure messages.
std::string DescribeBlocks(const char* leftName, const int16_t* left, const char* rightName,
                           const int16_t* right);

}  // namespace mjpeg_test
