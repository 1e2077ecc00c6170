// SSE2 conversion of bottom-up BGRX32 and BGR24 stripes, eight pixels of a
// row pair per step (then four); the same samples as the portable converters.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&ConvertBgrxSse2), StripeConverter>);
static_assert(std::is_same_v<decltype(&ConvertBgrSse2), StripeConverter>);

namespace {

// Signed 16-bit weights per channel B, G, R, X, for two pixels, in the
// multiply-add order (B, G) and (R, X).
struct RgbWeights {
  __m128i luma;
  __m128i cb;
  __m128i cr;
};

inline RgbWeights MakeRgbWeights() {
  return {_mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0),
          _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0),
          _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0)};
}

// The sums of the even and odd 32-bit lanes of a and b: the two halves of
// each pixel's multiply-add, for lanes a0, a1 (first two results) and b0, b1.
inline __m128i AddLanePairs(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline void Store4(uint8_t* target, __m128i value) {
  const int32_t word = _mm_cvtsi128_si32(value);
  std::memcpy(target, &word, 4);
}

inline void Store2(uint8_t* target, __m128i value) {
  const int32_t word = _mm_cvtsi128_si32(value);
  std::memcpy(target, &word, 2);
}

// Four 32-bit pixels B, G, R, X of the top and of the bottom row: four luma
// samples per row and two Cb and two Cr samples.
inline void ConvertFourPixels(__m128i top, __m128i bottom,
                              const RgbWeights& weights, uint8_t* lumaTop,
                              uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i topLow = _mm_unpacklo_epi8(top, zero);  // pixels 0, 1
  const __m128i topHigh = _mm_unpackhi_epi8(top, zero);  // pixels 2, 3
  const __m128i bottomLow = _mm_unpacklo_epi8(bottom, zero);
  const __m128i bottomHigh = _mm_unpackhi_epi8(bottom, zero);

  const __m128i offset16 = _mm_set1_epi32(16);
  const __m128i yTop = _mm_add_epi32(
      _mm_srli_epi32(AddLanePairs(_mm_madd_epi16(topLow, weights.luma),
                                  _mm_madd_epi16(topHigh, weights.luma)), 8),
      offset16);
  const __m128i yBottom = _mm_add_epi32(
      _mm_srli_epi32(AddLanePairs(_mm_madd_epi16(bottomLow, weights.luma),
                                  _mm_madd_epi16(bottomHigh, weights.luma)), 8),
      offset16);
  const __m128i luma = _mm_packus_epi16(_mm_packs_epi32(yTop, yBottom), zero);
  Store4(lumaTop, luma);
  Store4(lumaBottom, _mm_srli_si128(luma, 4));

  // Channel sums of the two 2x2 blocks: rows first, then neighbours.
  const __m128i low = _mm_add_epi16(topLow, bottomLow);
  const __m128i high = _mm_add_epi16(topHigh, bottomHigh);
  const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi16(low, _mm_srli_si128(low, 8)),
                                          _mm_add_epi16(high, _mm_srli_si128(high, 8)));
  const __m128i chromaSums = AddLanePairs(_mm_madd_epi16(sums, weights.cb),
                                          _mm_madd_epi16(sums, weights.cr));
  const __m128i chroma = _mm_add_epi32(_mm_srai_epi32(chromaSums, 10),
                                       _mm_set1_epi32(128));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(chroma, zero), zero);
  Store2(cb, bytes);
  Store2(cr, _mm_srli_si128(bytes, 2));
}

// The B, G and R bytes of eight 32-bit pixels (four in each of a and b), as
// eight 16-bit lanes each.
struct Channels {
  __m128i b;
  __m128i g;
  __m128i r;
};

// Where the fourth byte of every pixel is 0 (BGR24 pixels as LoadBgrPixels
// spreads them), R is the pixel shifted down alone.
template <bool kFourthByteZero>
inline Channels SplitChannels(__m128i a, __m128i b) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i aR = _mm_srli_epi32(a, 16);
  const __m128i bR = _mm_srli_epi32(b, 16);
  return {_mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)),
          _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), low),
                          _mm_and_si128(_mm_srli_epi32(b, 8), low)),
          kFourthByteZero
              ? _mm_packs_epi32(aR, bR)
              : _mm_packs_epi32(_mm_and_si128(aR, low), _mm_and_si128(bR, low))};
}

