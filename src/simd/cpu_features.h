// Processor feature detection: a thin reader of the identification data and
// a pure decoder of what it read.
#pragma once

#include <cstdint>

namespace mjpeg {

using CpuFeatures = uint32_t;
constexpr CpuFeatures CpuMmx = 0x01;     // MMX
constexpr CpuFeatures CpuMmxExt = 0x02;  // SSE integer shuffle, or AMD's MMX extensions
constexpr CpuFeatures CpuSse2 = 0x08;    // SSE2
// AVX2, with the operating system saving the 256-bit register state: it
// chooses between kernels of equal output inside the CpuSse2 class.
constexpr CpuFeatures CpuAvx2 = 0x10;

// Whether the vector kernels are built at all: a portable-only build
// (MJPEG_PORTABLE_ONLY) has none and runs the portable routines whatever the
// processor.
#ifdef MJPEG_PORTABLE_ONLY
#define MJPEG_VECTOR_KERNELS 0
#else
#define MJPEG_VECTOR_KERNELS 1
#endif

// The identification data that the decoder needs.
struct CpuidSnapshot {
  bool hasCpuid;             // bit 21 of the flags register can be toggled
  uint32_t maxLeaf;          // leaf 0, EAX
  char vendor[12];           // leaf 0, EBX EDX ECX
  uint32_t leaf1Edx;         // leaf 1, EDX
  uint32_t maxExtendedLeaf;  // leaf 0x80000000, EAX
  uint32_t extended1Edx;     // leaf 0x80000001, EDX
  uint32_t leaf1Ecx;         // leaf 1, ECX
  uint32_t leaf7Ebx;         // leaf 7 sub-leaf 0, EBX, when the highest leaf is 7 or above
  uint64_t xcr0;             // extended control register 0, when leaf 1 says OSXSAVE
};

// The only code that runs the identification instruction.
CpuidSnapshot ReadCpuid();
// Pure: the feature bits that a snapshot describes. CpuAvx2 needs OSXSAVE
// and AVX in leaf 1, the SSE and AVX state bits in XCR0 and AVX2 in leaf 7.
CpuFeatures DecodeCpuFeatures(const CpuidSnapshot& cpu);
// DecodeCpuFeatures(ReadCpuid()), read once per process, or the test
// override of this thread.
CpuFeatures DetectCpuFeatures();

#ifdef MJPEG_TEST_HOOKS
// Test seam, compiled only into the static test library: while an override
// lives, DetectCpuFeatures on this thread returns its features.
class ScopedCpuFeaturesOverride {
 public:
  explicit ScopedCpuFeaturesOverride(CpuFeatures features);
  ~ScopedCpuFeaturesOverride();
  ScopedCpuFeaturesOverride(const ScopedCpuFeaturesOverride&) = delete;
  ScopedCpuFeaturesOverride& operator=(const ScopedCpuFeaturesOverride&) = delete;

 private:
  bool previousActive_;
  CpuFeatures previous_;
};
#endif

}  // namespace mjpeg
