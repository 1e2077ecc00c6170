// The inputs and results of the fused block transform's checks, shared by
// the single-block and the pair tests: sample rows that end where a kernel's
// loads must end, every form of quantizer, the block families, quantizers
// that put a block's coefficients at their rounding edges, and the
// wide-integer model's result for a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/kernel_harness.h"
#include "simd/transform_kernels.h"
#include "support/guarded_buffer.h"

namespace mjpeg_test {

// Eight rows, each a guarded buffer that ends exactly after the samples a
// kernel may read, so that a load past the row faults.
// Samples start at an odd column, so that every load is unaligned.
class SampleRows {
 public:
  static constexpr uint32_t Column = 13;

  // Blocks of centred samples side by side from Column on, block b at
  // Column + 8 b.
  explicit SampleRows(const std::vector<const Block*>& blocks);
  const uint8_t* const* get() const { return rows_; }

 private:
  GuardedBuffer storage_[8];
  const uint8_t* rows_[8];
};

struct Transformed {
  Block coefficients;
  int32_t acZero;
  bool operator==(const Transformed& other) const {
    return coefficients == other.coefficients && acZero == other.acZero;
  }
};

struct PairResult {
  Transformed block[2];
};

// A routine on the block at SampleRows::Column.
Transformed ByBlockRoutine(mjpeg::BlockTransformRoutine routine, const SampleRows& rows,
                           const mjpeg::BlockQuantizer& quantizer);
// A pair routine on the two blocks at SampleRows::Column of `rows`, or of
// rows0 and rows1.
PairResult ByAdjacentPair(mjpeg::AdjacentPairTransformRoutine routine, const SampleRows& rows,
                          const mjpeg::BlockQuantizer& quantizer);
PairResult ByPlanePair(mjpeg::PlanePairTransformRoutine routine, const SampleRows& rows0,
                       const SampleRows& rows1, const mjpeg::BlockQuantizer& quantizer0,
                       const mjpeg::BlockQuantizer& quantizer1);

// Both results, flags and blocks, for failure messages.
std::string Describe(const char* actualName, const Transformed& actual, const char* expectedName,
                     const Transformed& expected);

// A quantizer with the divisor table it is made of.
struct NamedQuantizer {
  std::string name;
  mjpeg::DivisorTable divisors;
  mjpeg::BlockQuantizer quantizer;
};

NamedQuantizer MakeQuantizer(std::string name, const mjpeg::DivisorTable& divisors);

// Divisor tables of every form: only the small divisors 1 and 2, none of
// them (up to the largest divisor, 32767), both kinds mixed, and the
// library's luma and chroma tables at qualities of both scaling rules, with
// and without the baseline limit.
std::vector<NamedQuantizer> AllQuantizers(KernelRandom& random);

// The extreme blocks, flat blocks and `uniformCount` random ones.
std::vector<NamedBlock> AllBlocks(KernelRandom& random, int uniformCount);

// A divisor table that puts every coefficient of `centred` (as the model
// gives them) at a rounding edge of its lane: |x| + d / 2 one below, at or
// one above the multiple d.
mjpeg::DivisorTable RoundingEdgeDivisors(KernelRandom& random, const Block& centred);

// What the wide-integer model of the vector DCT and the reciprocal rule
// give for a block of centred samples; false in `inRange` when a value of
// the model left the range of the kernels' lanes.
Transformed ByModel(const Block& centred, const mjpeg::DivisorTable& divisors, bool* inRange);

}  // namespace mjpeg_test
