// FdctSse2: the forward DCT with SSE2, all eight columns at once; the
// workspace must be 16-byte aligned.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/transform_kernels.h"
#include "simd/transform_sse2_ops.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&FdctSse2), FdctRoutine>);

void FdctSse2(int16_t* workspace) {
  using namespace transform_sse2;
  __m128i* rows = reinterpret_cast<__m128i*>(workspace);
  __m128i row[8];
  for (int r = 0; r < 8; ++r) row[r] = _mm_load_si128(rows + r);
  FdctColumnPass<ColumnOps>(row);
  for (int r = 0; r < 8; ++r) _mm_store_si128(rows + r, FdctRow(row[r]));
}

}  // namespace mjpeg
