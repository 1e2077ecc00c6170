// Frames for the session tests: the six layouts built from one picture, each
// in a guarded buffer of exactly its own size (a read past it faults), with
// the planes that an encoder of the frame should reproduce.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "mjpeg.h"
#include "support/guarded_buffer.h"
#include "support/test_random.h"

namespace mjpeg_test {

inline uint8_t ToByte(double v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// A picture given per pixel (x, y from the top-left) in three channels: R, G,
// B for the RGB layouts, Y, Cb, Cr (studio range) for the YUV layouts.
using Channels = std::function<void(double x, double y, double out[3])>;

// A smooth picture that differs from its mirror images in both directions.
inline void SmoothPicture(double x, double y, double out[3]) {
  out[0] = 128 + 90 * std::sin(0.045 * x + 0.3) + 20 * std::cos(0.03 * y);
  out[1] = 128 + 90 * std::sin(0.037 * y + 1.1);
  out[2] = 128 + 80 * std::cos(0.021 * (x + 2 * y));
}

// The same for the YUV layouts, in a range whose RGB stays within 0..255.
inline void SmoothYuvPicture(double x, double y, double out[3]) {
  out[0] = 128 + 50 * std::sin(0.045 * x + 0.3) + 10 * std::cos(0.03 * y);
  out[1] = 128 + 20 * std::sin(0.037 * y + 1.1);
  out[2] = 128 + 20 * std::cos(0.021 * (x + 2 * y));
}

// Samples of the decoded image's layout: Y w x h, chroma ceil(w/2) x ceil(h/2).
struct Planes {
  int width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
};

inline bool IsRgb(uint32_t format) { return format == FormatBgrx32 || format == FormatBgr24; }
inline bool IsPacked(uint32_t format) { return format == FormatYuyv || format == FormatUyvy; }
inline bool IsPlanar(uint32_t format) { return format == FormatYvuPlanar || format == FormatYuvPlanar; }
inline int BytesPerPixel(uint32_t format) { return format == FormatBgrx32 ? 4 : 3; }

inline int32_t TightStride(uint32_t format, uint32_t width) {
  return IsRgb(format) ? static_cast<int32_t>(width) * BytesPerPixel(format)
                       : static_cast<int32_t>(width) * 2;
}

// The bytes a frame needs: (h - 1) * stride + one row for RGB, 2 w h for the
// packed layouts, 3 w h / 2 for the planar ones.
inline size_t FrameBytes(uint32_t format, uint32_t width, uint32_t height, int32_t stride) {
  const size_t w = width, h = height;
  if (IsRgb(format)) return h == 0 ? 0 : (h - 1) * stride + w * BytesPerPixel(format);
  if (IsPacked(format)) return 2 * w * h;
  return 3 * w * h / 2;
}

struct TestFrame {
  uint32_t format = 0, width = 0, height = 0;
  int32_t stride = 0;
  GuardedBuffer bytes;
  Planes expected;  // what the encoded picture should show
};

// Builds the frame of `picture` in `format`. RGB rows are stored bottom-up
// `stride` apart, with random filler between rows and random X bytes; the
// packed layouts carry the chroma of each pair's centre; the planar ones a
// chroma sample per 2x2 block, w / 2 x h / 2 of them at 4Q and 5Q
// (Q = w h / 4). `expected` holds the studio-range conversion of the picture
// (RGB), or the frame's own samples with chroma averaged over each row pair
// (packed); a missing chroma column or row repeats its neighbour, and a frame
// with none at all shows neutral chroma.
inline TestFrame BuildFrame(uint32_t format, uint32_t width, uint32_t height, int32_t stride,
                            const Channels& picture, uint32_t seed = 1) {
  TestFrame frame;
  frame.format = format;
  frame.width = width;
  frame.height = height;
  frame.stride = stride;
  TestRandom random(seed);
  frame.bytes = GuardedBuffer(FrameBytes(format, width, height, stride));
  for (size_t i = 0; i < frame.bytes.size(); ++i) frame.bytes[i] = random.Byte();

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Planes& e = frame.expected;
  e.width = w;
  e.height = h;
  e.y.assign(static_cast<size_t>(w) * h, 0);
  e.cb.assign(static_cast<size_t>(cw) * ch, 128);
  e.cr.assign(static_cast<size_t>(cw) * ch, 128);
  double c[3];

  if (IsRgb(format)) {
    const int p = BytesPerPixel(format);
    std::vector<double> cbFull(static_cast<size_t>(w) * h), crFull(cbFull.size());
    for (int y = 0; y < h; ++y) {
      uint8_t* row = frame.bytes.data() + static_cast<size_t>(h - 1 - y) * stride;
      for (int x = 0; x < w; ++x) {
        picture(x, y, c);
        const uint8_t r = ToByte(c[0]), g = ToByte(c[1]), b = ToByte(c[2]);
        row[p * x] = b;
        row[p * x + 1] = g;
        row[p * x + 2] = r;
        const size_t i = static_cast<size_t>(y) * w + x;
        e.y[i] = ToByte(16 + 219.0 / 255 * (0.299 * r + 0.587 * g + 0.114 * b));
        cbFull[i] = 128 + 224.0 / 255 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
        crFull[i] = 128 + 224.0 / 255 * (0.5 * r - 0.418688 * g - 0.081312 * b);
      }
    }
    for (int cy = 0; cy < ch; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        double sumCb = 0, sumCr = 0;
        int n = 0;
        for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y) {
          for (int x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x) {
            sumCb += cbFull[static_cast<size_t>(y) * w + x];
            sumCr += crFull[static_cast<size_t>(y) * w + x];
            ++n;
          }
        }
        e.cb[static_cast<size_t>(cy) * cw + cx] = ToByte(sumCb / n);
        e.cr[static_cast<size_t>(cy) * cw + cx] = ToByte(sumCr / n);
      }
    }
  } else if (IsPacked(format)) {
    const int lumaOffset = format == FormatYuyv ? 0 : 1;
    const int chromaOffset = 1 - lumaOffset;
    const int pairs = w / 2;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = frame.bytes.data() + static_cast<size_t>(y) * 2 * w;
      for (int x = 0; x < w; ++x) {
        picture(x, y, c);
        const uint8_t luma = ToByte(c[0]);
        row[4 * (x / 2) + lumaOffset + 2 * (x % 2)] = luma;
        e.y[static_cast<size_t>(y) * w + x] = luma;
      }
      for (int q = 0; q < pairs; ++q) {
        picture(2 * q + 0.5, y, c);
        row[4 * q + chromaOffset] = ToByte(c[1]);
        row[4 * q + chromaOffset + 2] = ToByte(c[2]);
      }
    }
    for (int cy = 0; cy < ch; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        const int q = std::min(cx, pairs - 1);
        if (q < 0) continue;  // one pixel wide: neutral
        double sumCb = 0, sumCr = 0;
        int n = 0;
        for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y) {
          const uint8_t* row = frame.bytes.data() + static_cast<size_t>(y) * 2 * w;
          sumCb += row[4 * q + chromaOffset];
          sumCr += row[4 * q + chromaOffset + 2];
          ++n;
        }
        e.cb[static_cast<size_t>(cy) * cw + cx] = ToByte(sumCb / n);
        e.cr[static_cast<size_t>(cy) * cw + cx] = ToByte(sumCr / n);
      }
    }
  } else {
    const size_t quarter = static_cast<size_t>(w) * h / 4;
    const int planeWidth = w / 2, planeHeight = h / 2;
    uint8_t* luma = frame.bytes.data();
    uint8_t* second = luma + 4 * quarter;
    uint8_t* third = luma + 5 * quarter;
    uint8_t* cbPlane = format == FormatYuvPlanar ? second : third;
    uint8_t* crPlane = format == FormatYuvPlanar ? third : second;
    // Chroma first: with w h not a multiple of 4 the second plane starts
    // inside the last luma row, whose bytes are written last and win.
    for (int cy = 0; cy < planeHeight; ++cy) {
      for (int cx = 0; cx < planeWidth; ++cx) {
        picture(2 * cx + 0.5, 2 * cy + 0.5, c);
        cbPlane[static_cast<size_t>(cy) * planeWidth + cx] = ToByte(c[1]);
        crPlane[static_cast<size_t>(cy) * planeWidth + cx] = ToByte(c[2]);
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        picture(x, y, c);
        luma[static_cast<size_t>(y) * w + x] = ToByte(c[0]);
        e.y[static_cast<size_t>(y) * w + x] = ToByte(c[0]);
      }
    }
    if (planeWidth > 0 && planeHeight > 0) {
      for (int cy = 0; cy < ch; ++cy) {
        for (int cx = 0; cx < cw; ++cx) {
          const size_t source = static_cast<size_t>(std::min(cy, planeHeight - 1)) * planeWidth +
                                std::min(cx, planeWidth - 1);
          e.cb[static_cast<size_t>(cy) * cw + cx] = cbPlane[source];
          e.cr[static_cast<size_t>(cy) * cw + cx] = crPlane[source];
        }
      }
    }
  }
  return frame;
}

}  // namespace mjpeg_test
