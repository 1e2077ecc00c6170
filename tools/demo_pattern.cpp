// The built-in moving test pattern.
#include "demo_pattern.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace mjpeg_encode {

namespace {

// Draws a numbered test picture and packs it into the pixel layout a caller asks for.
// RenderDemoRgb paints colour bars, a moving gradient and a counter band on a Canvas, giving tight
// RGB bytes with the top row first. PackRgbFrame reorders those bytes for RGB layouts, or has
// MakePlanes turn them into luma and averaged chroma for the others. DemoFrameSource runs both
// steps for each frame; the picture depends on the frame index and the optional clock text.
struct Rgb {
  uint8_t r, g, b;
};

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
constexpr Rgb kCounterBackground = {32, 32, 32};
constexpr Rgb kCounterInk = {255, 255, 255};

// Digits 0-9, 3 pixels wide and 5 high: one row per entry, bit 2 leftmost.
constexpr uint8_t kDigitFont[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr int kDigitWidth = 3;
constexpr int kDigitHeight = 5;
constexpr int kCounterDigits = 6;
// Pixels the gradient moves per frame.
constexpr uint64_t kGradientSpeed = 4;

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height)
      : width_(width), height_(height), rgb_(size_t{width} * height * 3) {}

  // Pixels outside the image are dropped, so text may run over the edge of a small picture without
  // a check by the caller.
  void Put(int64_t x, int64_t y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* pixel = &rgb_[(static_cast<size_t>(y) * width_ + static_cast<size_t>(x)) * 3];
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
  }
  // x1 and y1 are exclusive, so neighbouring areas can share an edge value without overlapping.
  void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgb colour) {
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) Put(x, y, colour);
    }
  }
  // Moves the pixels out, so this has to be the last use of the canvas.
  std::vector<uint8_t> Take() { return std::move(rgb_); }

 private:
  // Signed and 64 bits wide, so that Put compares them with negative coordinates correctly.
  int64_t width_, height_;
  std::vector<uint8_t> rgb_;
};

// The value at gradient column x: a sawtooth one frame width long.
uint8_t GradientLevel(uint64_t x, uint32_t width) {
  // The remainder is below `width`, so the result stays below 256. At width 640, column 320 gives
  // 128, column 639 gives 255 and column 640 starts again at 0.
  return static_cast<uint8_t>((x % width) * 256 / width);
}

// The separators of a clock, in the digits' grid.
constexpr uint8_t kColonGlyph[5] = {0, 2, 0, 2, 0};
constexpr uint8_t kPointGlyph[5] = {0, 0, 0, 0, 2};

// Digits, ':' and '.', from column x0, centred in the band, in squares of
// `scale` pixels.
void DrawText(Canvas& canvas, int64_t top, int64_t bandHeight, int64_t x0, int64_t scale,
              const std::string& digits) {
  // For a band of 216 rows and scale 30 the glyphs are 150 high and start 33 rows below `top`.
  const int64_t y0 = top + (bandHeight - kDigitHeight * scale) / 2;
  for (char digit : digits) {
    // Anything but ':' and '.' indexes the font directly, so the text may otherwise hold digits
    // only.
    const uint8_t* glyph = digit == ':'   ? kColonGlyph
                           : digit == '.' ? kPointGlyph
                                          : kDigitFont[digit - '0'];
    for (int row = 0; row < kDigitHeight; ++row) {
      for (int column = 0; column < kDigitWidth; ++column) {
        // Column 0 tests bit 2: a row value of 6 (binary 110) inks the left and middle squares.
        if ((glyph[row] >> (kDigitWidth - 1 - column) & 1) == 0) continue;
        canvas.Fill(x0 + column * scale, y0 + row * scale, x0 + (column + 1) * scale,
                    y0 + (row + 1) * scale, kCounterInk);
      }
    }
    // Three glyph columns and a blank one.
    x0 += (kDigitWidth + 1) * scale;
  }
}

