// Portable conversion of bottom-up BGRX32 and BGR24 stripes into 4:2:0
// studio-range Y, Cb and Cr planes.
#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

// Takes the rows of a stripe in pairs, from the highest address down, and writes two luma rows and
// one row each of Cb and Cr per pair. The stripe entry points and the column entry point end in
// the same per-column loop, instantiated for 4 or 3 bytes per pixel. The SSE2 code hands its
// leftover columns to that loop, so a change to the arithmetic here must be matched in the vector
// converters.
static_assert(std::is_same_v<decltype(&ConvertBgrx), StripeConverter>);
static_assert(std::is_same_v<decltype(&ConvertBgr), StripeConverter>);

namespace {

// Y = (66 R + 129 G + 25 B) / 256 + 16, truncated.
inline uint8_t Luma(const uint8_t* pixel) {
  // The weights add up to 220, so white gives (56100 >> 8) + 16 = 235 and no clamp is needed.
  return static_cast<uint8_t>(
      ((66 * pixel[2] + 129 * pixel[1] + 25 * pixel[0]) >> 8) + 16);
}

// Cb and Cr from channel sums over a 2x2 block: weight / 1024, rounded down.
inline uint8_t ChromaFromSums(int weightB, int weightG, int weightR, int sumB,
                              int sumG, int sumR) {
  // The sum may be negative, and the shift must round it down as the vector code does: pure blue
  // has Cr sum -18 * 1020 = -18360, giving -18 + 128 = 110.
  return static_cast<uint8_t>(
      ((weightB * sumB + weightG * sumG + weightR * sumR) >> 10) + 128);
}

template <int kBytesPerPixel>
void ConvertColumns(const uint8_t* top, const uint8_t* bottom, int firstColumn,
                    int width, uint8_t* lumaTop, uint8_t* lumaBottom,
                    uint8_t* cb, uint8_t* cr) {
  // firstColumn must be even, or the 2x2 blocks and x / 2 would no longer line up.
  for (int x = firstColumn; x < width; x += 2) {
    const bool pairComplete = x + 1 < width;
    // At an odd width the last column counts twice, so the sums still hold four pixels and the
    // divisor stays 1024.
    const int right = pairComplete ? x + 1 : x;
    const uint8_t* t0 = top + x * kBytesPerPixel;
    const uint8_t* t1 = top + right * kBytesPerPixel;
    const uint8_t* b0 = bottom + x * kBytesPerPixel;
    const uint8_t* b1 = bottom + right * kBytesPerPixel;
    lumaTop[x] = Luma(t0);
    lumaBottom[x] = Luma(b0);
    if (pairComplete) {
      lumaTop[x + 1] = Luma(t1);
      lumaBottom[x + 1] = Luma(b1);
    }
    const int sumB = t0[0] + t1[0] + b0[0] + b1[0];
    const int sumG = t0[1] + t1[1] + b0[1] + b1[1];
    const int sumR = t0[2] + t1[2] + b0[2] + b1[2];
    cb[x / 2] = ChromaFromSums(112, -74, -38, sumB, sumG, sumR);
    cr[x / 2] = ChromaFromSums(-18, -94, 112, sumB, sumG, sumR);
  }
}

template <int kBytesPerPixel>
void ConvertStripe(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                   int rows, int width) {
  // With an odd row count, the row at source itself is not read.
  const int pairs = rows / 2;
  for (int j = 0; j < pairs; ++j) {
    // Stripe row r lies at (rows - 1 - r) pitches: the top row is the highest.
    const uint8_t* top = source + (rows - 1 - 2 * j) * pitch;
    const uint8_t* bottom = top - pitch;
    ConvertColumns<kBytesPerPixel>(top, bottom, 0, width, planes[0][2 * j],
                                   planes[0][2 * j + 1], planes[1][j],
                                   planes[2][j]);
  }
}

}  // namespace

// All pointers are to column 0 of their rows, not to firstColumn.
void ConvertRgbColumns(const uint8_t* top, const uint8_t* bottom,
                       int bytesPerPixel, int firstColumn, int width,
                       uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb,
                       uint8_t* cr) {
  if (bytesPerPixel == 4) {
    ConvertColumns<4>(top, bottom, firstColumn, width, lumaTop, lumaBottom, cb,
                      cr);
  } else {
    ConvertColumns<3>(top, bottom, firstColumn, width, lumaTop, lumaBottom, cb,
                      cr);
  }
}

void ConvertBgrx(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width) {
  ConvertStripe<4>(source, pitch, planes, rows, width);
}

void ConvertBgr(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                int rows, int width) {
  ConvertStripe<3>(source, pitch, planes, rows, width);
}

}  // namespace mjpeg
