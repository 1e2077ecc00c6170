// Synthetic input frames in the six pixel formats.
#include "support/frames.h"

#include <algorithm>

#include "mjpeg.h"

namespace mjpeg_test {

// Builds test frames whose bytes follow from the seed, size, stride and content kind. TightStride
// gives the bytes of one row, FrameBytes turns that into a total, and FillFrame writes that many
// bytes; MakeFrame chains the last two into a guarded buffer. The stride counts only for the two
// RGB formats, while the others are laid out tightly.
int32_t TightStride(uint32_t format, uint32_t width) {
  switch (format) {
    case FormatBgrx32: return static_cast<int32_t>(4 * width);
    case FormatBgr24: return static_cast<int32_t>(3 * width);
    case FormatYuyv:
    case FormatUyvy: return static_cast<int32_t>(2 * width);
    default: return static_cast<int32_t>(width);
  }
}

size_t FrameBytes(uint32_t format, uint32_t width, uint32_t height, int32_t stride) {
  const size_t w = width, h = height;
  switch (format) {
    case FormatBgrx32:
    case FormatBgr24:
      return h == 0 ? 0 : (h - 1) * static_cast<size_t>(stride) + TightStride(format, width);
    case FormatYuyv:
    case FormatUyvy: return 2 * w * h;
    default: return 3 * w * h / 2;
  }
}

void FillFrame(uint32_t format, uint32_t width, uint32_t height, int32_t stride,
               uint32_t seed, FrameContent content, uint8_t* frame) {
  const size_t size = FrameBytes(format, width, height, stride);
  // Adding 1 keeps seed 0 from starting the xorshift at zero, a state it could never leave.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const uint32_t dx = 1 + seed % 5, dy = 1 + seed % 3, phase = seed * 37;
  auto sample = [&](size_t column, size_t row) -> uint8_t {
    if (content == FrameContent::Noise) return static_cast<uint8_t>(next() >> 24);
    return static_cast<uint8_t>(column * dx + row * dy + phase + (next() >> 30));
  };

  const bool rgb = format == FormatBgrx32 || format == FormatBgr24;
  const size_t rowBytes = static_cast<size_t>(TightStride(format, width));
  if (rgb) {
    for (size_t i = 0; i < size; ++i) {
      const size_t row = i / static_cast<size_t>(stride), column = i % static_cast<size_t>(stride);
      // Filler draws nothing from the generator, so pixel bytes do not depend on the stride. With
      // Bgr24, width 5 and stride 16, column 15 is filler.
      frame[i] = column < rowBytes ? sample(column, row) : 0xEE;
    }
    return;
  }
  // Packed rows, or the Y plane followed by chroma rows of half the width.
  const size_t lumaBytes =
      format == FormatYuyv || format == FormatUyvy ? size : size_t{width} * height;
  // At least 1, because width 1 would otherwise divide by zero below. For a planar 4x2 frame, byte
  // 10 is chroma row 1, column 0.
  const size_t chromaRow = std::max<size_t>(1, width / 2);
  for (size_t i = 0; i < size; ++i) {
    frame[i] = i < lumaBytes ? sample(i % rowBytes, i / rowBytes)
                             : sample((i - lumaBytes) % chromaRow, (i - lumaBytes) / chromaRow);
  }
}

GuardedBuffer MakeFrame(uint32_t format, uint32_t width, uint32_t height, int32_t stride,
                        uint32_t seed, FrameContent content) {
  GuardedBuffer frame(FrameBytes(format, width, height, stride));
  FillFrame(format, width, height, stride, seed, content, frame.data());
  return frame;
}

}  // namespace mjpeg_test
