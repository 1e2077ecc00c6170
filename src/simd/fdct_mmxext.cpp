// FdctMmxExt: the forward DCT with MMX and the one word shuffle (pshufw) that
// both SSE and AMD's MMX extensions offer. The file is compiled for MMX only,
// so that nothing else from SSE can appear: an AMD processor with the MMX
// extensions may lack SSE. The shuffle is therefore written as an
// instruction rather than through the SSE intrinsic.
#include <type_traits>

#include "simd/always_inline.h"
#include "simd/fdct_mmx_body.h"
#include "simd/transform_kernels.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&FdctMmxExt), FdctRoutine>);

namespace {

struct ReverseByShuffle {
  static MJPEG_ALWAYS_INLINE __m64 Apply(__m64 high) {
    __m64 reversed;
    asm("pshufw $0x1b, %1, %0" : "=y"(reversed) : "y"(high));
    return reversed;
  }
};

}  // namespace

void FdctMmxExt(int16_t* workspace) { fdct_mmx::Fdct<ReverseByShuffle>(workspace); }

}  // namespace mjpeg
