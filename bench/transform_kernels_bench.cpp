// Blocks per second of every forward DCT and quantizer, portable and kernels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"

namespace mjpeg_test {
namespace {

// Also the length of a run of blocks between two resets of the MMX state.
constexpr int BlockSetSize = 256;  // distinct inputs, cycled through

// The constant argument makes each call return the same blocks, so the variants are measured on
// equal input.
std::vector<Block> SampleBlocks() {
  KernelRandom random(1);
  std::vector<Block> blocks;
  for (int i = 0; i < BlockSetSize; ++i) blocks.push_back(UniformSampleBlock(random));
  return blocks;
}

// Coefficients as the forward DCT leaves them for the quantizers.
std::vector<Block> CoefficientBlocks() {
  // The portable transform prepares the input for all the quantizers, so their coefficients do not
  // depend on the kernels the processor supports.
  std::vector<Block> blocks = SampleBlocks();
  for (Block& block : blocks) {
    alignas(16) int16_t workspace[64];
    std::memcpy(workspace, block.data(), sizeof workspace);
    mjpeg::FdctScalar(workspace);
    std::memcpy(block.data(), workspace, sizeof workspace);
  }
  return blocks;
}

void ReportBlocks(benchmark::State& state) {
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// As the transform stage runs it: copy the block into the aligned workspace,
// transform in place; the MMX state is emptied after each run of blocks.
void BenchmarkFdct(benchmark::State& state, FdctVariant variant) {
  if (!Runs(variant.required)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const std::vector<Block> blocks = SampleBlocks();
  alignas(16) int16_t workspace[64];
  size_t next = 0;
  for (auto _ : state) {
    // The transform overwrites its input, so without a fresh copy the next round would transform
    // its own output. The copy is inside the timed loop and costs each variant the same.
    std::memcpy(workspace, blocks[next].data(), sizeof workspace);
    variant.routine(workspace);
    benchmark::DoNotOptimize(workspace);
    benchmark::ClobberMemory();
    next = (next + 1) % blocks.size();
    // MMX registers share the x87 register file, so floating-point code needs the state emptied
    // first. Doing it once per 256 blocks spreads its cost.
    if (next == 0 && variant.usesMmx) mjpeg::EmptyMmxState();
  }
  // The loop can stop in the middle of a run: after 300 iterations the last 44 blocks have had no
  // reset, and ReportBlocks computes with doubles.
  if (variant.usesMmx) mjpeg::EmptyMmxState();
  ReportBlocks(state);
}

// The quantizer writes to a separate output, so the coefficients stay intact and can be read
// straight from the vector without a copy.
void BenchmarkQuantize(benchmark::State& state, QuantizeVariant variant) {
  if (!Runs(variant.required)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const std::vector<Block> blocks = CoefficientBlocks();
  KernelRandom random(2);
  const mjpeg::DivisorTable divisors = RandomDivisorTable(random, 8, 1020);
  Block output;
  size_t next = 0;
  for (auto _ : state) {
    variant.routine(output.data(), blocks[next].data(), &divisors);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
    next = (next + 1) % blocks.size();
    if (next == 0 && variant.usesMmx) mjpeg::EmptyMmxState();
  }
  if (variant.usesMmx) mjpeg::EmptyMmxState();
  ReportBlocks(state);
}

// The portable routines are registered ahead of their kernels, so each group of results starts
// with its baseline.
const bool Registered = [] {
  benchmark::RegisterBenchmark(FdctPortable.name, BenchmarkFdct, FdctPortable);
  for (const FdctVariant& variant : FdctKernels)
    benchmark::RegisterBenchmark(variant.name, BenchmarkFdct, variant);
  benchmark::RegisterBenchmark(QuantizePortable.name, BenchmarkQuantize, QuantizePortable);
  for (const QuantizeVariant& variant : QuantizeKernels)
    benchmark::RegisterBenchmark(variant.name, BenchmarkQuantize, variant);
  return true;
}();

}  // namespace
}  // namespace mjpeg_test
