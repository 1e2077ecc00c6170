// MMX kernels that split packed 4:2:2 pixels, 8 pixels (16 bytes) per step.
// They leave the MMX state in use; the caller empties it.
#include <mmintrin.h>

#include <type_traits>

#include "simd/mmx_access.h"
#include "simd/scanline_kernels.h"

namespace mjpeg {

namespace {

// lumaInLowBytes: Y0 U Y1 V order; otherwise U Y0 V Y1.
template <bool lumaInLowBytes>
void UnpackPairs(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                 uint32_t stepCount) {
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  for (uint32_t step = 0; step < stepCount; ++step) {
    const __m64 first = LoadMmx(pixels);
    const __m64 second = LoadMmx(pixels + 8);
    const __m64 firstLow = _mm_and_si64(first, lowBytes);
    const __m64 secondLow = _mm_and_si64(second, lowBytes);
    const __m64 firstHigh = _mm_srli_pi16(first, 8);
    const __m64 secondHigh = _mm_srli_pi16(second, 8);
    const __m64 y = lumaInLowBytes ? _mm_packs_pu16(firstLow, secondLow)
                                   : _mm_packs_pu16(firstHigh, secondHigh);
    // Chroma bytes U0 V0 U1 V1 U2 V2 U3 V3.
    const __m64 chroma = lumaInLowBytes ? _mm_packs_pu16(firstHigh, secondHigh)
                                        : _mm_packs_pu16(firstLow, secondLow);
    const __m64 u = _mm_and_si64(chroma, lowBytes);
    const __m64 v = _mm_srli_pi16(chroma, 8);
    // Each 16-bit lane holding a sample s becomes the two bytes s, s.
    StoreMmx(luma, y);
    StoreMmx(cb, _mm_or_si64(u, _mm_slli_pi16(u, 8)));
    StoreMmx(cr, _mm_or_si64(v, _mm_slli_pi16(v, 8)));
    pixels += 16;
    luma += 8;
    cb += 8;
    cr += 8;
  }
}

}  // namespace

void UnpackYuyvMmx(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr, uint32_t stepCount) {
  UnpackPairs<true>(pixels, luma, cb, cr, stepCount);
}

void UnpackUyvyMmx(const uint8_t* pixels, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr, uint32_t stepCount) {
  UnpackPairs<false>(pixels, luma, cb, cr, stepCount);
}

static_assert(std::is_same_v<decltype(&UnpackYuyvMmx), UnpackPairsRoutine>);
static_assert(std::is_same_v<decltype(&UnpackUyvyMmx), UnpackPairsRoutine>);

}  // namespace mjpeg
