// AVX2 conversion of bottom-up BGRX32 and BGR24 stripes, 32 pixels of a row
// pair per step; the columns a step does not cover go to the SSE2 steps and
// then the portable code. The same samples as the portable converters: the
// sums below are exact, only their order differs. Built only where
// transform_kernels.h says so (MJPEG_AVX2_KERNELS).
#include "codec/stripe_kernels.h"

#if MJPEG_AVX2_KERNELS

#include <immintrin.h>

#include <type_traits>

#include "convert/converters.h"
#include "simd/always_inline.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&ConvertBgrxAvx2), StripeConverter>);
static_assert(std::is_same_v<decltype(&ConvertBgrAvx2), StripeConverter>);

namespace {

// Signed byte weights of the channels B, G, R, X of one 32-bit pixel, as the
// byte multiply-add takes them, in every 32-bit lane.
constexpr int32_t ByteWeights(int b, int g, int r, int x) {
  return static_cast<int32_t>((static_cast<uint32_t>(b) & 0xFF) |
                              ((static_cast<uint32_t>(g) & 0xFF) << 8) |
                              ((static_cast<uint32_t>(r) & 0xFF) << 16) |
                              ((static_cast<uint32_t>(x) & 0xFF) << 24));
}

// Luma: 66 R + 129 G + 25 B, with 129 G as 256 G - 127 G. The byte
// multiply-add gives (25 B - 127 G, 66 R) per pixel, both inside 16 bits;
// the pixel masked to its G byte is 256 G in the low 16-bit word. Their sum
// and the sum of the two words are taken modulo 2^16, and the true value
// (at most 56100) is below 2^16: exact as unsigned words.
constexpr int32_t kLumaBytes = ByteWeights(25, -127, 66, 0);
// A 24-bit pixel is loaded as B, G, R, G instead, with 129 G split as
// 103 G + 26 G: the words 25 B + 103 G and 66 R + 26 G, each at most
// 128 * 255, need no masked G.
constexpr int32_t kLumaBytes24 = ByteWeights(25, 103, 66, 26);
// Chroma: the portable weights (112, -74, -38) and (-18, -94, 112) are even,
// and (w . sums) >> 10 equals ((w / 2) . sums) >> 9. Per pixel, the halved
// weights give words whose sums over two rows, and then over a pixel's two
// words, stay within +-28560: exact in signed 16 bits. The sums over a
// pixel pair (within +-57120) are taken in 32 bits.
constexpr int32_t kCbBytes = ByteWeights(56, -37, -19, 0);
constexpr int32_t kCrBytes = ByteWeights(-9, -47, 56, 0);
constexpr int kChromaShift = 9;

struct Constants {
  __m256i lumaWeights, lumaWeights24, cbWeights, crWeights;
  __m256i greenMask;   // the G byte of each pixel
  __m256i ones;        // 16-bit 1s: sums of word pairs into 32 bits
  __m256i lumaOffset;  // 16 in every byte
  __m256i chromaOffset;  // 128 in every byte, added as a sign flip
  __m256i order;       // the 32-bit units of the packs in pixel order
  __m256i chromaPairs;  // the 16-bit units of a lane's chroma in pixel order
};

MJPEG_ALWAYS_INLINE Constants MakeConstants() {
  return {_mm256_set1_epi32(kLumaBytes),
          _mm256_set1_epi32(kLumaBytes24),
          _mm256_set1_epi32(kCbBytes),
          _mm256_set1_epi32(kCrBytes),
          _mm256_set1_epi32(0x0000FF00),
          _mm256_set1_epi16(1),
          _mm256_set1_epi8(16),
          _mm256_set1_epi8(static_cast<char>(0x80)),
          _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7),
          _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2,
                           3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15)};
}

// Eight 24-bit pixels at p (24 bytes, exactly those read) as 32-bit B, G,
// R, G lanes: pixels 0-3 from the 16 bytes at p, pixels 4-7 from those at
// p + 8.
MJPEG_ALWAYS_INLINE __m256i LoadBgrPixels(const uint8_t* p) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
  const __m256i spread =
      _mm256_setr_epi8(0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10,  //
                       4, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12, 11, 13, 14, 15, 14);
  return _mm256_shuffle_epi8(bytes, spread);
}

// Eight pixels at p (pixels 0-3 in the low lane, 4-7 in the high lane).
template <int kBytesPerPixel>
MJPEG_ALWAYS_INLINE __m256i LoadPixels(const uint8_t* p) {
  if constexpr (kBytesPerPixel == 3) {
    return LoadBgrPixels(p);
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

// The two luma words of each pixel of a vector.
template <int kBytesPerPixel>
MJPEG_ALWAYS_INLINE __m256i LumaWords(__m256i pixels, const Constants& k) {
  if constexpr (kBytesPerPixel == 3) {
    return _mm256_maddubs_epi16(pixels, k.lumaWeights24);
  } else {
    return _mm256_add_epi16(_mm256_maddubs_epi16(pixels, k.lumaWeights),
                            _mm256_and_si256(pixels, k.greenMask));
  }
}

// Luma of sixteen pixels (a: 0-7, b: 8-15) as 16-bit lanes, in the order
// 0-3, 8-11 | 4-7, 12-15, before the offset 16.
template <int kBytesPerPixel>
MJPEG_ALWAYS_INLINE __m256i LumaOf(__m256i a, __m256i b, const Constants& k) {
  return _mm256_srli_epi16(
      _mm256_hadd_epi16(LumaWords<kBytesPerPixel>(a, k), LumaWords<kBytesPerPixel>(b, k)), 8);
}

// 32 luma samples of one row from its four vectors, in pixel order.
template <int kBytesPerPixel>
MJPEG_ALWAYS_INLINE void StoreLuma(const __m256i* pixels, const Constants& k, uint8_t* luma) {
  const __m256i packed = _mm256_packus_epi16(LumaOf<kBytesPerPixel>(pixels[0], pixels[1], k),
                                             LumaOf<kBytesPerPixel>(pixels[2], pixels[3], k));
  const __m256i samples =
      _mm256_add_epi8(_mm256_permutevar8x32_epi32(packed, k.order), k.lumaOffset);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma), samples);
}

