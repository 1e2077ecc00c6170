// After an MMX kernel and EmptyMmxState, x87 floating point computes
// correctly again (long double uses the x87 unit on every x86 target).
#include <gtest/gtest.h>

#include "kernels/kernel_harness.h"
#include "kernels/kernel_variants.h"

namespace mjpeg_test {
namespace {

// Through the x87 stack: with the MMX state still in use, every register
// counts as full and the first load gives the invalid-operation NaN.
__attribute__((noinline)) long double SquarePlusOne(volatile long double value) {
  return value * value + 1.0L;
}

TEST(EmptyMmxState, LetsFloatingPointRunAfterEveryMmxKernel) {
  TestRandom random(TestSeed());
  const Block samples = UniformSampleBlock(random);
  const mjpeg::DivisorTable divisors = UniformDivisorTable(16);
  int kernelsRun = 0;
  for (const FdctVariant& kernel : FdctKernels) {
    if (!kernel.usesMmx || !Runs(kernel.required)) continue;
    SCOPED_TRACE(kernel.name);
    Block workspace = samples;
    kernel.routine(workspace.data());
    mjpeg::EmptyMmxState();
    EXPECT_EQ(7.25L, SquarePlusOne(2.5L));
    ++kernelsRun;
  }
  for (const QuantizeVariant& kernel : QuantizeKernels) {
    if (!kernel.usesMmx || !Runs(kernel.required)) continue;
    SCOPED_TRACE(kernel.name);
    Block output;
    kernel.routine(output.data(), samples.data(), &divisors);
    mjpeg::EmptyMmxState();
    EXPECT_EQ(7.25L, SquarePlusOne(2.5L));
    ++kernelsRun;
  }
  if (kernelsRun == 0) GTEST_SKIP() << "no MMX kernel runs on this processor";
}

}  // namespace
}  // namespace mjpeg_test