// The luma weights as 16-bit lanes, held in registers: one multiply each
// (the compiler would otherwise rebuild the products from shifts and adds).
struct LumaWeights {
  __m128i r;
  __m128i g;
  __m128i b;
};

inline LumaWeights MakeLumaWeights() {
  LumaWeights weights{_mm_set1_epi16(66), _mm_set1_epi16(129), _mm_set1_epi16(25)};
  __asm__("" : "+x"(weights.r), "+x"(weights.g), "+x"(weights.b));
  return weights;
}

// Luma of eight pixels in 16-bit lanes: 66 R + 129 G + 25 B stays below
// 65536, so the unsigned 16-bit products and sums are exact.
inline __m128i LumaOf(const Channels& c, const LumaWeights& w) {
  const __m128i sum = _mm_add_epi16(
      _mm_add_epi16(_mm_mullo_epi16(c.r, w.r), _mm_mullo_epi16(c.g, w.g)),
      _mm_mullo_epi16(c.b, w.b));
  return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

// The sums over the 2 x 2 blocks of one channel (top and bottom row, eight
// columns), in the low halves of four 32-bit lanes.
inline __m128i BlockSums(__m128i top, __m128i bottom) {
  const __m128i rows = _mm_add_epi16(top, bottom);
  return _mm_and_si128(_mm_add_epi16(rows, _mm_srli_epi32(rows, 16)), _mm_set1_epi32(0xFFFF));
}

// Eight 32-bit pixels B, G, R, X of the top row (topLeft, topRight: four
// each) and of the bottom row: eight luma samples per row and four Cb and
// four Cr samples, with the arithmetic of the portable converter.
template <bool kFourthByteZero>
inline void ConvertEightPixels(__m128i topLeft, __m128i topRight, __m128i bottomLeft,
                               __m128i bottomRight, const LumaWeights& weights,
                               uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb,
                               uint8_t* cr) {
  const Channels top = SplitChannels<kFourthByteZero>(topLeft, topRight);
  const Channels bottom = SplitChannels<kFourthByteZero>(bottomLeft, bottomRight);
  const __m128i luma = _mm_packus_epi16(LumaOf(top, weights), LumaOf(bottom, weights));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(lumaTop), luma);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(lumaBottom), _mm_srli_si128(luma, 8));

  // (sum B, sum G) in each 32-bit lane for the multiply-add, sum R alone.
  const __m128i sumB = BlockSums(top.b, bottom.b);
  const __m128i sumG = BlockSums(top.g, bottom.g);
  const __m128i sumR = BlockSums(top.r, bottom.r);
  const __m128i sumBG = _mm_or_si128(sumB, _mm_slli_epi32(sumG, 16));
  const __m128i offset = _mm_set1_epi32(128);
  const __m128i cbSums = _mm_add_epi32(_mm_madd_epi16(sumBG, _mm_setr_epi16(112, -74, 112, -74, 112, -74, 112, -74)),
                                       _mm_madd_epi16(sumR, _mm_set1_epi32(-38 & 0xFFFF)));
  const __m128i crSums = _mm_add_epi32(_mm_madd_epi16(sumBG, _mm_setr_epi16(-18, -94, -18, -94, -18, -94, -18, -94)),
                                       _mm_madd_epi16(sumR, _mm_set1_epi32(112)));
  const __m128i chroma = _mm_packs_epi32(_mm_add_epi32(_mm_srai_epi32(cbSums, 10), offset),
                                         _mm_add_epi32(_mm_srai_epi32(crSums, 10), offset));
  const __m128i bytes = _mm_packus_epi16(chroma, chroma);
  Store4(cb, bytes);
  Store4(cr, _mm_srli_si128(bytes, 4));
}

