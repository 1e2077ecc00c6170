// SSE2 copies of plane rows: 128-byte chunks of unaligned 16-byte moves with
// a non-temporal prefetch of the next chunk.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>
#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

// Copies plane rows with SSE2 moves and plugs that row copier into the shared CopyStripePlanes,
// which sets the widths and pitches of the three planes. Each row goes through whole chunks first,
// then a memcpy for what is left.
static_assert(std::is_same_v<decltype(&CopyPlaneRowsSse2), PlaneRowCopier>);
static_assert(std::is_same_v<decltype(&CopyPlanesSse2), PlanarStripeCopier>);

void CopyPlaneRowsSse2(SampleArray destinationRows, const uint8_t* source,
                       ptrdiff_t sourcePitch, size_t bytesPerRow,
                       int rowCount) {
  constexpr size_t kChunk = 128;
  for (int k = 0; k < rowCount; ++k) {
    const uint8_t* from = source + k * sourcePitch;
    uint8_t* to = destinationRows[k];
    size_t done = 0;
    // Only whole chunks enter the loop, so no move passes the row's end: 300 bytes take two
    // chunks, leaving done at 256.
    for (; done + kChunk <= bytesPerRow; done += kChunk) {
      // Near the row's end this address may lie past the source; a prefetch is only a hint and
      // does not fault.
      _mm_prefetch(reinterpret_cast<const char*>(from + done + kChunk), _MM_HINT_NTA);
      const __m128i* in = reinterpret_cast<const __m128i*>(from + done);
      __m128i* out = reinterpret_cast<__m128i*>(to + done);
      for (size_t i = 0; i < kChunk / 16; ++i) {
        _mm_storeu_si128(out + i, _mm_loadu_si128(in + i));
      }
    }
    // Copies the remaining 0 to 127 bytes, 44 of 300; a row shorter than one chunk is copied
    // entirely here.
    std::memcpy(to + done, from + done, bytesPerRow - done);
  }
}

void CopyPlanesSse2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                    SampleArray* planes, int lumaRows, int chromaRows,
                    int width) {
  CopyStripePlanes(CopyPlaneRowsSse2, luma, cb, cr, planes, lumaRows,
                   chromaRows, width);
}

}  // namespace mjpeg
