// FdctMmx: the forward DCT with MMX, reversing row halves by unpacking.
#include <type_traits>

#include "simd/always_inline.h"
#include "simd/fdct_mmx_body.h"
#include "simd/transform_kernels.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&FdctMmx), FdctRoutine>);

namespace {

struct ReverseByUnpacking {
  static MJPEG_ALWAYS_INLINE __m64 Apply(__m64 high) {
    // Swap the words of each half (x5 x4 x7 x6), then the halves.
    const __m64 swapped = _mm_or_si64(_mm_srli_pi32(high, 16), _mm_slli_pi32(high, 16));
    return _mm_unpacklo_pi32(_mm_unpackhi_pi32(swapped, swapped), swapped);
  }
};

}  // namespace

void FdctMmx(int16_t* workspace) { fdct_mmx::Fdct<ReverseByUnpacking>(workspace); }

}  // namespace mjpeg
