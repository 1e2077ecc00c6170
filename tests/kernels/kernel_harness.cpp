// The core of the kernel checks and benchmarks.
#include "kernels/kernel_harness.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace mjpeg_test {

// Takes 64 draws from the generator in index order, so adding or removing a call changes every
// block drawn later from the same generator.
Block UniformSampleBlock(TestRandom& random) {
  Block block;
  for (int16_t& sample : block) sample = static_cast<int16_t>(random.Between(-128, 127));
  return block;
}

Block FlatBlock(int16_t value) {
  Block block;
  block.fill(value);
  return block;
}

namespace {

// Asks the predicate once per sample and writes only the two ends of the centred range, so each
// pattern drives the sums and differences of a transform as far as its shape allows.
template <typename Pattern>
Block PatternBlock(Pattern highAt) {
  Block block;
  for (int row = 0; row < 8; ++row)
    for (int column = 0; column < 8; ++column)
      block[row * 8 + column] = highAt(row, column) ? 127 : -128;
  return block;
}

}  // namespace

std::vector<NamedBlock> ExtremeSampleBlocks() {
  std::vector<NamedBlock> blocks;
  blocks.push_back({"flat -128", FlatBlock(-128)});
  blocks.push_back({"flat 127", FlatBlock(127)});
  blocks.push_back({"flat 0", FlatBlock(0)});
  // Integer division groups samples into cells and the parity of the cell sum picks the colour:
  // with cell 2, row 3 and column 4 give 1 + 2 = 3, odd, hence -128. Comparing with inverse swaps
  // the two colours.
  for (int cell : {1, 2, 4}) {
    for (bool inverse : {false, true}) {
      blocks.push_back({"checkerboard " + std::to_string(cell) + (inverse ? " inverse" : ""),
                        PatternBlock([=](int row, int column) {
                          return (((row / cell) + (column / cell)) % 2 == 0) != inverse;
                        })});
    }
  }
  for (bool inverse : {false, true}) {
    blocks.push_back({std::string("row stripes") + (inverse ? " inverse" : ""),
                      PatternBlock([=](int row, int) { return (row % 2 == 0) != inverse; })});
    blocks.push_back({std::string("column stripes") + (inverse ? " inverse" : ""),
                      PatternBlock([=](int, int column) { return (column % 2 == 0) != inverse; })});
  }
  for (int position = 0; position < 64; ++position) {
    for (int16_t value : {int16_t{-128}, int16_t{127}}) {
      Block spike = FlatBlock(0);
      spike[position] = value;
      blocks.push_back({"spike " + std::to_string(value) + " at " + std::to_string(position),
                        spike});
      // The background is the opposite extreme, so the one differing sample stands 255 away from
      // all its neighbours.
      Block inverse = FlatBlock(value == 127 ? -128 : 127);
      inverse[position] = value;
      blocks.push_back({"spike " + std::to_string(value) + " on extremes at " +
                            std::to_string(position),
                        inverse});
    }
  }
  const double pi = std::acos(-1.0);
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      for (bool inverse : {false, true}) {
        blocks.push_back({"basis sign " + std::to_string(u) + "," + std::to_string(v) +
                              (inverse ? " inverse" : ""),
                          PatternBlock([=](int row, int column) {
                            // The row goes with u and the column with v. Neither cosine can be
                            // zero, since (2 row + 1) u would have to be an odd multiple of 8 with
                            // u below 8, so rounding cannot flip a sign. For u = v = 0 the basis
                            // is 1 everywhere and the blocks repeat the two flat extremes.
                            const double basis = std::cos((2 * row + 1) * u * pi / 16) *
                                                 std::cos((2 * column + 1) * v * pi / 16);
                            return (basis >= 0) != inverse;
                          })});
      }
    }
  }
  return blocks;
}

