// The variant tables of the pixel-row path's kernels, shared by their checks
// and benchmarks: adding a kernel here adds both.
#pragma once

#include <array>

#include "simd/cpu_features.h"
#include "simd/processor_classes.h"
#include "simd/scanline_kernels.h"

namespace mjpeg_test {

// Both routines share a signature but not the unit of their last argument: steps of pairsPerStep
// pairs for `routine`, single pairs for `portable`.
struct UnpackVariant {
  const char* name;
  mjpeg::UnpackPairsRoutine routine;
  mjpeg::UnpackPairsRoutine portable;  // same byte order, one pair per step
  uint32_t pairsPerStep;
  mjpeg::CpuFeatures required;
  // When set, the caller must run EmptyMmxState after the routine and before any floating-point
  // work.
  bool usesMmx;
};

// The size must match the number of rows below. One row too many does not compile, and one too few
// leaves an entry with null routines. With the macro at 0 the array is empty and loops over it do
// nothing.
inline constexpr std::array<UnpackVariant, 4 * MJPEG_VECTOR_KERNELS> UnpackKernels = {{
#if MJPEG_VECTOR_KERNELS
    {"UnpackYuyvMmx", mjpeg::UnpackYuyvMmx, mjpeg::UnpackYuyv, mjpeg::UnpackPairsPerStepMmx,
     mjpeg::CpuMmx, true},
    {"UnpackUyvyMmx", mjpeg::UnpackUyvyMmx, mjpeg::UnpackUyvy, mjpeg::UnpackPairsPerStepMmx,
     mjpeg::CpuMmx, true},
    {"UnpackYuyvSse2", mjpeg::UnpackYuyvSse2, mjpeg::UnpackYuyv, mjpeg::UnpackPairsPerStepSse2,
     mjpeg::CpuSse2, false},
    {"UnpackUyvySse2", mjpeg::UnpackUyvySse2, mjpeg::UnpackUyvy, mjpeg::UnpackPairsPerStepSse2,
     mjpeg::CpuSse2, false},
#endif
}};

// No portable twin is listed, because the portable halving alternates its bias and gives other
// results than these kernels.
struct HalveH2V1Variant {
  const char* name;
  mjpeg::HalveRowH2V1Routine routine;
  mjpeg::CpuFeatures required;
  bool usesMmx;
};

struct HalveH2V2Variant {
  const char* name;
  mjpeg::HalveRowH2V2Routine routine;
  mjpeg::CpuFeatures required;
  bool usesMmx;
};

inline constexpr std::array<HalveH2V1Variant, 2 * MJPEG_VECTOR_KERNELS> HalveH2V1Kernels = {{
#if MJPEG_VECTOR_KERNELS
    {"HalveRowH2V1MmxExt", mjpeg::HalveRowH2V1MmxExt, mjpeg::CpuMmx | mjpeg::CpuMmxExt, true},
    {"HalveRowH2V1Sse2", mjpeg::HalveRowH2V1Sse2, mjpeg::CpuSse2, false},
#endif
}};

inline constexpr std::array<HalveH2V2Variant, 2 * MJPEG_VECTOR_KERNELS> HalveH2V2Kernels = {{
#if MJPEG_VECTOR_KERNELS
    {"HalveRowH2V2MmxExt", mjpeg::HalveRowH2V2MmxExt, mjpeg::CpuMmx | mjpeg::CpuMmxExt, true},
    {"HalveRowH2V2Sse2", mjpeg::HalveRowH2V2Sse2, mjpeg::CpuSse2, false},
#endif
}};

}  // namespace mjpeg_test