// Four 24-bit pixels at p (12 bytes), spread to 32-bit B, G, R, 0: pixels 0
// and 1 from one 8-byte load, 2 and 3 from the next at p + 6, then the second
// pixel of each half moved up by one byte.
inline __m128i LoadBgrPixels(const uint8_t* p) {
  const __m128i halves = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 6)));
  const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i second = _mm_set1_epi64x(0x00FFFFFF00000000);
  return _mm_or_si128(_mm_and_si128(halves, first),
                      _mm_and_si128(_mm_slli_epi64(halves, 8), second));
}

// Four pixels at p as 32-bit B, G, R, X lanes; reads no byte past p + 16.
template <int kBytesPerPixel>
inline __m128i LoadPixels(const uint8_t* p) {
  if (kBytesPerPixel == 3) return LoadBgrPixels(p);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Vector steps run while each 16-byte load lies inside the row: a step at
// column x reads bytes [x * p, x * p + 16) of a row of w * p bytes. The
// remaining columns are converted by the portable code.
template <int kBytesPerPixel>
void ConvertRowPairSse2(const uint8_t* top, const uint8_t* bottom, int firstColumn, int width,
                        uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  const RgbWeights weights = MakeRgbWeights();
  const LumaWeights lumaWeights = MakeLumaWeights();
  const int rowBytes = width * kBytesPerPixel;
  int x = firstColumn;  // never negative: x >> 1 is its chroma column
  // Eight columns a step while the second pair of loads, at column x + 4,
  // lies inside the row.
  for (; (x + 4) * kBytesPerPixel + 16 <= rowBytes; x += 8) {
    const __m128i t0 = LoadPixels<kBytesPerPixel>(top + x * kBytesPerPixel);
    const __m128i t1 = LoadPixels<kBytesPerPixel>(top + (x + 4) * kBytesPerPixel);
    const __m128i b0 = LoadPixels<kBytesPerPixel>(bottom + x * kBytesPerPixel);
    const __m128i b1 = LoadPixels<kBytesPerPixel>(bottom + (x + 4) * kBytesPerPixel);
    ConvertEightPixels<kBytesPerPixel == 3>(t0, t1, b0, b1, lumaWeights, lumaTop + x,
                                            lumaBottom + x, cb + (x >> 1), cr + (x >> 1));
  }
  for (; x * kBytesPerPixel + 16 <= rowBytes; x += 4) {
    const __m128i t = LoadPixels<kBytesPerPixel>(top + x * kBytesPerPixel);
    const __m128i b = LoadPixels<kBytesPerPixel>(bottom + x * kBytesPerPixel);
    ConvertFourPixels(t, b, weights, lumaTop + x, lumaBottom + x, cb + (x >> 1), cr + (x >> 1));
  }
  ConvertRgbColumns(top, bottom, kBytesPerPixel, x, width, lumaTop, lumaBottom, cb, cr);
}

template <int kBytesPerPixel>
void ConvertStripeSse2(const uint8_t* source, ptrdiff_t pitch,
                       SampleArray* planes, int rows, int width) {
  const int pairs = rows / 2;
  for (int j = 0; j < pairs; ++j) {
    const uint8_t* top = source + (rows - 1 - 2 * j) * pitch;
    const uint8_t* bottom = top - pitch;
    ConvertRowPairSse2<kBytesPerPixel>(top, bottom, 0, width, planes[0][2 * j],
                                       planes[0][2 * j + 1], planes[1][j], planes[2][j]);
  }
}

}  // namespace

void ConvertRgbColumnsSse2(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel,
                           int firstColumn, int width, uint8_t* lumaTop, uint8_t* lumaBottom,
                           uint8_t* cb, uint8_t* cr) {
  if (bytesPerPixel == 4) {
    ConvertRowPairSse2<4>(top, bottom, firstColumn, width, lumaTop, lumaBottom, cb, cr);
  } else {
    ConvertRowPairSse2<3>(top, bottom, firstColumn, width, lumaTop, lumaBottom, cb, cr);
  }
}

void ConvertBgrxSse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width) {
  ConvertStripeSse2<4>(source, pitch, planes, rows, width);
}

void ConvertBgrSse2(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                    int rows, int width) {
  ConvertStripeSse2<3>(source, pitch, planes, rows, width);
}

}  // namespace mjpeg
