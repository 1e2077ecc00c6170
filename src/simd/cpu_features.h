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
};

// The only code that runs the identification instruction.
CpuidSnapshot ReadCpuid();
// Pure: the feature bits that a snapshot describes.
CpuFeatures DecodeCpuFeatures(const CpuidSnapshot& cpu);
// DecodeCpuFeatures(ReadCpuid()), or the test override of this thread.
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
