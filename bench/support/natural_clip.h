// Natural photographic frames for the benchmarks: panning crops over two
// photographs (bench/photos), scaled to the frame size and laid out in each
// of the six input layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mjpeg_bench {

struct LayoutInfo {
  uint32_t format;   // the exported Format value
  const char* name;  // as the reports print it
};

inline constexpr LayoutInfo Layouts[] = {
    {0, "BGRX32"}, {1, "BGR24"}, {2, "YUYV"}, {3, "UYVY"}, {4, "YV12"}, {5, "I420"},
};

struct FrameSize {
  uint32_t width;
  uint32_t height;
  const char* name;
};

inline constexpr FrameSize FrameSizes[] = {
    {640, 480, "640x480"}, {1280, 720, "1280x720"}, {1920, 1080, "1920x1080"}};

inline constexpr int32_t Qualities[] = {50, 75, 95};

// Bytes of one frame of a layout (RGB rows tightly packed, bottom-up).
size_t LayoutFrameBytes(uint32_t format, uint32_t width, uint32_t height);
// Row stride of the session parameters (RGB layouts; 0 for the others).
int32_t LayoutStride(uint32_t format, uint32_t width);
const char* LayoutName(uint32_t format);

// A short clip: frames of a horizontal and vertical pan across the two
// photographs placed side by side, scaled so that the frame covers most of
// their height.
struct Clip {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  std::vector<std::vector<uint8_t>> frames;
};

constexpr int ClipFrames = 8;

// The clip of one layout and size. The last clip made is kept and returned
// again while the arguments stay the same; a new request replaces it.
const Clip& NaturalClip(uint32_t format, uint32_t width, uint32_t height);

// One frame as top-down B, G, R bytes (3 * width per row), before the layout
// conversion: frame `index` of the pan at that size.
std::vector<uint8_t> PanFrameBgr(uint32_t width, uint32_t height, int index);

// The same clip for the extended interface (mjpegx.h): frames of an
// MJPEG_LAYOUT_ value with compact rows, top-down, planes one after the other
// (what MJPEG_FillFrame describes); YUV in limited range, BT.601, as
// libswscale makes it. `format` of the result holds the layout. Kept like
// NaturalClip's, separately from it.
const Clip& NaturalExtendedClip(uint32_t layout, uint32_t width, uint32_t height);

}  // namespace mjpeg_bench
