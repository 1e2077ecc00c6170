// The processor classes whose output the tests tell apart, and the class
// that scripts/test_x86_32.sh expects of the processor it runs a test program
// on (MJPEG_EXPECT_CPU_FEATURES; test programs only, never the library).
#pragma once

#include <cstdlib>
#include <optional>

#include "simd/cpu_features.h"

namespace mjpeg_test {

struct ProcessorClass {
  const char* name;
  mjpeg::CpuFeatures features;
};

inline constexpr ProcessorClass ProcessorClasses[] = {
    {"portable", 0},
    {"mmx", mjpeg::CpuMmx},
    {"mmxext", mjpeg::CpuMmx | mjpeg::CpuMmxExt},
    {"sse2", mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2},
};

// Whether this processor has the instructions of every feature named (real
// detection, whatever override is active). A test that forces a processor
// class must skip the classes for which this is false: the processor (or an
// emulated one) cannot run their kernels.
// A portable-only build runs no kernel at all: only the portable class.
inline bool RunsOnThisProcessor(mjpeg::CpuFeatures features) {
  if (!MJPEG_VECTOR_KERNELS && features != 0) return false;
  return (mjpeg::DecodeCpuFeatures(mjpeg::ReadCpuid()) & features) == features;
}

// The features that detection must give on this processor, when the run
// names them; the tests then rely on real detection instead of the override.
inline std::optional<mjpeg::CpuFeatures> ExpectedCpuFeatures() {
  const char* text = std::getenv("MJPEG_EXPECT_CPU_FEATURES");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return static_cast<mjpeg::CpuFeatures>(std::strtoul(text, nullptr, 0));
}

}  // namespace mjpeg_test