mjpeg::DivisorTable MakeDivisorTable(const std::array<int16_t, 64>& divisors) {
  mjpeg::DivisorTable table;
  for (int i = 0; i < 64; ++i) {
    // The first 64 entries hold the divisors and the next 64 their reciprocals. Divisor 16 gives
    // 4097; 1 and 2 give 65537 and 32769, which the cast stores as 1 and -32767. A divisor must
    // not be 0, because it is divided by here.
    table.entries[i] = divisors[i];
    table.entries[64 + i] = static_cast<int16_t>(65536 / divisors[i] + 1);
  }
  return table;
}

mjpeg::DivisorTable UniformDivisorTable(int16_t divisor) {
  std::array<int16_t, 64> divisors;
  divisors.fill(divisor);
  return MakeDivisorTable(divisors);
}

// The range must exclude 0, as MakeDivisorTable divides by each value drawn.
mjpeg::DivisorTable RandomDivisorTable(TestRandom& random, int16_t low, int16_t high) {
  std::array<int16_t, 64> divisors;
  for (int16_t& divisor : divisors) divisor = static_cast<int16_t>(random.Between(low, high));
  return MakeDivisorTable(divisors);
}

Block RoundingEdgeBlock(TestRandom& random, const mjpeg::DivisorTable& divisors) {
  Block block;
  for (int i = 0; i < 64; ++i) {
    const int32_t d = divisors.entries[i];
    const int32_t half = d / 2;
    const int32_t multiple = random.Between(0, 32767 / d);  // |x| + h stays within 16 bits
    // For d = 16 and multiple 3 this gives 39, 40 or 41; adding the half of 8 makes 47, 48 or 49,
    // on both sides of the step from quotient 2 to 3.
    int32_t magnitude = multiple * d - half + random.Between(-1, 1);
    // A multiple of 0 lands below zero whenever the half outweighs the random step, and a
    // magnitude cannot be negative.
    if (magnitude < 0) magnitude = 0;
    // The random +1 can pass the limit when d divides 32767: d = 7 with multiple 4681 would reach
    // 32768.
    if (magnitude + half > 32767) magnitude = 32767 - half;
    block[i] = static_cast<int16_t>(random.Between(0, 1) ? -magnitude : magnitude);
  }
  return block;
}

// Both bounds must fit in 16 bits, or the cast would change the drawn values.
Block UniformCoefficientBlock(TestRandom& random, int32_t low, int32_t high) {
  Block block;
  for (int16_t& value : block) value = static_cast<int16_t>(random.Between(low, high));
  return block;
}

namespace {

// Rounds towards minus infinity like an arithmetic right shift, without shifting a negative
// number: -5 by 1 bit gives -((5 + 1) / 2) = -3, where plain division would give -2.
int64_t FloorShift(int64_t value, int bits) {
  const int64_t unit = int64_t{1} << bits;
  return value >= 0 ? value / unit : -((-value + unit - 1) / unit);
}

// The high half of the signed product with a 16-bit multiplier.
int64_t High(int64_t v, uint16_t bits) { return FloorShift(v * static_cast<int16_t>(bits), 16); }

// Keeps the low 16 bits as a signed value, so 32768 becomes -32768.
int16_t Wrap16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

}  // namespace

const RowCoefficients& RowCoefficient() {
  static const RowCoefficients table = [] {
    RowCoefficients r;
    // The largest entry is R(1, 0) = 32768 cos^2(pi / 16), rounded to 31521, so the whole table
    // fits in signed 16 bits.
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 4; ++n)
        r[k][n] = static_cast<int16_t>(
            k == 0 ? 16384
                   : std::lround(16384 * 2 * std::cos(k * Pi / 16) *
                                 std::cos((2 * n + 1) * k * Pi / 16)));
    return r;
  }();
  return table;
}

// Returns the value unchanged even when it is out of range; only the flag records the event, and
// the wide arithmetic carries on.
int64_t KernelArithmeticModel::In16(int64_t v) {
  if (v < INT16_MIN || v > INT16_MAX) leftRange_ = true;
  return v;
}

