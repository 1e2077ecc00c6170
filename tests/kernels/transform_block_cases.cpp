// The inputs and results of the fused block transform's checks.
#include "kernels/transform_block_cases.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/params_tables.h"
#include "codec/transform_stage.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {

SampleRows::SampleRows(const std::vector<const Block*>& blocks) {
  // One block makes rows of 13 + 8 = 21 bytes, two make 29. The last sample is the last byte of
  // the buffer, with no padding after it.
  const size_t length = Column + 8 * blocks.size();
  for (int r = 0; r < 8; ++r) {
    storage_[r] = GuardedBuffer(length, 0x5A);
    // Centred samples run from -128 to 127; adding 128 restores the unsigned range 0..255 that the
    // routines read.
    for (size_t b = 0; b < blocks.size(); ++b)
      for (int x = 0; x < 8; ++x)
        storage_[r][Column + 8 * b + x] = static_cast<uint8_t>((*blocks[b])[8 * r + x] + 128);
    // The pointer is taken only after the buffer has been assigned and filled, since it refers to
    // the storage now held by storage_[r].
    rows_[r] = storage_[r].data();
  }
}

Transformed ByBlockRoutine(mjpeg::BlockTransformRoutine routine, const SampleRows& rows,
                           const mjpeg::BlockQuantizer& quantizer) {
  Transformed result;
  result.acZero = routine(rows.get(), SampleRows::Column, &quantizer, result.coefficients.data());
  return result;
}

namespace {

// Pair routines write 128 coefficients in a row, block 0 in the first 64 and block 1 in the rest.
// Splitting them lets each half be compared with a single-block result.
PairResult SplitPair(const int16_t* output, const int32_t* acZero) {
  PairResult result;
  for (int b = 0; b < 2; ++b) {
    std::memcpy(result.block[b].coefficients.data(), output + 64 * b, sizeof(Block));
    result.block[b].acZero = acZero[b];
  }
  return result;
}

}  // namespace

PairResult ByAdjacentPair(mjpeg::AdjacentPairTransformRoutine routine, const SampleRows& rows,
                          const mjpeg::BlockQuantizer& quantizer) {
  int16_t output[128];
  // ByModel sets a flag to 0 or 1 only, so a -1 that survives reveals a routine that did not write
  // its flag.
  int32_t acZero[2] = {-1, -1};
  routine(rows.get(), SampleRows::Column, &quantizer, output, acZero);
  return SplitPair(output, acZero);
}

PairResult ByPlanePair(mjpeg::PlanePairTransformRoutine routine, const SampleRows& rows0,
                       const SampleRows& rows1, const mjpeg::BlockQuantizer& quantizer0,
                       const mjpeg::BlockQuantizer& quantizer1) {
  int16_t output[128];
  int32_t acZero[2] = {-1, -1};
  // Both planes are read at the same column, but each block has its own quantizer. The order of
  // rows and quantizers must therefore agree.
  routine(rows0.get(), rows1.get(), SampleRows::Column, &quantizer0, &quantizer1, output, acZero);
  return SplitPair(output, acZero);
}

std::string Describe(const char* actualName, const Transformed& actual, const char* expectedName,
                     const Transformed& expected) {
  return std::string("zero-AC flag: ") + actualName + " " + std::to_string(actual.acZero) + ", " +
         expectedName + " " + std::to_string(expected.acZero) + "\n" +
         DescribeBlocks(actualName, actual.coefficients.data(), expectedName,
                        expected.coefficients.data());
}

NamedQuantizer MakeQuantizer(std::string name, const mjpeg::DivisorTable& divisors) {
  // The divisors are copied next to the quantizer made from them, so a check can hand the same
  // table to ByModel.
  NamedQuantizer named{std::move(name), divisors, {}};
  mjpeg::FillBlockQuantizer(divisors, &named.quantizer);
  return named;
}

