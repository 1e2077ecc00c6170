// Processor feature detection: the decoder on recorded identification data,
// the reader on this machine, and the per-thread override.
#include "simd/cpu_features.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace mjpeg;

// Masks for the EDX word of leaf 1; kAmdMmxExt below belongs to the EDX of extended leaf
// 0x80000001 instead, and the cases expect it to count only with the exact AMD vendor string.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
constexpr uint32_t kAmdMmxExt = 1u << 22;

// Fields not given here stay zero, among them leaf1Ecx, xcr0 and leaf7Ebx, so a plain snapshot
// never meets the conditions for CpuAvx2.
CpuidSnapshot Snapshot(bool hasCpuid, uint32_t maxLeaf, const char* vendor,
                       uint32_t leaf1Edx, uint32_t maxExtendedLeaf,
                       uint32_t extended1Edx) {
  CpuidSnapshot cpu{};
  cpu.hasCpuid = hasCpuid;
  cpu.maxLeaf = maxLeaf;
  // Copies exactly 12 bytes without a terminator, so a vendor argument must have at least 12
  // characters.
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
  // Cases that expect less than their bits suggest show which gate wins: with hasCpuid false or a
  // highest leaf of 0, the MMX, SSE and SSE2 bits count for nothing. SSE alone brings CpuMmxExt,
  // as the AMD bit does, and 0x0B is CpuMmx, CpuMmxExt and CpuSse2 together.
  const Case kCases[] = {
      {"no identification instruction",
       Snapshot(false, 5, "GenuineIntel", kMmx | kSse | kSse2, 0x80000008, 0), 0},
      {"highest leaf 0", Snapshot(true, 0, "GenuineIntel", kMmx | kSse | kSse2, 0, 0), 0},
      {"MMX only", Snapshot(true, 1, "GenuineIntel", kMmx, 0, 0), CpuMmx},
      {"MMX, SSE and SSE2",
       Snapshot(true, 2, "GenuineIntel", kMmx | kSse | kSse2, 0x80000004, 0), 0x0B},
      {"MMX and SSE without SSE2",
       Snapshot(true, 2, "GenuineIntel", kMmx | kSse, 0x80000004, 0), CpuMmx | CpuMmxExt},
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

// The first two are bits of leaf 1 ECX, kAvx2 is a bit of leaf 7 EBX; the state masks below are
// bits of XCR0.
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;
constexpr uint64_t kX87State = 1u << 0, kSseState = 1u << 1, kAvxState = 1u << 2;

// An SSE2 processor (MMX, SSE, SSE2 in leaf 1 EDX) with the given leaf 1
// ECX, XCR0 and leaf 7 EBX.
CpuidSnapshot AvxSnapshot(uint32_t maxLeaf, uint32_t leaf1Ecx, uint64_t xcr0,
                          uint32_t leaf7Ebx) {
  CpuidSnapshot cpu = Snapshot(true, maxLeaf, "GenuineIntel", kMmx | kSse | kSse2, 0x80000008, 0);
  cpu.leaf1Ecx = leaf1Ecx;
  cpu.xcr0 = xcr0;
  cpu.leaf7Ebx = leaf7Ebx;
  return cpu;
}

// CpuAvx2 joins the class of the leaf 1 EDX bits only when the processor has
// AVX2 and the system saves the 256-bit state.
TEST(CpuFeaturesTest, DecodesWhetherAvx2IsUsable) {
  constexpr uint64_t kSaved = kX87State | kSseState | kAvxState;
  struct Case {
    const char* name;
    CpuidSnapshot cpu;
    bool expected;
  };
  // Meets every AVX2 condition except hasCpuid, which AvxSnapshot always sets, so it is cleared
  // here by hand.
  CpuidSnapshot withoutInstruction = AvxSnapshot(7, kOsxsave | kAvx, kSaved, kAvx2);
  withoutInstruction.hasCpuid = false;
  // Each failing case takes one condition away from the first case. The second has XCR0 = 7 | 0xE0
  // = 0xE7, so the decoder has to test the SSE and AVX bits by mask and not compare the whole
  // value.
  const Case kCases[] = {
      {"AVX2, AVX, OSXSAVE, SSE and AVX state saved",
       AvxSnapshot(7, kOsxsave | kAvx, kSaved, kAvx2), true},
      {"also the AVX-512 state saved and other bits set",
       AvxSnapshot(0x16, ~0u, kSaved | 0xE0, ~0u), true},
      {"no identification instruction", withoutInstruction, false},
      {"highest leaf 6", AvxSnapshot(6, kOsxsave | kAvx, kSaved, kAvx2), false},
      {"no AVX2 in leaf 7", AvxSnapshot(7, kOsxsave | kAvx, kSaved, ~kAvx2), false},
      {"no AVX in leaf 1", AvxSnapshot(7, kOsxsave, kSaved, kAvx2), false},
      {"no OSXSAVE in leaf 1", AvxSnapshot(7, kAvx, kSaved, kAvx2), false},
      {"the system saves no AVX state", AvxSnapshot(7, kOsxsave | kAvx, kX87State | kSseState, kAvx2),
       false},
      {"the system saves no SSE state", AvxSnapshot(7, kOsxsave | kAvx, kX87State | kAvxState, kAvx2),
       false},
      {"XCR0 not read", AvxSnapshot(7, kOsxsave | kAvx, 0, kAvx2), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole class also shows that a failed AVX2 condition leaves the SSE2 class at
    // 0x0B; only a missing identification instruction brings it to 0.
    const CpuFeatures sse2Class = c.cpu.hasCpuid ? 0x0Bu : 0u;
    EXPECT_EQ(DecodeCpuFeatures(c.cpu), c.expected ? sse2Class | CpuAvx2 : sse2Class);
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
  EXPECT_EQ(DecodeCpuFeatures(cpu) & ~CpuAvx2, CpuMmx | CpuMmxExt | CpuSse2);
#endif
  // Holds only while no override is in force on this thread.
  EXPECT_EQ(DetectCpuFeatures(), DecodeCpuFeatures(cpu));
  // XCR0 is read only where the system says it may be, leaf 7 only where it
  // exists.
  if (cpu.leaf1Ecx & kOsxsave) {
    // The x87 bit of XCR0 is always set, so finding it proves that the register was really read.
    EXPECT_EQ(cpu.xcr0 & kX87State, kX87State);
  } else {
    EXPECT_EQ(cpu.xcr0, 0u);
  }
  if (cpu.maxLeaf < 7) {
    // Intel processors answer a leaf above the highest basic one with data of another leaf, so an
    // unguarded read could show a false AVX2 bit.
    EXPECT_EQ(cpu.leaf7Ebx, 0u);
  }
}

TEST(CpuFeaturesTest, OverrideHoldsForItsScopeOnItsThreadOnly) {
  // Taken before the first override, as the value that the other thread and the end of the test
  // must see.
  const CpuFeatures real = DetectCpuFeatures();
  {
    ScopedCpuFeaturesOverride portable(0);
    EXPECT_EQ(DetectCpuFeatures(), 0u);
    {
      ScopedCpuFeaturesOverride mmx(CpuMmx | CpuMmxExt);
      EXPECT_EQ(DetectCpuFeatures(), CpuMmx | CpuMmxExt);
      // A value no detection is expected to give, so the comparison fails if the thread never
      // stores its result.
      CpuFeatures otherThread = 0xFFFFFFFF;
      // The join makes the write visible before the comparison, and destroying a thread still
      // joinable would end the program.
      std::thread([&] { otherThread = DetectCpuFeatures(); }).join();
      EXPECT_EQ(otherThread, real);
    }
    // The end of the inner scope brings back the outer override's 0, not the real features.
    EXPECT_EQ(DetectCpuFeatures(), 0u);
  }
  EXPECT_EQ(DetectCpuFeatures(), real);
}

}  // namespace
