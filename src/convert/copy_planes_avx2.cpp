// AVX2 copies of plane rows: 128-byte chunks of unaligned 32-byte moves with
// a non-temporal prefetch of the next chunk, then 32-byte steps and one last
// 32-byte move that ends at the row's end (it may cover bytes already
// copied). Built only where transform_kernels.h says so (MJPEG_AVX2_KERNELS).
#include "codec/stripe_kernels.h"

#if MJPEG_AVX2_KERNELS

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&CopyPlaneRowsAvx2), PlaneRowCopier>);
static_assert(std::is_same_v<decltype(&CopyPlanesAvx2), PlanarStripeCopier>);

namespace {

inline void Move32(uint8_t* to, const uint8_t* from) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

}  // namespace

void CopyPlaneRowsAvx2(SampleArray destinationRows, const uint8_t* source,
                       ptrdiff_t sourcePitch, size_t bytesPerRow, int rowCount) {
  constexpr size_t kChunk = 128;
  constexpr size_t kStep = 32;
  if (bytesPerRow < kStep) {
    CopyPlaneRows(destinationRows, source, sourcePitch, bytesPerRow, rowCount);
    return;
  }
  for (int k = 0; k < rowCount; ++k) {
    const uint8_t* from = source + k * sourcePitch;
    uint8_t* to = destinationRows[k];
    size_t done = 0;
    for (; done + kChunk <= bytesPerRow; done += kChunk) {
      _mm_prefetch(reinterpret_cast<const char*>(from + done + kChunk), _MM_HINT_NTA);
      Move32(to + done, from + done);
      Move32(to + done + kStep, from + done + kStep);
      Move32(to + done + 2 * kStep, from + done + 2 * kStep);
      Move32(to + done + 3 * kStep, from + done + 3 * kStep);
    }
    for (; done + kStep <= bytesPerRow; done += kStep) Move32(to + done, from + done);
    if (done < bytesPerRow) Move32(to + bytesPerRow - kStep, from + bytesPerRow - kStep);
  }
}

void CopyPlanesAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                    SampleArray* planes, int lumaRows, int chromaRows, int width) {
  CopyStripePlanes(CopyPlaneRowsAvx2, luma, cb, cr, planes, lumaRows, chromaRows, width);
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
