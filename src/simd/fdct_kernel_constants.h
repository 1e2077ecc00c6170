// The constants of the vector forward-DCT kernels, 16-byte aligned so that
// every kernel can load them as whole vectors.
#pragma once

#include <cstdint>

namespace mjpeg {

struct alignas(16) FdctLanes8 {
  int16_t lane[8];
};

// A 16-bit multiplier in every lane (the MMX kernels read the first four).
constexpr FdctLanes8 FdctReplicate(uint16_t bits) {
  FdctLanes8 lanes{};
  for (int16_t& lane : lanes.lane) lane = static_cast<int16_t>(bits);
  return lanes;
}

// Column multipliers: fractions times 65536, rounded, for the high half H of
// a signed 16 x 16-bit product. 0.70710678 and 0.54119610 lie above the
// signed range and act as the fraction minus 1, so the column pass adds the
// multiplicand back for them; 0x4E7B is the fractional part of 1.30656296,
// whose integer part is likewise added back.
inline constexpr FdctLanes8 FdctColumnMul0707 = FdctReplicate(0xB505);  // cos(pi/4)
inline constexpr FdctLanes8 FdctColumnMul0541 = FdctReplicate(0x8A8C);  // 0.54119610
inline constexpr FdctLanes8 FdctColumnMul1306 = FdctReplicate(0x4E7B);  // 1.30656296
inline constexpr FdctLanes8 FdctColumnMul0383 = FdctReplicate(0x61F8);  // 0.38268343

// Row coefficients R(k, n) = 16384 * 2 * cos(k pi / 16) * cos((2n + 1) k pi / 16),
// R(0, n) = 16384: output k of a row is the sum over n of R(k, n) times
// x(n) + x(7 - n) for even k, times x(n) - x(7 - n) for odd k.
inline constexpr int16_t FdctRowCoefficient[8][4] = {
    {16384, 16384, 16384, 16384},   {31521, 26722, 17855, 6270},
    {27969, 11585, -11585, -27969}, {22654, -5315, -26722, -15137},
    {16384, -16384, -16384, 16384}, {10114, -17855, 3552, 15137},
    {4799, -11585, 11585, -4799},   {1247, -3552, 5315, -6270}};

struct alignas(16) FdctMmxRowTable {
  int16_t entry[32];
};

// The MMX kernels' layout: one group of eight per pair of outputs k, k + 1
// (k = 0, 2, 4, 6), R(k,0) R(k,1) R(k+1,0) R(k+1,1) R(k,2) R(k,3) R(k+1,2)
// R(k+1,3), so that multiply-adding (t0 t1 d0 d1) with the first four and
// (t2 t3 d2 d3) with the last four gives the two sums in 32-bit lanes.
constexpr FdctMmxRowTable MakeFdctMmxRowTable() {
  FdctMmxRowTable table{};
  for (int pair = 0; pair < 4; ++pair) {
    const int k = 2 * pair;
    int16_t* group = table.entry + 8 * pair;
    for (int half = 0; half < 2; ++half) {
      group[4 * half + 0] = FdctRowCoefficient[k][2 * half];
      group[4 * half + 1] = FdctRowCoefficient[k][2 * half + 1];
      group[4 * half + 2] = FdctRowCoefficient[k + 1][2 * half];
      group[4 * half + 3] = FdctRowCoefficient[k + 1][2 * half + 1];
    }
  }
  return table;
}
inline constexpr FdctMmxRowTable FdctRowCoefficientsMmx = MakeFdctMmxRowTable();

// The SSE2 kernel's layout: for outputs 0..3 (table 0 and 1) and 4..7
// (tables 2 and 3). Multiply-adding (t0 t1 d0 d1 t2 t3 d2 d3) with the first
// of a pair and its half-swapped copy (t2 t3 d2 d3 t0 t1 d0 d1) with the
// second gives the four sums in 32-bit lanes:
//   first:  R(k,0..1) R(k+1,0..1) R(k+2,2..3) R(k+3,2..3)
//   second: R(k,2..3) R(k+1,2..3) R(k+2,0..1) R(k+3,0..1)
struct FdctSse2RowTables {
  FdctLanes8 table[4];
};

constexpr FdctSse2RowTables MakeFdctSse2RowTables() {
  FdctSse2RowTables tables{};
  for (int quad = 0; quad < 2; ++quad) {
    const int k = 4 * quad;
    for (int second = 0; second < 2; ++second) {
      int16_t* lanes = tables.table[2 * quad + second].lane;
      for (int output = 0; output < 4; ++output) {
        // Outputs k, k + 1 take the first pair of n in the first table,
        // outputs k + 2, k + 3 the second pair; the second table swaps them.
        const int nPair = (output < 2) == (second == 0) ? 0 : 2;
        lanes[2 * output] = FdctRowCoefficient[k + output][nPair];
        lanes[2 * output + 1] = FdctRowCoefficient[k + output][nPair + 1];
      }
    }
  }
  return tables;
}
inline constexpr FdctSse2RowTables FdctRowCoefficientsSse2 = MakeFdctSse2RowTables();

// The layout for sums added in neighbouring pairs (the AVX2 kernels): for
// outputs k, k + 1 (k = 2p, table p), R(k,0..1) R(k,2..3) R(k+1,0..1)
// R(k+1,2..3), so that multiply-adding (t0 t1 t2 t3 d0 d1 d2 d3) gives the
// two halves of each of the two sums in neighbouring 32-bit lanes.
constexpr FdctSse2RowTables MakeFdctRowPairTables() {
  FdctSse2RowTables tables{};
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 8; ++i)
      tables.table[p].lane[i] = FdctRowCoefficient[2 * p + i / 4][i % 4];
  return tables;
}
inline constexpr FdctSse2RowTables FdctRowPairTable = MakeFdctRowPairTables();

}  // namespace mjpeg