void DrawCounter(Canvas& canvas, int64_t top, int64_t bandHeight, uint64_t index) {
  // Seven squares share the band height, five for the glyph and about one of margin above and
  // below. A band under seven rows still gets scale 1.
  const int64_t scale = std::max<int64_t>(1, bandHeight / (kDigitHeight + 2));
  // The remainder has at most six digits, so the padding count below cannot wrap. Index 42 shows
  // as 000042, and 1234567 as 234567.
  std::string digits = std::to_string(index % 1000000);
  digits.insert(0, kCounterDigits - digits.size(), '0');
  DrawText(canvas, top, bandHeight, scale, scale, digits);
}

// A colour's samples before rounding.
struct Ycc {
  double y, cb, cr;
};

// The samples of R, G, B (each 0 to 255) in `colour`'s range and matrix.
Ycc ToYcc(double r, double g, double b, const SampleColour& colour) {
  // Every matrix other than BT.709 gets the BT.601 weights.
  const bool bt709 = colour.matrix == MJPEG_MATRIX_BT709;
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114;
  const double luma = kr * r + (1 - kr - kb) * g + kb * b;
  // The divisors bring both differences to -127.5 to 127.5: pure blue in BT.601 has luma 29.07,
  // and 225.93 / 1.772 is 127.5.
  const double pb = (b - luma) / (2 * (1 - kb)), pr = (r - luma) / (2 * (1 - kr));
  if (colour.range == MJPEG_RANGE_FULL) return {luma, 128 + pb, 128 + pr};
  // Limited range: white gives luma 16 + 219 = 235, and pure blue gives Cb 128 + 112 = 240.
  return {16 + luma * 219 / 255, 128 + pb * 224 / 255, 128 + pr * 224 / 255};
}

// Rounds halves up, then clamps: full-range blue has Cb 255.5, which rounds to 256 and would wrap
// to 0 in a byte.
uint8_t Sample(double value) {
  return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

// The planes of an image: luma per pixel, and chroma per `xStep` x `yStep`
// block, averaged over the block's pixels inside the image.
struct Planes {
  size_t chromaWidth = 0, chromaHeight = 0;
  std::vector<uint8_t> y, cb, cr;
};

// Chroma comes from the mean RGB of a block. The conversion is linear, so this equals averaging
// unrounded chroma, with one rounding at the end.
Planes MakePlanes(const uint8_t* rgb, size_t width, size_t height, size_t xStep, size_t yStep,
                  const SampleColour& colour) {
  Planes planes;
  planes.y.resize(width * height);
  for (size_t i = 0; i < width * height; ++i) {
    planes.y[i] = Sample(ToYcc(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], colour).y);
  }
  // Rounded up so that an odd edge gets its own sample: width 5 at step 2 gives 3.
  planes.chromaWidth = (width + xStep - 1) / xStep;
  planes.chromaHeight = (height + yStep - 1) / yStep;
  for (size_t cy = 0; cy < planes.chromaHeight; ++cy) {
    for (size_t cx = 0; cx < planes.chromaWidth; ++cx) {
      double sum[3] = {0, 0, 0};
      size_t count = 0;
      // Blocks are cut at the image edge and `count` follows: in a 5 x 5 image with 2 x 2 blocks,
      // the corner block averages a single pixel. Rounding the plane size up keeps `count` at 1 or
      // more.
      for (size_t y = cy * yStep; y < std::min(height, (cy + 1) * yStep); ++y) {
        for (size_t x = cx * xStep; x < std::min(width, (cx + 1) * xStep); ++x) {
          for (int c = 0; c < 3; ++c) sum[c] += rgb[(y * width + x) * 3 + c];
          ++count;
        }
      }
      const Ycc ycc = ToYcc(sum[0] / count, sum[1] / count, sum[2] / count, colour);
      planes.cb.push_back(Sample(ycc.cb));
      planes.cr.push_back(Sample(ycc.cr));
    }
  }
  return planes;
}

// The byte offsets of R, G and B in a pixel of an RGB layout, and its size.
struct RgbOrder {
  uint32_t layout;
  size_t r, g, b, bytes;
};
constexpr RgbOrder kRgbOrders[] = {
    {MJPEG_LAYOUT_BGRX, 2, 1, 0, 4},  {MJPEG_LAYOUT_RGBX, 0, 1, 2, 4},
    {MJPEG_LAYOUT_BGRA, 2, 1, 0, 4},  {MJPEG_LAYOUT_RGBA, 0, 1, 2, 4},
    {MJPEG_LAYOUT_BGR24, 2, 1, 0, 3}, {MJPEG_LAYOUT_RGB24, 0, 1, 2, 3}};

}  // namespace

