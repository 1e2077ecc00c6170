// PrepareAcBlockAvx2: the steps of simd/prepare_block_avx2.h as a kernel.
#include "simd/entropy_kernels.h"

#if MJPEG_AVX2_KERNELS

#include <cstdint>
#include <type_traits>

#include "simd/prepare_block_avx2.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&PrepareAcBlockAvx2), BlockPrepRoutine>);

uint64_t PrepareAcBlockAvx2(const int16_t* block, uint8_t* smallIndex) {
  return PrepareAcBlockStepsAvx2(block, smallIndex, ColumnLimitsAvx2());
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
