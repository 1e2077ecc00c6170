// The built-in moving test pattern.
#include "demo_pattern.h"

#include <mjpeg.h>

#include <algorithm>
#include <string>

namespace mjpeg_encode {

namespace {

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

  void Put(int64_t x, int64_t y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* pixel = &rgb_[(static_cast<size_t>(y) * width_ + static_cast<size_t>(x)) * 3];
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
  }
  void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgb colour) {
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) Put(x, y, colour);
    }
  }
  std::vector<uint8_t> Take() { return std::move(rgb_); }

 private:
  int64_t width_, height_;
  std::vector<uint8_t> rgb_;
};

// The value at gradient column x: a sawtooth one frame width long.
uint8_t GradientLevel(uint64_t x, uint32_t width) {
  return static_cast<uint8_t>((x % width) * 256 / width);
}

void DrawCounter(Canvas& canvas, int64_t top, int64_t bandHeight, uint64_t index) {
  const int64_t scale = std::max<int64_t>(1, bandHeight / (kDigitHeight + 2));
  const int64_t y0 = top + (bandHeight - kDigitHeight * scale) / 2;
  std::string digits = std::to_string(index % 1000000);
  digits.insert(0, kCounterDigits - digits.size(), '0');
  int64_t x0 = scale;
  for (char digit : digits) {
    const uint8_t* glyph = kDigitFont[digit - '0'];
    for (int row = 0; row < kDigitHeight; ++row) {
      for (int column = 0; column < kDigitWidth; ++column) {
        if ((glyph[row] >> (kDigitWidth - 1 - column) & 1) == 0) continue;
        canvas.Fill(x0 + column * scale, y0 + row * scale, x0 + (column + 1) * scale,
                    y0 + (row + 1) * scale, kCounterInk);
      }
    }
    x0 += (kDigitWidth + 1) * scale;
  }
}

uint8_t LumaOf(const uint8_t* p) {
  return static_cast<uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}
// The offsets keep the sums positive before the shift.
uint8_t CbOf(int r, int g, int b) {
  return static_cast<uint8_t>((-38 * r - 74 * g + 112 * b + 128 + (128 << 8)) >> 8);
}
uint8_t CrOf(int r, int g, int b) {
  return static_cast<uint8_t>((112 * r - 94 * g - 18 * b + 128 + (128 << 8)) >> 8);
}

// Chroma of the pixels at offsets `pixels` of `rgb`, averaged.
template <size_t N>
void AverageChroma(const uint8_t* rgb, const size_t (&pixels)[N], uint8_t* cb, uint8_t* cr) {
  int r = 0, g = 0, b = 0;
  for (size_t pixel : pixels) {
    r += rgb[pixel * 3];
    g += rgb[pixel * 3 + 1];
    b += rgb[pixel * 3 + 2];
  }
  constexpr int count = static_cast<int>(N);
  r = (r + count / 2) / count;
  g = (g + count / 2) / count;
  b = (b + count / 2) / count;
  *cb = CbOf(r, g, b);
  *cr = CrOf(r, g, b);
}

}  // namespace

std::vector<uint8_t> RenderDemoRgb(uint32_t width, uint32_t height, uint64_t index) {
  Canvas canvas(width, height);
  const int64_t barsBottom = int64_t{height} * 55 / 100;
  const int64_t gradientBottom = int64_t{height} * 80 / 100;
  for (int bar = 0; bar < 8; ++bar) {
    canvas.Fill(int64_t{width} * bar / 8, 0, int64_t{width} * (bar + 1) / 8, barsBottom,
                kBars[bar]);
  }
  for (int64_t y = barsBottom; y < gradientBottom; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t level = GradientLevel(x + index * kGradientSpeed, width);
      const uint8_t across = static_cast<uint8_t>((y - barsBottom) * 255 /
                                                  std::max<int64_t>(1, gradientBottom - barsBottom - 1));
      canvas.Put(x, y, Rgb{level, static_cast<uint8_t>(255 - level), across});
    }
  }
  canvas.Fill(0, gradientBottom, width, height, kCounterBackground);
  DrawCounter(canvas, gradientBottom, height - gradientBottom, index);
  return canvas.Take();
}

void PackRgbFrame(const uint8_t* rgb, const FrameGeometry& geometry, std::vector<uint8_t>* frame) {
  const RawLayout& layout = *geometry.layout;
  const size_t width = geometry.width, height = geometry.height;
  frame->assign(geometry.frameBytes, 0);
  uint8_t* out = frame->data();
  if (layout.bytesPerPixel != 0) {
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* source = rgb + y * width * 3;
      uint8_t* row = out + (height - 1 - y) * geometry.stride;
      for (size_t x = 0; x < width; ++x) {
        uint8_t* pixel = row + x * layout.bytesPerPixel;
        pixel[0] = source[x * 3 + 2];
        pixel[1] = source[x * 3 + 1];
        pixel[2] = source[x * 3];
        if (layout.bytesPerPixel == 4) pixel[3] = 255;
      }
    }
  } else if (layout.packed422) {
    const bool lumaFirst = layout.format == FormatYuyv;
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < width; x += 2) {
        const size_t first = y * width + x;
        uint8_t* pair = out + first * 2;
        uint8_t cb = 0, cr = 0;
        AverageChroma(rgb, {first, first + 1}, &cb, &cr);
        const uint8_t y0 = LumaOf(rgb + first * 3), y1 = LumaOf(rgb + (first + 1) * 3);
        if (lumaFirst) {
          pair[0] = y0, pair[1] = cb, pair[2] = y1, pair[3] = cr;
        } else {
          pair[0] = cb, pair[1] = y0, pair[2] = cr, pair[3] = y1;
        }
      }
    }
  } else {
    const size_t chromaWidth = width / 2, chromaSize = chromaWidth * (height / 2);
    const bool cbFirst = layout.format == FormatYuvPlanar;
    uint8_t* cbPlane = out + width * height + (cbFirst ? 0 : chromaSize);
    uint8_t* crPlane = out + width * height + (cbFirst ? chromaSize : 0);
    for (size_t i = 0; i < width * height; ++i) out[i] = LumaOf(rgb + i * 3);
    for (size_t y = 0; y < height; y += 2) {
      for (size_t x = 0; x < width; x += 2) {
        const size_t topLeft = y * width + x;
        const size_t chroma = (y / 2) * chromaWidth + x / 2;
        AverageChroma(rgb, {topLeft, topLeft + 1, topLeft + width, topLeft + width + 1},
                      &cbPlane[chroma], &crPlane[chroma]);
      }
    }
  }
}

DemoFrameSource::DemoFrameSource(const FrameGeometry& geometry, uint64_t frameCount)
    : geometry_(geometry), frameCount_(frameCount) {}

bool DemoFrameSource::Next(std::vector<uint8_t>* frame) {
  if (produced_ == frameCount_) return false;
  const std::vector<uint8_t> rgb = RenderDemoRgb(geometry_.width, geometry_.height, produced_);
  PackRgbFrame(rgb.data(), geometry_, frame);
  ++produced_;
  return true;
}

}  // namespace mjpeg_encode