std::vector<uint8_t> RenderDemoRgb(uint32_t width, uint32_t height, uint64_t index,
                                   const std::string& clock) {
  Canvas canvas(width, height);
  // At height 1080 the bars fill rows 0 to 593, the gradient 594 to 863 and the counter band the
  // rest.
  const int64_t barsBottom = int64_t{height} * 55 / 100;
  const int64_t gradientBottom = int64_t{height} * 80 / 100;
  for (int bar = 0; bar < 8; ++bar) {
    // Multiplying before dividing makes each bar end where the next begins, and the last one end
    // at `width`: for 100 pixels the edges are 0, 12, 25, 37 and so on up to 100.
    canvas.Fill(int64_t{width} * bar / 8, 0, int64_t{width} * (bar + 1) / 8, barsBottom,
                kBars[bar]);
  }
  for (int64_t y = barsBottom; y < gradientBottom; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Adding to the column moves the pattern left by four pixels a frame.
      const uint8_t level = GradientLevel(x + index * kGradientSpeed, width);
      // Runs from 0 in the top row to 255 in the bottom one; the lower bound of 1 avoids dividing
      // by zero when the gradient is one row high.
      const uint8_t across = static_cast<uint8_t>((y - barsBottom) * 255 /
                                                  std::max<int64_t>(1, gradientBottom - barsBottom - 1));
      canvas.Put(x, y, Rgb{level, static_cast<uint8_t>(255 - level), across});
    }
  }
  canvas.Fill(0, gradientBottom, width, height, kCounterBackground);
  DrawCounter(canvas, gradientBottom, height - gradientBottom, index);
  if (!clock.empty()) {
    // In the right half, beside the counter, smaller when the band is wide.
    const int64_t band = height - gradientBottom;
    const int64_t cell = (kDigitWidth + 1) * static_cast<int64_t>(clock.size());
    // The smaller of what the band's height and half the width allow. At 1920 x 1080, twelve
    // characters span 48 columns, so the scale is min(30, 20) = 20.
    const int64_t scale = std::min<int64_t>(band / (kDigitHeight + 2), int64_t{width} / 2 / cell);
    // Scale 0 means that the text does not fit, and the clock is left out.
    if (scale >= 1) {
      DrawText(canvas, gradientBottom, band, int64_t{width} - cell * scale, scale, clock);
    }
  }
  return canvas.Take();
}

