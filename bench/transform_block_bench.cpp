// Blocks per second of the fused SSE2 block kernel (centring, DCT and
// quantizer in one), next to the same work done step by step with FdctSse2
// and QuantizeSse2, and of the pair kernels that transform two blocks of an
// MCU in one call, on the kernel checks' random sample blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/transform_stage.h"
#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"

namespace mjpeg_test {
namespace {

// The row is 8 * 256 = 2048 pixels wide. The count must stay even, since the adjacent pair
// benchmark steps through it two blocks at a time.
constexpr int BlockSetSize = 256;  // distinct inputs side by side in 8 rows

// Lays the blocks out as a strip of image rows, because the fused and pair kernels take row
// pointers and a column instead of a separate block. The rows point into the object's own pixels,
// so a copy would still refer to the original's memory.
struct SampleImage {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(8) * 8 * BlockSetSize);
  const uint8_t* rows[8];

  SampleImage() {
    // A constant argument gives each benchmark in this file the same pixels.
    KernelRandom random(1);
    const size_t width = size_t(8) * BlockSetSize;
    // Block b fills columns 8 * b to 8 * b + 7. Adding 128 turns centred samples into bytes, -128
    // into 0 and 127 into 255; the code under measurement subtracts it again.
    for (int b = 0; b < BlockSetSize; ++b) {
      const Block block = UniformSampleBlock(random);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
          pixels[r * width + 8 * b + x] = static_cast<uint8_t>(block[8 * r + x] + 128);
    }
    for (int r = 0; r < 8; ++r) rows[r] = pixels.data() + r * width;
  }
};

// An iteration handles one block, so the iteration count divided by the elapsed time is the block
// rate.
void ReportBlocks(benchmark::State& state) {
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BenchmarkTransformBlock(benchmark::State& state) {
  // Checked before the kernel is called, since an unsupported instruction would end the whole run.
  if (!Runs(mjpeg::CpuSse2)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  // The image and the quantizer are prepared outside the timed loop and do not count in the rate.
  const SampleImage image;
  KernelRandom random(2);
  mjpeg::BlockQuantizer quantizer;
  mjpeg::FillBlockQuantizer(RandomDivisorTable(random, 8, 1020), &quantizer);
  Block output;
  uint32_t next = 0;
  // DoNotOptimize and ClobberMemory keep the compiler from dropping the call or its writes to
  // output. The column runs 0, 8, up to 2040 and then starts over.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mjpeg::TransformBlockSse2(image.rows, 8 * next, &quantizer, output.data()));
    benchmark::ClobberMemory();
    next = (next + 1) % BlockSetSize;
  }
  ReportBlocks(state);
}

void BenchmarkSteps(benchmark::State& state) {
  if (!Runs(mjpeg::CpuSse2)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const SampleImage image;
  // The same arguments as in BenchmarkTransformBlock, so both run on equal samples and divisors
  // and their rates can be compared.
  KernelRandom random(2);
  const mjpeg::DivisorTable divisors = RandomDivisorTable(random, 8, 1020);
  alignas(16) int16_t workspace[64];
  Block output;
  uint32_t next = 0;
  for (auto _ : state) {
    // The centring belongs inside the timed loop, because the fused kernel does this work as well.
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x)
        workspace[8 * r + x] = static_cast<int16_t>(image.rows[r][8 * next + x] - 128);
    mjpeg::FdctSse2(workspace);
    mjpeg::QuantizeSse2(output.data(), workspace, &divisors);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
    next = (next + 1) % BlockSetSize;
  }
  ReportBlocks(state);
}

// Two blocks a call: side by side for the adjacent kernels, at the same
// column of two sample images for the plane kernels.
void ReportPairs(benchmark::State& state) {
  // Each iteration transforms two blocks; the factor keeps the figure comparable with the single
  // block benchmarks.
  state.counters["blocks_per_second"] =
      benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BenchmarkAdjacentPair(benchmark::State& state, const AdjacentPairVariant& variant) {
  if (!RunsPair(variant)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const SampleImage image;
  KernelRandom random(2);
  mjpeg::BlockQuantizer quantizer;
  mjpeg::FillBlockQuantizer(RandomDivisorTable(random, 8, 1020), &quantizer);
  // Room for two blocks of 64 coefficients, aligned to the 32 bytes of an AVX2 register.
  alignas(32) int16_t output[128];
  int32_t acZero[2];
  uint32_t next = 0;
  for (auto _ : state) {
    variant.routine(image.rows, 8 * next, &quantizer, output, acZero);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
    // A call consumes blocks next and next + 1, so the step is two: the last pair is 254 and 255,
    // then next returns to 0.
    next = (next + 2) % BlockSetSize;
  }
  ReportPairs(state);
}

void BenchmarkPlanePair(benchmark::State& state, const PlanePairVariant& variant) {
  if (!RunsPair(variant)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const SampleImage image;
  KernelRandom random(2);
  // Two tables drawn one after the other from the same generator, one for each plane of the pair.
  mjpeg::BlockQuantizer quantizers[2];
  mjpeg::FillBlockQuantizer(RandomDivisorTable(random, 8, 1020), &quantizers[0]);
  mjpeg::FillBlockQuantizer(RandomDivisorTable(random, 8, 1020), &quantizers[1]);
  alignas(32) int16_t output[128];
  int32_t acZero[2];
  uint32_t next = 0;
  for (auto _ : state) {
    // Both planes are the same image, so a call reads the same block twice and quantizes it with
    // each of the two tables.
    variant.routine(image.rows, image.rows, 8 * next, &quantizers[0], &quantizers[1], output,
                    acZero);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
    // Only one column is used per call, so the step is one although two blocks come out.
    next = (next + 1) % BlockSetSize;
  }
  ReportPairs(state);
}

// Initialising this constant registers the benchmarks before main runs them; the value itself
// carries no information.
const bool Registered = [] {
  benchmark::RegisterBenchmark("TransformBlockSse2", BenchmarkTransformBlock);
  benchmark::RegisterBenchmark("TransformBlockSse2/steps", BenchmarkSteps);
  for (const AdjacentPairVariant& variant : AdjacentPairKernels)
    benchmark::RegisterBenchmark(variant.name, BenchmarkAdjacentPair, variant);
  for (const PlanePairVariant& variant : PlanePairKernels)
    benchmark::RegisterBenchmark(variant.name, BenchmarkPlanePair, variant);
  return true;
}();

}  // namespace
}  // namespace mjpeg_test
