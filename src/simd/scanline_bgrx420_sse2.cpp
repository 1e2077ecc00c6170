// SSE2 form of the 2x2 BGRX conversion: two rows of 4 pixels per step give 8
// luma samples and the Cb and Cr of two 2x2 blocks.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "simd/scanline_kernels.h"

namespace mjpeg {

namespace {

// Weights per B, G, R, X lane: the JFIF coefficients times 256, rounded.
alignas(16) constexpr int16_t kLumaWeights[8] = {29, 150, 77, 0, 29, 150, 77, 0};
alignas(16) constexpr int16_t kCbWeights[8] = {128, -85, -43, 0, 128, -85, -43, 0};
alignas(16) constexpr int16_t kCrWeights[8] = {-21, -107, 128, 0, -21, -107, 128, 0};

inline __m128i LoadWeights(const int16_t* weights) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(weights));
}

// Adds the two 32-bit halves of each pixel's or block's pair of products:
// [a0 b0 a1 b1] and [a2 b2 a3 b3] give [a0+b0 a1+b1 a2+b2 a3+b3].
inline __m128i AddProductPairs(__m128i low, __m128i high) {
  const __m128 lowFloat = _mm_castsi128_ps(low);
  const __m128 highFloat = _mm_castsi128_ps(high);
  const __m128i even = _mm_castps_si128(
      _mm_shuffle_ps(lowFloat, highFloat, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(
      _mm_shuffle_ps(lowFloat, highFloat, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// The low byte of each of four 32-bit values in 0..255.
inline uint32_t PackFourBytes(__m128i values) {
  const __m128i words = _mm_packs_epi32(values, values);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// The luma of 4 pixels: (29 B + 150 G + 77 R) >> 8.
inline uint32_t Luma(__m128i pixels01, __m128i pixels23, __m128i weights) {
  const __m128i sums = AddProductPairs(_mm_madd_epi16(pixels01, weights),
                                       _mm_madd_epi16(pixels23, weights));
  return PackFourBytes(_mm_srli_epi32(sums, 8));
}

}  // namespace

void ConvertBgrxBlocksSse2(const uint8_t* top, const uint8_t* bottom,
                           uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb,
                           uint8_t* cr, uint32_t stepCount) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lumaWeights = LoadWeights(kLumaWeights);
  const __m128i cbWeights = LoadWeights(kCbWeights);
  const __m128i crWeights = LoadWeights(kCrWeights);
  const __m128i center = _mm_set1_epi32(128);
  for (uint32_t step = 0; step < stepCount; ++step) {
    const __m128i topPixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i bottomPixels =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
    // 16-bit B, G, R, X lanes of pixels 0 and 1, and of pixels 2 and 3.
    const __m128i top01 = _mm_unpacklo_epi8(topPixels, zero);
    const __m128i top23 = _mm_unpackhi_epi8(topPixels, zero);
    const __m128i bottom01 = _mm_unpacklo_epi8(bottomPixels, zero);
    const __m128i bottom23 = _mm_unpackhi_epi8(bottomPixels, zero);

    const uint32_t lumaTopBytes = Luma(top01, top23, lumaWeights);
    const uint32_t lumaBottomBytes = Luma(bottom01, bottom23, lumaWeights);
    std::memcpy(lumaTop, &lumaTopBytes, 4);
    std::memcpy(lumaBottom, &lumaBottomBytes, 4);

    // Channel sums of block 0 (pixels 0, 1 of both rows) in the low four
    // lanes and of block 1 (pixels 2, 3) in the high four.
    const __m128i columns01 = _mm_add_epi16(top01, bottom01);
    const __m128i columns23 = _mm_add_epi16(top23, bottom23);
    const __m128i blocks = _mm_unpacklo_epi64(
        _mm_add_epi16(columns01, _mm_srli_si128(columns01, 8)),
        _mm_add_epi16(columns23, _mm_srli_si128(columns23, 8)));
    // [Cb0 Cb1 Cr0 Cr1]; floor shift, then centred. Each result lies in
    // 0..255 for any pixels, so its low byte is the sample.
    const __m128i chroma = _mm_add_epi32(
        _mm_srai_epi32(AddProductPairs(_mm_madd_epi16(blocks, cbWeights),
                                       _mm_madd_epi16(blocks, crWeights)),
                       10),
        center);
    const uint32_t chromaBytes = PackFourBytes(chroma);
    std::memcpy(cb, &chromaBytes, 2);
    std::memcpy(cr, reinterpret_cast<const uint8_t*>(&chromaBytes) + 2, 2);

    top += 16;
    bottom += 16;
    lumaTop += 4;
    lumaBottom += 4;
    cb += 2;
    cr += 2;
  }
}

static_assert(std::is_same_v<decltype(&ConvertBgrxBlocksSse2), ConvertBgrxBlocksRoutine>);

}  // namespace mjpeg