void PackRgbFrame(const uint8_t* rgb, const FrameGeometry& geometry, const SampleColour& colour,
                  std::vector<uint8_t>* frame) {
  const uint32_t layout = geometry.layout->layout;
  const size_t width = geometry.width, height = geometry.height;
  // Clears the whole buffer, so bytes the layout does not fill, such as row padding, are zero.
  frame->assign(geometry.frameBytes, 0);
  uint8_t* out = frame->data();
  // Row y (0: the top) of a one-plane layout.
  auto row = [&](size_t y) {
    // For a bottom-up image of 1080 rows, the top row lands in stored row 1079.
    return out + (geometry.bottomUp ? height - 1 - y : y) * geometry.stride;
  };

  if (IsRgbLayout(layout)) {
    // The search ends only on a match, so every layout IsRgbLayout accepts needs an entry in the
    // table.
    const RgbOrder* order = kRgbOrders;
    while (order->layout != layout) ++order;
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* source = rgb + y * width * 3;
      for (size_t x = 0; x < width; ++x) {
        uint8_t* pixel = row(y) + x * order->bytes;
        pixel[order->r] = source[x * 3];
        pixel[order->g] = source[x * 3 + 1];
        pixel[order->b] = source[x * 3 + 2];
        // The fourth byte is 255 whether it is alpha, where it means opaque, or unused.
        if (order->bytes == 4) pixel[3] = 255;
      }
    }
    return;
  }

  const bool horizontal = layout != MJPEG_LAYOUT_I444 && layout != MJPEG_LAYOUT_GRAY;
  // These layouts also halve chroma vertically; YUYV and UYVY keep a chroma row for each image
  // row.
  const bool vertical = layout == MJPEG_LAYOUT_NV12 || layout == MJPEG_LAYOUT_NV21 ||
                        layout == MJPEG_LAYOUT_I420 || layout == MJPEG_LAYOUT_YV12;
  const Planes planes = MakePlanes(rgb, width, height, horizontal ? 2 : 1, vertical ? 2 : 1, colour);
  const size_t chromaSize = planes.cb.size();
  switch (layout) {
    case MJPEG_LAYOUT_YUYV:
    case MJPEG_LAYOUT_UYVY: {
      // Bytes Y0 U Y1 V or U Y0 V Y1; an odd width's last pair repeats its pixel.
      const bool lumaFirst = layout == MJPEG_LAYOUT_YUYV;
      for (size_t y = 0; y < height; ++y) {
        for (size_t pair = 0; pair < planes.chromaWidth; ++pair) {
          const uint8_t* luma = &planes.y[y * width + pair * 2];
          // At width 5 the third pair has only pixel 4; luma[1] would belong to the next row or
          // lie past the plane.
          const uint8_t y0 = luma[0], y1 = pair * 2 + 1 < width ? luma[1] : luma[0];
          const size_t chroma = y * planes.chromaWidth + pair;
          uint8_t* bytes = row(y) + pair * 4;
          bytes[lumaFirst ? 0 : 1] = y0;
          bytes[lumaFirst ? 2 : 3] = y1;
          bytes[lumaFirst ? 1 : 0] = planes.cb[chroma];
          bytes[lumaFirst ? 3 : 2] = planes.cr[chroma];
        }
      }
      return;
    }
    case MJPEG_LAYOUT_GRAY:
      for (size_t y = 0; y < height; ++y) {
        std::copy_n(&planes.y[y * width], width, row(y));
      }
      return;
    case MJPEG_LAYOUT_NV12:
    case MJPEG_LAYOUT_NV21: {
      // The planes are copied whole, with rows `width` bytes apart and the top row first; neither
      // the stride nor the row helper is involved.
      std::copy(planes.y.begin(), planes.y.end(), out);
      uint8_t* pairs = out + width * height;
      const bool cbFirst = layout == MJPEG_LAYOUT_NV12;
      for (size_t i = 0; i < chromaSize; ++i) {
        pairs[i * 2] = cbFirst ? planes.cb[i] : planes.cr[i];
        pairs[i * 2 + 1] = cbFirst ? planes.cr[i] : planes.cb[i];
      }
      return;
    }
    default: {  // three planes: Y, then U and V, or V and U for YV12
      std::copy(planes.y.begin(), planes.y.end(), out);
      const bool cbFirst = layout != MJPEG_LAYOUT_YV12;
      // Both chroma planes follow the luma directly. A 5 x 5 I420 image takes 25 + 9 + 9 bytes,
      // with the second chroma plane at offset 34.
      uint8_t* first = out + width * height;
      std::copy(planes.cb.begin(), planes.cb.end(), first + (cbFirst ? 0 : chromaSize));
      std::copy(planes.cr.begin(), planes.cr.end(), first + (cbFirst ? chromaSize : 0));
      return;
    }
  }
}

DemoFrameSource::DemoFrameSource(const FrameGeometry& geometry, const SampleColour& colour,
                                 uint64_t frameCount)
    : geometry_(geometry), colour_(colour), frameCount_(frameCount) {}

bool DemoFrameSource::Next(std::vector<uint8_t>* frame) {
  // At the end `frame` is left as it was.
  if (produced_ == frameCount_) return false;
  const std::vector<uint8_t> rgb =
      RenderDemoRgb(geometry_.width, geometry_.height, first_ + produced_,
                    clock_ ? clock_() : std::string());
  PackRgbFrame(rgb.data(), geometry_, colour_, frame);
  ++produced_;
  return true;
}

bool DemoFrameSource::Skip(uint64_t count, std::string*) {
  // Only the picture index moves, not the number of frames still to come: after skipping 10, the
  // first picture shows 000010 and Next still delivers the full count.
  first_ += count;
  return true;
}

}  // namespace mjpeg_encode
