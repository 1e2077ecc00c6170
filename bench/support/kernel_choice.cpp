/*
 * Engages the scoped override without AVX2 when MJPEG_BENCH_AVX2 is exactly "off"; otherwise the
 * detected features stay in force.
 */
#include "support/kernel_choice.h"

#include <cstdlib>
#include <cstring>

namespace mjpeg_bench {

KernelChoice::KernelChoice() {
  const char* avx2 = std::getenv("MJPEG_BENCH_AVX2");
  if (avx2 != nullptr && std::strcmp(avx2, "off") == 0)
    withoutAvx2_.emplace(mjpeg::DetectCpuFeatures() & ~mjpeg::CpuAvx2);
}

}  // namespace mjpeg_bench
