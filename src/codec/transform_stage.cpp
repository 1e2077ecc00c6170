// The forward DCT and quantization stage: the scaled integer DCT, the scalar
// quantizer, the divisor tables, the portable twins of the fused block
// kernels and the per-block transform.
#include "codec/transform_stage.h"

#include <type_traits>

#include "codec/pool_allocator.h"
#include "simd/fdct_kernel_constants.h"

namespace mjpeg {

//----------------------------------------------------------------------------
// Constants

// Entry (u, v) is 16384 * s(u) * s(v) rounded to nearest, each entry from its
// own product (rounding the first row and multiplying it out differs in 13
// places).
const int16_t DctScaleFactors[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,
    22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,
    19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,
    12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446,
    4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,
};

namespace {

// Multipliers of the 1-D transform, 8-bit fixed point.
constexpr int32_t Fix0382683433 = 98;
constexpr int32_t Fix0541196100 = 139;
constexpr int32_t Fix0707106781 = 181;
constexpr int32_t Fix1306562965 = 334;

// (v * k) / 256 rounded to nearest, halves upward.
inline int32_t MulFix(int32_t v, int32_t k) { return (v * k + 128) >> 8; }

// The scaled 1-D DCT of eight values `stride` entries apart, in place.
// With centred 8-bit samples every intermediate fits in 16 bits.
inline void Fdct8(int16_t* x, int stride) {
  const int32_t s0 = x[0] + x[7 * stride], d0 = x[0] - x[7 * stride];
  const int32_t s1 = x[stride] + x[6 * stride], d1 = x[stride] - x[6 * stride];
  const int32_t s2 = x[2 * stride] + x[5 * stride],
                d2 = x[2 * stride] - x[5 * stride];
  const int32_t s3 = x[3 * stride] + x[4 * stride],
                d3 = x[3 * stride] - x[4 * stride];

  const int32_t e0 = s0 + s3, e3 = s0 - s3, e1 = s1 + s2, e2 = s1 - s2;
  const int32_t m = MulFix(e2 + e3, Fix0707106781);
  x[0] = static_cast<int16_t>(e0 + e1);
  x[4 * stride] = static_cast<int16_t>(e0 - e1);
  x[2 * stride] = static_cast<int16_t>(e3 + m);
  x[6 * stride] = static_cast<int16_t>(e3 - m);

  const int32_t a = d3 + d2, b = d2 + d1, c = d1 + d0;
  const int32_t rot = MulFix(a - c, Fix0382683433);
  const int32_t ra = MulFix(a, Fix0541196100) + rot;
  const int32_t rc = MulFix(c, Fix1306562965) + rot;
  const int32_t mb = MulFix(b, Fix0707106781);
  const int32_t p = d0 + mb, w = d0 - mb;
  x[5 * stride] = static_cast<int16_t>(w + ra);
  x[3 * stride] = static_cast<int16_t>(w - ra);
  x[stride] = static_cast<int16_t>(p + rc);
  x[7 * stride] = static_cast<int16_t>(p - rc);
}

}  // namespace

//----------------------------------------------------------------------------
// Portable routines

void FdctScalar(int16_t* workspace) {
  for (int row = 0; row < 8; ++row) Fdct8(workspace + 8 * row, 1);
  for (int column = 0; column < 8; ++column) Fdct8(workspace + column, 8);
}

// (|x| + d / 2) / d with the sign of x, the sum taken in 16 bits (a sum
// that wraps negative gives 0): rounding to nearest, halves away from zero.
// Branch-free, since the signs and sizes of coefficients are hard to predict.
void QuantizeScalar(int16_t* output, const int16_t* workspace,
                    const DivisorTable* divisors) {
  for (int i = 0; i < 64; ++i) {
    const int32_t x = workspace[i];
    const int32_t d = divisors->entries[i];
    const int32_t t = static_cast<int16_t>((x < 0 ? -x : x) + (d >> 1));
    const int32_t q = static_cast<int32_t>(static_cast<uint32_t>(t < 0 ? 0 : t) /
                                           static_cast<uint32_t>(d));
    output[i] = static_cast<int16_t>(x < 0 ? -q : q);
  }
}

// Divisor q * 8 * s(u) * s(v), rounded half up, and its 16-bit reciprocal.
// A divisor is kept within 1..32767, the range the quantizers divide by:
// above it the coefficient of any 8-bit block rounds to 0 either way.
void FillDivisorTable(const QuantTable& quant, DivisorTable* divisors) {
  for (int i = 0; i < 64; ++i) {
    int32_t divisor = (quant.values[i] * DctScaleFactors[i] + 1024) >> 11;
    if (divisor < 1) divisor = 1;
    if (divisor > 32767) divisor = 32767;
    divisors->entries[i] = static_cast<int16_t>(divisor);
    divisors->entries[64 + i] = static_cast<int16_t>(65536 / divisor + 1);
  }
}

// The divisor table as the fused block kernel reads it.
void FillBlockQuantizer(const DivisorTable& divisors, BlockQuantizer* quantizer) {
  quantizer->anySmall = 0;
  for (int i = 0; i < 64; ++i) {
    const int16_t divisor = divisors.entries[i];
    quantizer->reciprocal[i] = divisors.entries[64 + i];
    quantizer->half[i] = static_cast<int16_t>(divisor >> 1);
    quantizer->small[i] = static_cast<int16_t>(divisor < 3 ? -1 : 0);
    if (divisor < 3) quantizer->anySmall = 1;
  }
  for (int i = 0; i < 128; ++i) {
    const int r = i / 16;
    const int k = 8 * r + i % 8;
    quantizer->pairedReciprocal[r][i % 16] = quantizer->reciprocal[k];
    quantizer->pairedHalf[r][i % 16] = quantizer->half[k];
    quantizer->pairedSmall[r][i % 16] = quantizer->small[k];
  }
}

// The fused block transform's twins: the arithmetic of TransformBlockSse2
// and of the pair kernels lane by lane, with 16-bit values that wrap where
// the vector instruction wraps and saturate where it saturates, so that they
// give the kernels' values on every block and every quantizer that
// FillBlockQuantizer makes of a FillDivisorTable table (where x is 0 the
// product is 0 too, so the kernels' two sign steps agree). The kernels run
// the column pass on the samples before centring them (only output row 0
// keeps the offset, and no sum saturates either way), which gives the same
// values as centring first.
namespace {

inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t AddSaturate(int16_t a, int16_t b) { return Saturate16(a + b); }
inline int16_t SubtractSaturate(int16_t a, int16_t b) { return Saturate16(a - b); }
inline int16_t ShiftLeft3(int16_t v) { return Wrap16(v * 8); }
// The high half of the signed 16 x 16-bit product (rounded down).
inline int16_t MulHigh(int16_t a, int16_t b) {
  return static_cast<int16_t>((int32_t{a} * b) >> 16);
}
inline int16_t MulHigh(int16_t v, const FdctLanes8& k) { return MulHigh(v, k.lane[0]); }

// The vector column pass (simd/fdct_column_pass.h) on the column of x at
// x[0], x[8], ..., x[56].
void FdctColumnLanes(int16_t* x) {
  int16_t row[8];
  for (int r = 0; r < 8; ++r) row[r] = x[8 * r];
  const int16_t s0 = AddSaturate(row[0], row[7]), d0 = SubtractSaturate(row[0], row[7]);
  const int16_t s1 = AddSaturate(row[1], row[6]), d1 = SubtractSaturate(row[1], row[6]);
  const int16_t s2 = AddSaturate(row[2], row[5]), d2 = SubtractSaturate(row[2], row[5]);
  const int16_t s3 = AddSaturate(row[3], row[4]), d3 = SubtractSaturate(row[3], row[4]);

  const int16_t e0 = ShiftLeft3(AddSaturate(s0, s3));
  const int16_t e1 = ShiftLeft3(AddSaturate(s1, s2));
  const int16_t e2 = ShiftLeft3(SubtractSaturate(s1, s2));
  const int16_t e3 = ShiftLeft3(SubtractSaturate(s0, s3));
  const int16_t a = ShiftLeft3(AddSaturate(d3, d2));
  const int16_t b = ShiftLeft3(AddSaturate(d2, d1));
  const int16_t c = ShiftLeft3(AddSaturate(d1, d0));
  const int16_t d0x8 = ShiftLeft3(d0);

  const int16_t e23 = AddSaturate(e2, e3);
  const int16_t m = AddSaturate(e23, MulHigh(e23, FdctColumnMul0707));
  const int16_t mb = AddSaturate(b, MulHigh(b, FdctColumnMul0707));
  const int16_t rotation = MulHigh(SubtractSaturate(a, c), FdctColumnMul0383);
  const int16_t ra = AddSaturate(AddSaturate(a, MulHigh(a, FdctColumnMul0541)), rotation);
  const int16_t rc = AddSaturate(AddSaturate(c, MulHigh(c, FdctColumnMul1306)), rotation);
  const int16_t w = SubtractSaturate(d0x8, mb);
  const int16_t p = AddSaturate(d0x8, mb);
  x[0] = AddSaturate(e0, e1);
  x[8 * 4] = SubtractSaturate(e0, e1);
  x[8 * 2] = AddSaturate(e3, m);
  x[8 * 6] = SubtractSaturate(e3, m);
  x[8 * 3] = SubtractSaturate(w, ra);
  x[8 * 5] = AddSaturate(w, ra);
  x[8 * 7] = SubtractSaturate(p, rc);
  x[8 * 1] = AddSaturate(p, rc);
}

// The vector row pass (simd/transform_block_body.h) on the row at x[0..7]:
// output k is the sum over n of R(k, n) times t(n) or d(n), as multiply-add
// gives it in two 32-bit pair sums, added with wrapping, shifted right by 17
// and saturated to 16 bits.
void FdctRowLanes(int16_t* x) {
  int16_t t[4], d[4];
  for (int n = 0; n < 4; ++n) {
    t[n] = AddSaturate(x[n], x[7 - n]);
    d[n] = SubtractSaturate(x[n], x[7 - n]);
  }
  for (int k = 0; k < 8; ++k) {
    const int16_t* terms = k % 2 == 0 ? t : d;
    const int16_t* coefficient = FdctRowCoefficient[k];
    const int32_t low = coefficient[0] * terms[0] + coefficient[1] * terms[1];
    const int32_t high = coefficient[2] * terms[2] + coefficient[3] * terms[3];
    x[k] = Saturate16(Wrap32(int64_t{low} + high) >> 17);
  }
}

// The kernels' reciprocal rule on one coefficient: |x| (-32768 stays) plus
// half the divisor, the high half of its product with the reciprocal, plus
// the sum itself where the divisor is small, and the sign of x.
int16_t QuantizeLane(int16_t x, int16_t reciprocal, int16_t half, int16_t small,
                     bool anySmall) {
  const int16_t a = Wrap16((x < 0 ? Wrap16(-x) : x) + half);
  int16_t p = MulHigh(a, reciprocal);
  if (anySmall) p = Wrap16(p + (a & small));
  return x < 0 ? Wrap16(-p) : p;
}

}  // namespace

int32_t TransformBlock(const uint8_t* const* rows, uint32_t column,
                       const BlockQuantizer* quantizer, int16_t* output) {
  int16_t workspace[64];
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x)
      workspace[8 * r + x] = static_cast<int16_t>(rows[r][column + x] - 128);
  for (int x = 0; x < 8; ++x) FdctColumnLanes(workspace + x);
  for (int r = 0; r < 8; ++r) FdctRowLanes(workspace + 8 * r);
  int32_t acZero = 1;
  for (int i = 0; i < 64; ++i) {
    output[i] = QuantizeLane(workspace[i], quantizer->reciprocal[i], quantizer->half[i],
                             quantizer->small[i], quantizer->anySmall != 0);
    if (i > 0 && output[i] != 0) acZero = 0;
  }
  return acZero;
}