int64_t KernelArithmeticModel::In32(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) leftRange_ = true;
  return v;
}

// Runs the columns in place before the rows; the order matters because each pass truncates. The
// range flag is not cleared here, so one model used for several blocks reports whether any of them
// left the range.
Block KernelArithmeticModel::Transform(const Block& samples) {
  int64_t work[64];
  for (int i = 0; i < 64; ++i) work[i] = samples[i];
  for (int column = 0; column < 8; ++column) Columns(work, column);
  Block output;
  for (int row = 0; row < 8; ++row) Row(work + 8 * row, &output[8 * row]);
  return output;
}

// Works on one column at 8 times the sample scale, which keeps three fractional bits through the
// multiplications. A flat block of 127 gives y[0] = 8 * 8 * 127 = 8128 and zeros elsewhere.
void KernelArithmeticModel::Columns(int64_t* work, int column) {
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
  // Mul0707 is 46341, which High reads as -19195, the fraction minus 1; adding e23 back restores
  // the factor. For e23 = 1000, High gives -293 and the sum is 707.
  const int64_t m = In16(e23 + High(e23, Mul0707));
  y[2] = In16(e3 + m);
  y[6] = In16(e3 - m);
  const int64_t mb = In16(b + High(b, Mul0707));
  // Mul0383 lies below 32768 and stays positive as a signed number, so nothing is added back.
  const int64_t rot = High(In16(a - c), Mul0383);
  // Adding a undoes the minus 1 of a multiplier above the signed range. In the next line the same
  // form has another reason: Mul1306 holds only the fraction 0.30656, and adding c supplies the
  // whole 1.
  const int64_t ra = In16(In16(High(a, Mul0541) + a) + rot);
  const int64_t rc = In16(In16(High(c, Mul1306) + c) + rot);
  const int64_t w = In16(d0x8 - mb), p = In16(d0x8 + mb);
  y[3] = In16(w - ra);
  y[5] = In16(w + ra);
  y[7] = In16(p - rc);
  y[1] = In16(p + rc);
  for (int r = 0; r < 8; ++r) work[8 * r + column] = y[r];
}

void KernelArithmeticModel::Row(const int64_t* x, int16_t* output) {
  int64_t t[4], d[4];
  for (int n = 0; n < 4; ++n) {
    t[n] = In16(x[n] + x[7 - n]);
    d[n] = In16(x[n] - x[7 - n]);
  }
  // The cosines for even k are symmetric about the middle of the row and those for odd k
  // antisymmetric, so four coefficients on sums or on differences replace eight.
  for (int k = 0; k < 8; ++k) {
    const int64_t* terms = k % 2 == 0 ? t : d;
    // Summed in pairs of products, as the multiply-add instructions do.
    const std::array<int16_t, 4>& r = RowCoefficient()[k];
    const int64_t low = In32(r[0] * terms[0] + r[1] * terms[1]);
    const int64_t high = In32(r[2] * terms[2] + r[3] * terms[3]);
    const int64_t accumulated = In32(low + high);
    // The two shifts drop 17 bits, cancelling the column scale of 8 and the coefficient scale of
    // 16384, so output 0 of a flat block of 127 is 64 * 127 = 8128. The value between the shifts
    // is range-checked too.
    output[k] = static_cast<int16_t>(FloorShift(In16(FloorShift(accumulated, 16)), 1));
  }
}

// Quantizes the magnitude and then restores the sign, so rounding is symmetric about zero. For x =
// -40 and divisor 16: 40 + 8 = 48, 48 * 4097 = 196656, shifted by 16 gives 3, result -3. With x =
// 39 the product is 192559 and the result 2. The magnitude of -32768 wraps back to -32768.
int16_t ReciprocalRule(int16_t x, int16_t divisor, int16_t reciprocal) {
  const bool negative = x < 0;
  const int16_t magnitude = Wrap16(negative ? -int32_t{x} : x);
  const int16_t a = Wrap16(magnitude + (static_cast<uint16_t>(divisor) >> 1));
  const int64_t fullReciprocal = divisor < 3 ? 65536 / divisor + 1 : reciprocal;
  const int16_t p = Wrap16(FloorShift(int64_t{a} * fullReciprocal, 16));
  return negative ? Wrap16(-int32_t{p}) : p;
}

