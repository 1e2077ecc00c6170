// The raw frame layouts the tool reads, by name, the geometry of one frame,
// and the library's description of a frame held in one buffer.
#pragma once

#include <mjpegx.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mjpeg_encode {

// The largest width and height the library encodes; 1 is the smallest.
constexpr uint32_t kMaxFrameDimension = 65500;

struct RawLayout {
  const char* name;     // the name users type: ffmpeg's pixel-format name, bgrx32 or an alias
  uint32_t layout;      // the library's MJPEG_LAYOUT_ value
  bool bottomUp;        // rows always bottom-up, as in a Windows bitmap (bgrx32)
  const char* aliasOf;  // the name an alias stands for; null for the others
};

// Every layout: ffmpeg's names first, then bgrx32, then the aliases.
extern const RawLayout kRawLayouts[20];

// The layout of that name, or null.
const RawLayout* FindRawLayout(const std::string& name);
// "bgr0, rgb0, ..., yv12", for messages.
std::string RawLayoutNames();

// What the library layout holds.
bool IsRgbLayout(uint32_t layout);
bool IsGrayLayout(uint32_t layout);
bool IsYuvLayout(uint32_t layout);
// One plane (the RGB layouts, yuyv422, uyvy422, gray): the layouts that
// --stride and, for RGB, --bottom-up apply to.
bool IsOnePlaneLayout(uint32_t layout);
// The same samples, whatever the name: i420 is yuv420p, bgrx32 is not bgr0.
bool SameLayout(const RawLayout& a, const RawLayout& b);

// One frame's geometry as the input file holds it.
struct FrameGeometry {
  const RawLayout* layout = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool bottomUp = false;  // rows bottom-up: bgrx32, or an RGB layout with --bottom-up
  size_t rowBytes = 0;    // bytes of one row of a one-plane layout; 0 for several planes
  size_t stride = 0;      // bytes from one row to the next of a one-plane layout; 0 for several planes
  size_t frameBytes = 0;  // bytes one frame occupies in the input
};

// The geometry of a width x height frame in `layout`, with an optional
// stride for one-plane layouts (0 = compact rows) and bottom-up rows for the
// RGB layouts; on failure an explanation in `error`.
std::optional<FrameGeometry> MakeFrameGeometry(const RawLayout& layout, uint32_t width,
                                               uint32_t height, uint32_t stride, bool bottomUp,
                                               std::string* error);

// The library configuration of that geometry, all else at its defaults.
MJPEG_Config GeometryConfig(const FrameGeometry& geometry);

// Describes the frame in `data` (geometry.frameBytes bytes) for the library
// configured with `config`: compact rows through MJPEG_FillFrame, then, for a
// one-plane layout, its stride and row order. Returns the library's result.
int32_t DescribeFrame(const MJPEG_Config& config, const FrameGeometry& geometry,
                      const uint8_t* data, size_t length, MJPEG_Frame* frame);

// The library's words for a result code.
std::string ResultText(int32_t result);

}  // namespace mjpeg_encode