void TransformAdjacentPair(const uint8_t* const* rows, uint32_t column,
                           const BlockQuantizer* quantizer, int16_t* output, int32_t* acZero) {
  acZero[0] = TransformBlock(rows, column, quantizer, output);
  acZero[1] = TransformBlock(rows, column + 8, quantizer, output + 64);
}

void TransformPlanePair(const uint8_t* const* rows0, const uint8_t* const* rows1,
                        uint32_t column, const BlockQuantizer* quantizer0,
                        const BlockQuantizer* quantizer1, int16_t* output, int32_t* acZero) {
  acZero[0] = TransformBlock(rows0, column, quantizer0, output);
  acZero[1] = TransformBlock(rows1, column, quantizer1, output + 64);
}

static_assert(std::is_same_v<decltype(&TransformBlock), BlockTransformRoutine>);
static_assert(std::is_same_v<decltype(&TransformAdjacentPair), AdjacentPairTransformRoutine>);
static_assert(std::is_same_v<decltype(&TransformPlanePair), PlanePairTransformRoutine>);

//----------------------------------------------------------------------------
// Stage operations

void StartTransformPass(CompressContext* context) {
  TransformStage* const stage = context->transformStage;
  for (int32_t ci = 0; ci < context->componentCount; ++ci) {
    const int32_t slot = context->components[ci].quantSlot;
    if (static_cast<uint32_t>(slot) > 3 || context->quantTables[slot] == nullptr)
      RaiseError(context, ErrNoQuantTable, slot);
    if (context->transformMethod != 0) RaiseError(context, ErrNotSupported);
    if (stage->divisorTables[slot] == nullptr) {
      stage->divisorTables[slot] = static_cast<DivisorTable*>(
          context->memory->takeSmall(context, ImagePool, sizeof(DivisorTable)));
    }
    FillDivisorTable(*context->quantTables[slot], stage->divisorTables[slot]);
    if (stage->transformBlock != nullptr) {
      if (stage->blockQuantizers[slot] == nullptr) {
        stage->blockQuantizers[slot] = static_cast<BlockQuantizer*>(
            context->memory->takeSmall(context, ImagePool, sizeof(BlockQuantizer)));
      }
      FillBlockQuantizer(*stage->divisorTables[slot], stage->blockQuantizers[slot]);
    }
  }
}