std::array<double, 64> ExactScaledDct(const Block& samples) {
  // basis[u][x] = c(u) s(u) cos((2x + 1) u pi / 16), c(0) = 1 / sqrt(2): the
  // two 1-D factors of 8 s(u) s(v) F(u, v), each carrying sqrt(8) / 2.
  static const auto basis = [] {
    const double pi = std::acos(-1.0);
    std::array<std::array<double, 8>, 8> table;
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? std::sqrt(0.5) : 1.0;
      const double s = u == 0 ? 1.0 : std::sqrt(2.0) * std::cos(u * pi / 16);
      // For u = 0 the factors cancel to 1, so output 0 is the plain sum of the samples.
      for (int x = 0; x < 8; ++x)
        table[u][x] = std::sqrt(2.0) * c * s * std::cos((2 * x + 1) * u * pi / 16);
    }
    return table;
  }();
  std::array<double, 64> rows;  // rows[r * 8 + v]: row r transformed
  // The transform is separable: rows first, then columns over the intermediate results, with u as
  // the vertical frequency in the output index.
  for (int r = 0; r < 8; ++r)
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int x = 0; x < 8; ++x) sum += basis[v][x] * samples[r * 8 + x];
      rows[r * 8 + v] = sum;
    }
  std::array<double, 64> output;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int r = 0; r < 8; ++r) sum += basis[u][r] * rows[r * 8 + v];
      output[u * 8 + v] = sum;
    }
  return output;
}

void DctDistance::Add(const Block& samples, const Block& outputs) {
  const std::array<double, 64> exact = ExactScaledDct(samples);
  // Starts at 1 to leave out the DC, which would otherwise dilute the mean of the AC distances.
  for (int i = 1; i < 64; ++i) {
    const double distance = std::fabs(outputs[i] - exact[i]);
    worst = std::max(worst, distance);
    total += distance;
    ++count;
    // The cast drops the fraction, so 19.81 counts in bucket 19, and larger distances are held to
    // the last bucket.
    ++histogram[std::min<size_t>(static_cast<size_t>(distance), histogram.size() - 1)];
  }
}

std::string DctDistance::Describe() const {
  std::ostringstream text;
  text << "AC distance from the exact DCT: worst " << worst << ", mean " << mean() << " over "
       << count << " outputs\n";
  for (size_t unit = 0; unit < histogram.size(); ++unit) {
    if (histogram[unit] == 0) continue;
    text << "  [" << unit << (unit + 1 == histogram.size() ? ", ...)" : ", " + std::to_string(unit + 1) + ")")
         << ": " << histogram[unit] << "\n";
  }
  return text.str();
}

std::string DescribeBlocks(const char* leftName, const int16_t* left, const char* rightName,
                           const int16_t* right) {
  std::ostringstream text;
  // Pads on the left and leaves longer strings whole. Width 7 exceeds the six characters of
  // -32768, so numbers never touch, and eight such columns make the 56 of the headings.
  auto pad = [](std::string s, size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
  };
  text << pad(leftName, 56) << "   " << pad(rightName, 56) << "   differs\n";
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 8; ++column) text << pad(std::to_string(left[row * 8 + column]), 7);
    text << "   ";
    for (int column = 0; column < 8; ++column) text << pad(std::to_string(right[row * 8 + column]), 7);
    text << "   ";
    for (int column = 0; column < 8; ++column)
      text << (left[row * 8 + column] == right[row * 8 + column] ? '.' : 'x');
    text << '\n';
  }
  return text.str();
}

}  // namespace mjpeg_test
