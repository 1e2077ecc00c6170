// The variant tables of the transform kernels, shared by the kernel checks
// and the benchmarks: adding a kernel here adds both its check and its
// benchmark.
#pragma once

#include <array>

#include "simd/cpu_features.h"
#include "simd/processor_classes.h"
#include "simd/mmx_state.h"
#include "simd/transform_kernels.h"

namespace mjpeg_test {

struct FdctVariant {
  const char* name;
  mjpeg::FdctRoutine routine;
  mjpeg::CpuFeatures required;  // the processor features the routine needs
  bool usesMmx;                 // leaves the MMX state in use
};

struct QuantizeVariant {
  const char* name;
  mjpeg::QuantizeRoutine routine;
  mjpeg::CpuFeatures required;
  bool usesMmx;
};

inline constexpr FdctVariant FdctPortable = {"FdctScalar", mjpeg::FdctScalar, 0, false};
inline constexpr std::array<FdctVariant, 3 * MJPEG_VECTOR_KERNELS> FdctKernels = {{
#if MJPEG_VECTOR_KERNELS
    {"FdctMmx", mjpeg::FdctMmx, mjpeg::CpuMmx, true},
    {"FdctMmxExt", mjpeg::FdctMmxExt, mjpeg::CpuMmx | mjpeg::CpuMmxExt, true},
    {"FdctSse2", mjpeg::FdctSse2, mjpeg::CpuSse2, false},
#endif
}};

inline constexpr QuantizeVariant QuantizePortable = {"QuantizeScalar", mjpeg::QuantizeScalar, 0,
                                                     false};
inline constexpr std::array<QuantizeVariant, 2 * MJPEG_VECTOR_KERNELS> QuantizeKernels = {{
#if MJPEG_VECTOR_KERNELS
    {"QuantizeMmx", mjpeg::QuantizeMmx, mjpeg::CpuMmx, true},
    {"QuantizeSse2", mjpeg::QuantizeSse2, mjpeg::CpuSse2, false},
#endif
}};

// The fused block transform of one block: the portable twin, the reference
// of the kernels' checks, and the kernels.
struct BlockTransformVariant {
  const char* name;
  mjpeg::BlockTransformRoutine routine;
  mjpeg::CpuFeatures required;
};

inline constexpr BlockTransformVariant BlockTransformPortable = {"TransformBlock",
                                                                 mjpeg::TransformBlock, 0};
inline constexpr std::array<BlockTransformVariant, MJPEG_VECTOR_KERNELS> BlockTransformKernels = {{
#if MJPEG_VECTOR_KERNELS
    {"TransformBlockSse2", mjpeg::TransformBlockSse2, mjpeg::CpuSse2},
#endif
}};

// The pair kernels of the fused block transform and their portable twins.
// The kernels that need AVX2 run only where the processor has CpuAvx2; they
// exist only where the library builds them.
struct AdjacentPairVariant {
  const char* name;
  mjpeg::AdjacentPairTransformRoutine routine;
  bool needsAvx2;
};

struct PlanePairVariant {
  const char* name;
  mjpeg::PlanePairTransformRoutine routine;
  bool needsAvx2;
};

inline constexpr AdjacentPairVariant AdjacentPairPortable = {
    "TransformAdjacentPair", mjpeg::TransformAdjacentPair, false};
inline constexpr PlanePairVariant PlanePairPortable = {"TransformPlanePair",
                                                       mjpeg::TransformPlanePair, false};

inline constexpr std::array<AdjacentPairVariant, MJPEG_VECTOR_KERNELS * (1 + MJPEG_AVX2_KERNELS)> AdjacentPairKernels = {{
#if MJPEG_VECTOR_KERNELS
    {"TransformAdjacentPairSse2", mjpeg::TransformAdjacentPairSse2, false},
#if MJPEG_AVX2_KERNELS
    {"TransformAdjacentPairAvx2", mjpeg::TransformAdjacentPairAvx2, true},
#endif
#endif
}};

inline constexpr std::array<PlanePairVariant, MJPEG_VECTOR_KERNELS * (1 + MJPEG_AVX2_KERNELS)> PlanePairKernels = {{
#if MJPEG_VECTOR_KERNELS
    {"TransformPlanePairSse2", mjpeg::TransformPlanePairSse2, false},
#if MJPEG_AVX2_KERNELS
    {"TransformPlanePairAvx2", mjpeg::TransformPlanePairAvx2, true},
#endif
#endif
}};

// Whether this processor and its system run the AVX2 kernels (real
// detection, whatever override is active).
inline bool RunsAvx2() { return RunsOnThisProcessor(mjpeg::CpuAvx2); }

// Whether a pair kernel runs here: all of them need SSE2.
template <typename Variant>
bool RunsPair(const Variant& variant) {
  return RunsOnThisProcessor(mjpeg::CpuSse2) && (!variant.needsAvx2 || RunsAvx2());
}

// Empties the MMX state after a routine that leaves it in use, as the
// library's own callers do, so that floating-point code later in the test
// program computes correctly.
inline void EmptyMmxStateAfter(mjpeg::FdctRoutine routine) {
#if MJPEG_VECTOR_KERNELS
  if (routine == mjpeg::FdctMmx || routine == mjpeg::FdctMmxExt) mjpeg::EmptyMmxState();
#else
  static_cast<void>(routine);
#endif
}
inline void EmptyMmxStateAfter(mjpeg::QuantizeRoutine routine) {
#if MJPEG_VECTOR_KERNELS
  if (routine == mjpeg::QuantizeMmx) mjpeg::EmptyMmxState();
#else
  static_cast<void>(routine);
#endif
}

// Whether this processor has what a variant needs (real detection).
inline constexpr auto& Runs = RunsOnThisProcessor;

}  // namespace mjpeg_test
