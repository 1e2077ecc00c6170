// The six raw frame layouts the tool reads, and the geometry of one frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mjpeg_encode {

struct RawLayout {
  const char* name;        // the name users type: bgrx32, bgr24, ...
  uint32_t format;         // the library's format number
  uint32_t bytesPerPixel;  // 4 or 3 for the RGB layouts (rows bottom-up), 0 for YUV
  bool packed422;          // two pixels share one chroma pair
  bool planar420;          // Y plane, then two quarter-size chroma planes
};

// Every layout, in format-number order.
extern const RawLayout kRawLayouts[6];

// The layout of that name, or null.
const RawLayout* FindRawLayout(const std::string& name);
// "bgrx32, bgr24, yuyv, uyvy, yv12, i420", for messages.
std::string RawLayoutNames();

// One frame's geometry as the library and the input file see it.
struct FrameGeometry {
  const RawLayout* layout = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;      // bytes per row for the RGB layouts, 0 for YUV
  uint32_t frameBytes = 0;  // bytes one frame occupies in the input
  uint32_t outputBytes = 0; // the output buffer the library needs: 2 * width * height
};

// The geometry of a width x height frame in `layout` with an optional RGB
// stride (0 = rows packed tightly); on failure an explanation in `error`.
std::optional<FrameGeometry> MakeFrameGeometry(const RawLayout& layout, uint32_t width,
                                               uint32_t height, uint32_t stride,
                                               std::string* error);

}  // namespace mjpeg_encode
