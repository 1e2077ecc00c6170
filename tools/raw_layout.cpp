// The six raw frame layouts and the checks that a frame size fits them.
#include "raw_layout.h"

#include <mjpeg.h>

#include <cstdint>

namespace mjpeg_encode {

namespace {

constexpr uint32_t kMaxDimension = 65500;

}  // namespace

const RawLayout kRawLayouts[6] = {
    {"bgrx32", FormatBgrx32, 4, false, false},
    {"bgr24", FormatBgr24, 3, false, false},
    {"yuyv", FormatYuyv, 0, true, false},
    {"uyvy", FormatUyvy, 0, true, false},
    {"yv12", FormatYvuPlanar, 0, false, true},
    {"i420", FormatYuvPlanar, 0, false, true},
};

const RawLayout* FindRawLayout(const std::string& name) {
  for (const RawLayout& layout : kRawLayouts) {
    if (name == layout.name) return &layout;
  }
  return nullptr;
}

std::string RawLayoutNames() {
  std::string names;
  for (const RawLayout& layout : kRawLayouts) {
    if (!names.empty()) names += ", ";
    names += layout.name;
  }
  return names;
}

std::optional<FrameGeometry> MakeFrameGeometry(const RawLayout& layout, uint32_t width,
                                               uint32_t height, uint32_t stride,
                                               std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  auto fail = [&](const std::string& why) {
    *error = "size " + size + " does not fit " + layout.name + ": " + why;
    return std::nullopt;
  };
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
    return fail("width and height must be 1 to " + std::to_string(kMaxDimension));
  }
  if ((layout.packed422 || layout.planar420) && width % 2 != 0) {
    return fail("the width must be even");
  }
  if (layout.planar420 && height % 2 != 0) return fail("the height must be even");

  const uint64_t pixels = uint64_t{width} * height;
  uint64_t frameBytes = 0;
  if (layout.bytesPerPixel != 0) {
    const uint64_t rowBytes = uint64_t{width} * layout.bytesPerPixel;
    if (stride == 0) stride = static_cast<uint32_t>(rowBytes);
    if (stride < rowBytes) {
      *error = "stride " + std::to_string(stride) + " is shorter than one " + layout.name +
               " row of " + std::to_string(rowBytes) + " bytes";
      return std::nullopt;
    }
    if (stride > INT32_MAX) {
      *error = "stride " + std::to_string(stride) + " is above " + std::to_string(INT32_MAX);
      return std::nullopt;
    }
    frameBytes = uint64_t{stride} * height;
  } else {
    if (stride != 0) {
      *error = std::string("--stride applies to bgrx32 and bgr24 only, not to ") + layout.name;
      return std::nullopt;
    }
    frameBytes = layout.packed422 ? 2 * pixels : pixels * 3 / 2;
  }
  if (frameBytes > UINT32_MAX || 2 * pixels > UINT32_MAX) {
    return fail("the frame, or its output buffer of 2 x width x height bytes, would pass 4 GiB");
  }
  FrameGeometry geometry;
  geometry.layout = &layout;
  geometry.width = width;
  geometry.height = height;
  geometry.stride = stride;
  geometry.frameBytes = static_cast<uint32_t>(frameBytes);
  geometry.outputBytes = static_cast<uint32_t>(2 * pixels);
  return geometry;
}

}  // namespace mjpeg_encode
