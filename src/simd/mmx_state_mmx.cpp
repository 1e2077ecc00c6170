// EmptyMmxState: hands the floating-point registers back to x87 code after
// the MMX kernels.
#include <mmintrin.h>

#include <type_traits>

#include "simd/mmx_state.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&EmptyMmxState), MmxStateRoutine>);

void EmptyMmxState() { _mm_empty(); }

}  // namespace mjpeg
