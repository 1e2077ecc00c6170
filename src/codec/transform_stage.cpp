// The forward DCT and quantization stage: the scaled integer DCT, the scalar
// quantizer, the divisor tables and the per-block transform.
#include "codec/transform_stage.h"

#include "codec/pool_allocator.h"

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
}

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
    const SampleRow* const rows = sampleRows + startRow;
    const BlockQuantizer* const quantizer = stage->blockQuantizers[component->quantSlot];
    for (uint32_t k = 0; k < blockCount; ++k) {
      const int32_t acZero =
          stage->transformBlock(rows, startColumn + 8 * k, quantizer, outputBlocks[k]);
      // Only the first two blocks of a run have a flag.
      if (k < 2) context->zeroAcFlags[k] = acZero;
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