// One chroma sum of the eight 2 x 2 blocks of sixteen columns (top and
// bottom vectors a: columns 0-7, b: 8-15), floored by 2^9, in 32-bit lanes
// in the block order 0, 1, 4, 5 | 2, 3, 6, 7.
MJPEG_ALWAYS_INLINE __m256i ChromaOf(__m256i topA, __m256i bottomA, __m256i topB,
                                     __m256i bottomB, __m256i weights, const Constants& k) {
  const __m256i columnsA = _mm256_add_epi16(_mm256_maddubs_epi16(topA, weights),
                                            _mm256_maddubs_epi16(bottomA, weights));
  const __m256i columnsB = _mm256_add_epi16(_mm256_maddubs_epi16(topB, weights),
                                            _mm256_maddubs_epi16(bottomB, weights));
  const __m256i perColumn = _mm256_hadd_epi16(columnsA, columnsB);  // 0-3, 8-11 | 4-7, 12-15
  return _mm256_srai_epi32(_mm256_madd_epi16(perColumn, k.ones), kChromaShift);
}

// 32 columns of a row pair: 32 luma samples of each row, 16 Cb and 16 Cr.
template <int kBytesPerPixel>
MJPEG_ALWAYS_INLINE void ConvertStep(const uint8_t* top, const uint8_t* bottom,
                                     const Constants& k, uint8_t* lumaTop,
                                     uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  __m256i t[4], b[4];
  for (int i = 0; i < 4; ++i) {
    t[i] = LoadPixels<kBytesPerPixel>(top + 8 * i * kBytesPerPixel);
    b[i] = LoadPixels<kBytesPerPixel>(bottom + 8 * i * kBytesPerPixel);
  }
  StoreLuma<kBytesPerPixel>(t, k, lumaTop);
  StoreLuma<kBytesPerPixel>(b, k, lumaBottom);

  // Blocks 0, 1, 4, 5 | 2, 3, 6, 7 and 8, 9, 12, 13 | 10, 11, 14, 15.
  const __m256i cb16 = _mm256_packs_epi32(ChromaOf(t[0], b[0], t[1], b[1], k.cbWeights, k),
                                          ChromaOf(t[2], b[2], t[3], b[3], k.cbWeights, k));
  const __m256i cr16 = _mm256_packs_epi32(ChromaOf(t[0], b[0], t[1], b[1], k.crWeights, k),
                                          ChromaOf(t[2], b[2], t[3], b[3], k.crWeights, k));
  // Bytes: Cb 0 1 4 5 8 9 12 13, Cr the same | Cb 2 3 6 7 10 11 14 15, Cr
  // the same; the permutation gives Cb 0 1 4 5 2 3 6 7 8 9 12 13 10 11 14 15
  // | Cr the same, the byte shuffle pixel order.
  const __m256i packed = _mm256_xor_si256(_mm256_packs_epi16(cb16, cr16), k.chromaOffset);
  const __m256i chroma = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, k.order),
                                             k.chromaPairs);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(chroma));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(chroma, 1));
}

// Steps of 32 columns while they lie inside the row (a step reads exactly
// its columns' bytes); the SSE2 steps and the portable code take the rest.
template <int kBytesPerPixel>
void ConvertStripeAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                       int width) {
  const Constants k = MakeConstants();
  const int pairs = rows / 2;
  for (int j = 0; j < pairs; ++j) {
    const uint8_t* top = source + (rows - 1 - 2 * j) * pitch;
    const uint8_t* bottom = top - pitch;
    uint8_t* lumaTop = planes[0][2 * j];
    uint8_t* lumaBottom = planes[0][2 * j + 1];
    uint8_t* cb = planes[1][j];
    uint8_t* cr = planes[2][j];
    int x = 0;
    for (; x + 32 <= width; x += 32) {
      ConvertStep<kBytesPerPixel>(top + x * kBytesPerPixel, bottom + x * kBytesPerPixel, k,
                                  lumaTop + x, lumaBottom + x, cb + x / 2, cr + x / 2);
    }
    if (x < width) {
      ConvertRgbColumnsSse2(top, bottom, kBytesPerPixel, x, width, lumaTop, lumaBottom, cb, cr);
    }
  }
}

}  // namespace

void ConvertBgrxAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                     int width) {
  ConvertStripeAvx2<4>(source, pitch, planes, rows, width);
}

void ConvertBgrAvx2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes, int rows,
                    int width) {
  ConvertStripeAvx2<3>(source, pitch, planes, rows, width);
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
