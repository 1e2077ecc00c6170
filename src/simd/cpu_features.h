// Processor feature detection: a thin reader of the identification data and
// a pure decoder of what it read.
#pragma once

#include <cstdint>

namespace mjpeg {

using CpuFeatures = uint32_t;
constexpr CpuFeatures CpuMmx = 0x01;     // MMX
constexpr CpuFeatures CpuMmxExt = 0x02;  // SSE integer shuffle, or AMD's MMX extensions
constexpr CpuFeatures CpuSse2 = 0x08;    // SSE2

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
// Pure: the feature bits that a snapshot describes.
CpuFeatures DecodeCpuFeatures(const CpuidSnapshot& cpu);
// DecodeCpuFeatures(ReadCpuid()), or the test override of this thread.
CpuFeatures DetectCpuFeatures();

// Pure: whether a snapshot describes a processor with AVX2 whose operating
// system saves the 256-bit register state (OSXSAVE and AVX in leaf 1, the
// SSE and AVX state bits in XCR0, AVX2 in leaf 7). Not a CpuFeatures bit: it
// chooses between kernels of equal output inside the CpuSse2 class.
bool DecodeAvx2Usable(const CpuidSnapshot& cpu);
// DecodeAvx2Usable(ReadCpuid()), false while a ScopedAvx2Disabled of this
// thread lives.
bool DetectAvx2Usable();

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

// Test seam, compiled only into the static test library: while it lives,
// DetectAvx2Usable on this thread returns false, so the kernels of the
// CpuSse2 class without AVX2 run and can be compared with the AVX2 ones.
class ScopedAvx2Disabled {
 public:
  ScopedAvx2Disabled();
  ~ScopedAvx2Disabled();
  ScopedAvx2Disabled(const ScopedAvx2Disabled&) = delete;
  ScopedAvx2Disabled& operator=(const ScopedAvx2Disabled&) = delete;

 private:
  bool previous_;
};
#endif

}  // namespace mjpeg
