// AVX2 copies of plane rows: 256-byte chunks of unaligned 32-byte moves with
// a non-temporal prefetch of each 128 bytes of the next chunk, then at most
// one 128-byte half chunk, 32-byte steps and one last 32-byte move that ends
// at the row's end (it may cover bytes already copied). Built only where transform_kernels.h says so (MJPEG_AVX2_KERNELS).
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
  constexpr size_t kChunk = 256;
  constexpr size_t kStep = 32;
  if (bytesPerRow < kStep) {
    CopyPlaneRows(destinationRows, source, sourcePitch, bytesPerRow, rowCount);
    return;
  }
  const size_t chunkBytes = bytesPerRow / kChunk * kChunk;
  const size_t tailBytes = bytesPerRow - chunkBytes;
  for (int k = 0; k < rowCount; ++k) {
    const uint8_t* from = source + k * sourcePitch;
    uint8_t* to = destinationRows[k];
    const uint8_t* const rowEnd = from + bytesPerRow;
    for (const uint8_t* const chunksEnd = from + chunkBytes; from != chunksEnd;
         from += kChunk, to += kChunk) {
      _mm_prefetch(reinterpret_cast<const char*>(from + kChunk), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(from + kChunk + 128), _MM_HINT_NTA);
      for (size_t i = 0; i < kChunk; i += kStep) Move32(to + i, from + i);
    }
    if (tailBytes >= kChunk / 2) {
      for (size_t i = 0; i < kChunk / 2; i += kStep) Move32(to + i, from + i);
      from += kChunk / 2;
      to += kChunk / 2;
    }
    for (; rowEnd - from >= static_cast<ptrdiff_t>(kStep); from += kStep, to += kStep)
      Move32(to, from);
    if (from != rowEnd) {
      const ptrdiff_t back = static_cast<ptrdiff_t>(kStep) - (rowEnd - from);
      Move32(to - back, from - back);
    }
  }
}

void CopyPlanesAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                    SampleArray* planes, int lumaRows, int chromaRows, int width) {
  CopyStripePlanes(CopyPlaneRowsAvx2, luma, cb, cr, planes, lumaRows, chromaRows, width);
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
