// Real detection on the processor that runs this program: its identification
// data and features are printed (scripts/test_x86_32.sh reads them for every
// emulated model), and must equal MJPEG_EXPECT_CPU_FEATURES when it is set.
#include <gtest/gtest.h>

#include <cstdio>

#include "simd/cpu_features.h"
#include "simd/processor_classes.h"

namespace mjpeg_test {
namespace {

TEST(ThisProcessor, DetectionGivesItsClass) {
  const mjpeg::CpuidSnapshot cpu = mjpeg::ReadCpuid();
  const mjpeg::CpuFeatures features = mjpeg::DetectCpuFeatures();
  std::printf(
      "processor: cpuid %d, vendor \"%.12s\", highest leaf %u, leaf 1 edx 0x%08x, highest "
      "extended leaf 0x%08x, extended leaf 1 edx 0x%08x: features 0x%02x\n",
      cpu.hasCpuid ? 1 : 0, cpu.hasCpuid ? cpu.vendor : "", cpu.maxLeaf, cpu.leaf1Edx,
      cpu.maxExtendedLeaf, cpu.extended1Edx, features);
  std::fflush(stdout);
  EXPECT_EQ(mjpeg::DecodeCpuFeatures(cpu), features);
  if (const auto expected = ExpectedCpuFeatures()) {
    EXPECT_EQ(*expected, features) << "MJPEG_EXPECT_CPU_FEATURES names another class";
  }
}

}  // namespace
}  // namespace mjpeg_test
