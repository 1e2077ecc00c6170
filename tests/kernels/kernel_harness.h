// The core of the kernel checks and benchmarks: the families of blocks that the kernels must handle, an exact reference DCT and
// a readable block comparison.
#pragma once

#include <array>
#include <cmath>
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

// The kernels' constants, computed here from their cosine formulas: the
// library's tables must hold exactly these roundings, and the wide-integer
// model uses them.
// R(k, n) = 16384 * 2 cos(k pi / 16) cos((2n + 1) k pi / 16), R(0, n) = 16384.
using RowCoefficients = std::array<std::array<int16_t, 4>, 8>;
const RowCoefficients& RowCoefficient();

// A column multiplier: the fraction times 65536, rounded, as 16 bits (those
// above the signed range act as the fraction minus 1).
inline uint16_t MultiplierBits(double fraction) {
  return static_cast<uint16_t>(std::lround(fraction * 65536));
}
inline const double Pi = std::acos(-1.0);
inline const uint16_t Mul0707 = MultiplierBits(std::cos(Pi / 4));
inline const uint16_t Mul0541 = MultiplierBits(std::sqrt(2.0) * std::cos(3 * Pi / 8));
inline const uint16_t Mul1306 = MultiplierBits(std::sqrt(2.0) * std::cos(Pi / 8) - 1);  // its fraction
inline const uint16_t Mul0383 = MultiplierBits(std::cos(3 * Pi / 8));

// The vector forward DCTs' arithmetic with wide integers and the same
// shifts, without saturation: it notes every value that leaves the range in
// which the kernels hold it (16 bits, or 32 for the row sums), where a kernel
// would saturate or wrap and the model would no longer describe it.
class KernelArithmeticModel {
 public:
  // The scaled coefficients of a block of centred samples.
  Block Transform(const Block& samples);
  bool leftRange() const { return leftRange_; }

 private:
  int64_t In16(int64_t v);
  int64_t In32(int64_t v);
  int64_t Times8(int64_t v) { return In16(8 * In16(v)); }
  void Columns(int64_t* work, int column);
  void Row(const int64_t* x, int16_t* output);

  bool leftRange_ = false;
};

// The vector quantizers' reciprocal rule on one coefficient in wide
// integers, every 16-bit step wrapped as the kernels wrap it; for divisors 1
// and 2 the full reciprocal 65536 / d + 1, which the 16-bit entry cannot
// hold.
int16_t ReciprocalRule(int16_t x, int16_t divisor, int16_t reciprocal);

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