std::vector<NamedQuantizer> AllQuantizers(KernelRandom& random) {
  // Elements of a braced list are evaluated from left to right, so the random tables are drawn in
  // a fixed order and a given seed reproduces them.
  std::vector<NamedQuantizer> quantizers = {
      MakeQuantizer("divisor 1", UniformDivisorTable(1)),
      MakeQuantizer("divisor 2", UniformDivisorTable(2)),
      MakeQuantizer("divisors 1..2", RandomDivisorTable(random, 1, 2)),
      MakeQuantizer("divisor 3", UniformDivisorTable(3)),
      MakeQuantizer("divisors 1..16", RandomDivisorTable(random, 1, 16)),
      MakeQuantizer("divisors 8..255", RandomDivisorTable(random, 8, 255)),
      MakeQuantizer("divisors 3..2040", RandomDivisorTable(random, 3, 2040)),
      MakeQuantizer("divisors 1..32767", RandomDivisorTable(random, 1, 32767)),
      MakeQuantizer("divisors 16384..32767", RandomDivisorTable(random, 16384, 32767)),
  };
  constexpr struct {
    int32_t quality;
    bool baseline;
  } Qualities[] = {{1, true}, {25, true}, {50, true}, {75, true}, {95, true},
                   {100, true}, {1, false}, {10, false}};
  for (const auto& quality : Qualities) {
    // Each quality starts from a new compressor, so no table carries over from the previous one.
    // Eight qualities with two slots each add 16 quantizers to the nine above.
    TestCompressor compressor;
    mjpeg::SetQuality(compressor.get(), quality.quality, quality.baseline);
    for (int slot = 0; slot < 2; ++slot) {
      mjpeg::DivisorTable divisors;
      mjpeg::FillDivisorTable(*compressor->quantTables[slot], &divisors);
      quantizers.push_back(MakeQuantizer(std::string(slot == 0 ? "luma" : "chroma") +
                                             " quality " + std::to_string(quality.quality) +
                                             (quality.baseline ? "" : " without the baseline limit"),
                                         divisors));
    }
  }
  return quantizers;
}

std::vector<NamedBlock> AllBlocks(KernelRandom& random, int uniformCount) {
  std::vector<NamedBlock> blocks = ExtremeSampleBlocks();
  // The step of 17 divides the span of 255 exactly, so the 16 flat blocks include both ends, -128
  // and 127.
  for (int v = -128; v <= 127; v += 17) blocks.push_back({"flat", FlatBlock(int16_t(v))});
  for (int i = 0; i < uniformCount; ++i) blocks.push_back({"uniform", UniformSampleBlock(random)});
  return blocks;
}

mjpeg::DivisorTable RoundingEdgeDivisors(KernelRandom& random, const Block& centred) {
  KernelArithmeticModel model;
  // The edges depend on the coefficients, so the block is transformed first and each divisor is
  // then fitted to its own lane.
  const Block coefficients = model.Transform(centred);
  std::array<int16_t, 64> divisors;
  for (int i = 0; i < 64; ++i) {
    const int32_t magnitude = std::abs(int32_t{coefficients[i]});
    int32_t divisor = random.Between(1, 4);
    // For magnitude 100 this picks a divisor from 197 to 202. At 200, 100 + 100 just reaches the
    // divisor and gives 1; at 202, 100 + 101 = 201 falls one short and gives 0; at 198, 100 + 99 =
    // 199 is one above. Magnitudes below 3 keep the small random divisor.
    if (magnitude >= 3) divisor = 2 * (magnitude - random.Between(-1, 1)) - random.Between(0, 1);
    // From magnitude 16383 on, the formula can reach 32768 or more, which a 16-bit divisor cannot
    // hold. Such lanes get 32767 and may miss their edge.
    divisors[i] = static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(divisor, 1), 32767));
  }
  return MakeDivisorTable(divisors);
}

Transformed ByModel(const Block& centred, const mjpeg::DivisorTable& divisors, bool* inRange) {
  // A new model for every call keeps the range flag, read after Transform, tied to this block
  // alone. The result is filled in even when the range was left, so the caller has to look at
  // inRange, which must not be null.
  KernelArithmeticModel model;
  const Block coefficients = model.Transform(centred);
  *inRange = !model.leftRange();
  Transformed result;
  // The flag starts at 1 and is cleared by any nonzero coefficient from index 1 on. Index 0 does
  // not count, so a block with only that coefficient keeps the flag at 1.
  result.acZero = 1;
  for (int i = 0; i < 64; ++i) {
    // The table holds divisors in entries 0..63 and their reciprocals in 64..127, so lane i needs
    // both i and 64 + i.
    result.coefficients[i] =
        ReciprocalRule(coefficients[i], divisors.entries[i], divisors.entries[64 + i]);
    if (i > 0 && result.coefficients[i] != 0) result.acZero = 0;
  }
  return result;
}

}  // namespace mjpeg_test
