// Portable conversion of packed 4:2:2 stripes (YUYV, UYVY) into 4:2:0
// planes: luma copied, chroma taken from one row of each row pair.
#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&ConvertYuyv), StripeConverter>);
static_assert(std::is_same_v<decltype(&ConvertUyvy), StripeConverter>);

namespace {

// kLumaOffset: position of Y0 in a 4-byte pair (Y1 follows 2 bytes later);
// kChromaOffset: position of U (V follows 2 bytes later).
template <int kLumaOffset, int kChromaOffset>
void ConvertStripe(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                   int rows, int width) {
  const int pairs = width / 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = source + r * pitch;
    uint8_t* luma = planes[0][r];
    for (int q = 0; q < pairs; ++q) {
      luma[2 * q] = row[4 * q + kLumaOffset];
      luma[2 * q + 1] = row[4 * q + 2 + kLumaOffset];
    }
    if (width % 2 != 0) luma[width - 1] = row[4 * pairs + kLumaOffset];
    // The chroma rows: the second row from the stripe's end, and every
    // second row above it.
    if ((rows - 1 - r) % 2 == 1) {
      uint8_t* cb = planes[1][r / 2];
      uint8_t* cr = planes[2][r / 2];
      for (int q = 0; q < pairs; ++q) {
        cb[q] = row[4 * q + kChromaOffset];
        cr[q] = row[4 * q + 2 + kChromaOffset];
      }
    }
  }
}

}  // namespace

void ConvertYuyv(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width) {
  ConvertStripe<0, 1>(source, pitch, planes, rows, width);
}

void ConvertUyvy(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width) {
  ConvertStripe<1, 0>(source, pitch, planes, rows, width);
}

}  // namespace mjpeg
