// Processor feature detection: the decoder on recorded identification data,
// the reader on this machine, and the per-thread override.
#include "simd/cpu_features.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace mjpeg;

constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
constexpr uint32_t kAmdMmxExt = 1u << 22;

CpuidSnapshot Snapshot(bool hasCpuid, uint32_t maxLeaf, const char* vendor,
                       uint32_t leaf1Edx, uint32_t maxExtendedLeaf,
                       uint32_t extended1Edx) {
  CpuidSnapshot cpu{};
  cpu.hasCpuid = hasCpuid;
  cpu.maxLeaf = maxLeaf;
  std::memcpy(cpu.vendor, vendor, 12);
  cpu.leaf1Edx = leaf1Edx;
  cpu.maxExtendedLeaf = maxExtendedLeaf;
  cpu.extended1Edx = extended1Edx;
  return cpu;
}

TEST(CpuFeaturesTest, DecodesIdentificationData) {
  struct Case {
    const char* name;
    CpuidSnapshot cpu;
    CpuFeatures expected;
  };
  const Case kCases[] = {
      {"no identification instruction",
       Snapshot(false, 5, "GenuineIntel", kMmx | kSse | kSse2, 0x80000008, 0), 0},
      {"highest leaf 0", Snapshot(true, 0, "GenuineIntel", kMmx | kSse | kSse2, 0, 0), 0},
      {"MMX only", Snapshot(true, 1, "GenuineIntel", kMmx, 0, 0), CpuMmx},
      {"MMX, SSE and SSE2",
       Snapshot(true, 2, "GenuineIntel", kMmx | kSse | kSse2, 0x80000004, 0), 0x0B},
      {"other EDX bits ignored",
       Snapshot(true, 1, "GenuineIntel", ~(kMmx | kSse | kSse2), 0x80000001, ~kAmdMmxExt),
       0},
      {"AMD with MMX extensions and no SSE",
       Snapshot(true, 1, "AuthenticAMD", kMmx, 0x80000001, kAmdMmxExt),
       CpuMmx | CpuMmxExt},
      {"another vendor with the same extended bit",
       Snapshot(true, 1, "CyrixInstead", kMmx, 0x80000001, kAmdMmxExt), CpuMmx},
      {"vendor differing in one byte",
       Snapshot(true, 1, "AuthenticAMd", kMmx, 0x80000001, kAmdMmxExt), CpuMmx},
      {"AMD whose highest extended leaf is exactly 0x80000000",
       Snapshot(true, 1, "AuthenticAMD", kMmx, 0x80000000, kAmdMmxExt), CpuMmx},
      {"AMD without extended leaves",
       Snapshot(true, 1, "AuthenticAMD", kMmx, 0x1, kAmdMmxExt), CpuMmx},
      {"AMD with SSE2 and the extension",
       Snapshot(true, 1, "AuthenticAMD", kMmx | kSse | kSse2, 0x8000001F, kAmdMmxExt),
       0x0B},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeCpuFeatures(c.cpu), c.expected);
  }
}

TEST(CpuFeaturesTest, ReadsThisProcessor) {
  const CpuidSnapshot cpu = ReadCpuid();
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_TRUE(cpu.hasCpuid);
  EXPECT_GT(cpu.maxLeaf, 0u);
#endif
#if defined(__x86_64__)
  // Every 64-bit x86 processor has MMX, SSE and SSE2.
  EXPECT_EQ(DecodeCpuFeatures(cpu), CpuMmx | CpuMmxExt | CpuSse2);
#endif
  EXPECT_EQ(DetectCpuFeatures(), DecodeCpuFeatures(cpu));
}

TEST(CpuFeaturesTest, OverrideHoldsForItsScopeOnItsThreadOnly) {
  const CpuFeatures real = DetectCpuFeatures();
  {
    ScopedCpuFeaturesOverride portable(0);
    EXPECT_EQ(DetectCpuFeatures(), 0u);
    {
      ScopedCpuFeaturesOverride mmx(CpuMmx | CpuMmxExt);
      EXPECT_EQ(DetectCpuFeatures(), CpuMmx | CpuMmxExt);
      CpuFeatures otherThread = 0xFFFFFFFF;
      std::thread([&] { otherThread = DetectCpuFeatures(); }).join();
      EXPECT_EQ(otherThread, real);
    }
    EXPECT_EQ(DetectCpuFeatures(), 0u);
  }
  EXPECT_EQ(DetectCpuFeatures(), real);
}

}  // namespace
