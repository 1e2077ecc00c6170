// The kernels the benchmarks measure: with MJPEG_BENCH_AVX2=off in the
// environment the SSE2 class runs its 128-bit kernels on processors with
// AVX2 too, which gives the figures of SSE2 processors without it.
#pragma once

#include <optional>

#include "simd/cpu_features.h"

namespace mjpeg_bench {

// Holds the choice for the calling thread while it lives.
class KernelChoice {
 public:
  KernelChoice();

 private:
  std::optional<mjpeg::ScopedCpuFeaturesOverride> withoutAvx2_;
};

}  // namespace mjpeg_bench