void TransformBlocks(CompressContext* context, ComponentRecord* component,
                     SampleArray sampleRows, CoefBlock* outputBlocks,
                     uint32_t startRow, uint32_t startColumn,
                     uint32_t blockCount) {
  const TransformStage* const stage = context->transformStage;
  if (stage->transformBlock != nullptr) {
    // Two blocks a call by the adjacent-pair kernel (the blocks of a run lie
    // side by side in the rows and in outputBlocks), the odd one alone. Only
    // the first two blocks of a run have a flag.
    const SampleRow* const rows = sampleRows + startRow;
    const BlockQuantizer* const quantizer = stage->blockQuantizers[component->quantSlot];
    const AdjacentPairTransformRoutine adjacentPair = stage->transformAdjacentPair;
    int32_t acZero[2];
    uint32_t k = 0;
    for (; k + 1 < blockCount; k += 2) {
      adjacentPair(rows, startColumn + 8 * k, quantizer, outputBlocks[k], acZero);
      if (k == 0) {
        context->zeroAcFlags[0] = acZero[0];
        context->zeroAcFlags[1] = acZero[1];
      }
    }
    if (k < blockCount) {
      const int32_t last =
          stage->transformBlock(rows, startColumn + 8 * k, quantizer, outputBlocks[k]);
      if (k == 0) context->zeroAcFlags[0] = last;
    }
    return;
  }
  const DivisorTable* const divisors =
      stage->divisorTables[component->quantSlot];
  const FdctRoutine fdct = stage->fdct;
  const QuantizeRoutine quantize = stage->quantize;
  alignas(16) int16_t workspace[64];

  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint32_t column = startColumn + 8 * k;
    for (int r = 0; r < 8; ++r) {
      const uint8_t* const samples = sampleRows[startRow + r] + column;
      for (int x = 0; x < 8; ++x)
        workspace[8 * r + x] = static_cast<int16_t>(samples[x] - 128);
    }
    fdct(workspace);
    quantize(outputBlocks[k], workspace, divisors);
  }
  stage->emptyMmxState();
}

//----------------------------------------------------------------------------
// Wiring

void InitTransformStage(CompressContext* context) {
  TransformStage* const stage = static_cast<TransformStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(TransformStage)));
  context->transformStage = stage;
  stage->beginPass = StartTransformPass;
  if (context->transformMethod != 0) RaiseError(context, ErrNotSupported);
  stage->transformBlocks = TransformBlocks;
  const KernelTable& kernels = context->kernels;
  stage->fdct = kernels.fdct;
  stage->quantize = kernels.quantize;
  stage->emptyMmxState = kernels.emptyMmxState;
  stage->transformBlock = kernels.transformBlock;
  stage->transformAdjacentPair = kernels.transformAdjacentPair;
  stage->transformPlanePair = kernels.transformPlanePair;
  for (DivisorTable*& table : stage->divisorTables) table = nullptr;
  for (BlockQuantizer*& quantizer : stage->blockQuantizers) quantizer = nullptr;
}

}  // namespace mjpeg
