// The raw frame layouts, the checks that a frame size fits them, and the
// frame description the library reads.
#include "raw_layout.h"

namespace mjpeg_encode {

namespace {

// A frame in the input larger than this is refused (the buffers of one frame
// are allocated whole, on every worker).
constexpr uint64_t kMaxFrameBytes = UINT32_MAX;

// Bytes of one row of a one-plane layout.
uint64_t OnePlaneRowBytes(uint32_t layout, uint32_t width) {
  // Computed in 64 bits, so that no width can overflow the product.
  switch (layout) {
    case MJPEG_LAYOUT_BGRX: case MJPEG_LAYOUT_RGBX:
    case MJPEG_LAYOUT_BGRA: case MJPEG_LAYOUT_RGBA: return uint64_t{width} * 4;
    case MJPEG_LAYOUT_BGR24: case MJPEG_LAYOUT_RGB24: return uint64_t{width} * 3;
    // Two pixels share four bytes, so an odd width is rounded up to a whole pair: width 5 takes 3
    // pairs, 12 bytes.
    case MJPEG_LAYOUT_YUYV: case MJPEG_LAYOUT_UYVY: return (uint64_t{width} + 1) / 2 * 4;
    case MJPEG_LAYOUT_GRAY: return width;
  }
  // 0 marks a layout with several planes; IsOnePlaneLayout relies on it.
  return 0;
}

}  // namespace

// The array's size is repeated in the header's declaration, so a new entry changes both.
// FrameGeometry keeps pointers to entries, which is sound because the table lives as long as the
// program.
const RawLayout kRawLayouts[20] = {
    {"bgr0", MJPEG_LAYOUT_BGRX, false, nullptr},
    {"rgb0", MJPEG_LAYOUT_RGBX, false, nullptr},
    {"bgra", MJPEG_LAYOUT_BGRA, false, nullptr},
    {"rgba", MJPEG_LAYOUT_RGBA, false, nullptr},
    {"bgr24", MJPEG_LAYOUT_BGR24, false, nullptr},
    {"rgb24", MJPEG_LAYOUT_RGB24, false, nullptr},
    {"yuyv422", MJPEG_LAYOUT_YUYV, false, nullptr},
    {"uyvy422", MJPEG_LAYOUT_UYVY, false, nullptr},
    {"nv12", MJPEG_LAYOUT_NV12, false, nullptr},
    {"nv21", MJPEG_LAYOUT_NV21, false, nullptr},
    {"yuv420p", MJPEG_LAYOUT_I420, false, nullptr},
    {"yvu420p", MJPEG_LAYOUT_YV12, false, nullptr},
    {"yuv422p", MJPEG_LAYOUT_I422, false, nullptr},
    {"yuv444p", MJPEG_LAYOUT_I444, false, nullptr},
    {"gray", MJPEG_LAYOUT_GRAY, false, nullptr},
    {"bgrx32", MJPEG_LAYOUT_BGRX, true, nullptr},
    {"yuyv", MJPEG_LAYOUT_YUYV, false, "yuyv422"},
    {"uyvy", MJPEG_LAYOUT_UYVY, false, "uyvy422"},
    {"i420", MJPEG_LAYOUT_I420, false, "yuv420p"},
    {"yv12", MJPEG_LAYOUT_YV12, false, "yvu420p"},
};

const RawLayout* FindRawLayout(const std::string& name) {
  for (const RawLayout& layout : kRawLayouts) {
    // The match is exact, including case. An alias returns its own entry, so comparing two results
    // by address would tell i420 from yuv420p; SameLayout does not.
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

// A range test: it holds as long as the library numbers its RGB layouts without a gap from BGRX to
// RGB24. IsYuvLayout relies on the order of the YUV values in the same way.
bool IsRgbLayout(uint32_t layout) {
  return layout >= MJPEG_LAYOUT_BGRX && layout <= MJPEG_LAYOUT_RGB24;
}
bool IsGrayLayout(uint32_t layout) { return layout == MJPEG_LAYOUT_GRAY; }
bool IsYuvLayout(uint32_t layout) {
  return layout >= MJPEG_LAYOUT_YUYV && layout <= MJPEG_LAYOUT_I444;
}
// Any width above 0 would do as the probe, since the row size is 0 only for layouts the switch
// does not list.
bool IsOnePlaneLayout(uint32_t layout) { return OnePlaneRowBytes(layout, 1) != 0; }

bool SameLayout(const RawLayout& a, const RawLayout& b) {
  // The row order counts too, because bgrx32 and bgr0 share one library value and differ only in
  // bottomUp.
  return a.layout == b.layout && a.bottomUp == b.bottomUp;
}

MJPEG_Config GeometryConfig(const FrameGeometry& geometry) {
  MJPEG_Config config{};
  // The rest stays zero from the initialization. The size field tells the library which form of
  // the struct it was given.
  config.size = sizeof(config);
  config.width = geometry.width;
  config.height = geometry.height;
  config.layout = geometry.layout->layout;
  return config;
}

std::optional<FrameGeometry> MakeFrameGeometry(const RawLayout& layout, uint32_t width,
                                               uint32_t height, uint32_t stride, bool bottomUp,
                                               std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  auto fail = [&](const std::string& why) {
    *error = "size " + size + " does not fit " + layout.name + ": " + why;
    return std::nullopt;
  };
  // Checked before any size is computed, so the row and frame sizes below stay far within 64 bits.
  if (width < 1 || height < 1 || width > kMaxFrameDimension || height > kMaxFrameDimension) {
    return fail("width and height must be 1 to " + std::to_string(kMaxFrameDimension));
  }
  const bool onePlane = IsOnePlaneLayout(layout.layout);
  if (stride != 0 && !onePlane) {
    *error = std::string("--stride applies to the one-plane layouts (RGB, yuyv422, uyvy422, "
                         "gray) only, not to ") + layout.name;
    return std::nullopt;
  }
  // Tests only the caller's flag. A layout that is bottom-up by itself, bgrx32, passes without it.
  if (bottomUp && !IsRgbLayout(layout.layout)) {
    *error = std::string("--bottom-up applies to the RGB layouts only, not to ") + layout.name;
    return std::nullopt;
  }
  FrameGeometry geometry;
  // Keeps the address, not a copy: `layout` must outlive the geometry, as the entries of
  // kRawLayouts do.
  geometry.layout = &layout;
  geometry.width = width;
  geometry.height = height;
  geometry.bottomUp = bottomUp || layout.bottomUp;

  // The library works out the compact size and can refuse the geometry for reasons of its own. For
  // a one-plane layout the size is replaced below by one that counts the stride.
  const MJPEG_Config config = GeometryConfig(geometry);
  size_t compactBytes = 0;
  const int32_t result = MJPEG_CompactFrameSize(&config, &compactBytes);
  if (result != MJPEG_OK) return fail(ResultText(result));
  uint64_t frameBytes = compactBytes;
  if (onePlane) {
    const uint64_t rowBytes = OnePlaneRowBytes(layout.layout, width);
    // The cast loses nothing: the widest row is 65500 * 4 = 262000 bytes.
    if (stride == 0) stride = static_cast<uint32_t>(rowBytes);
    if (stride < rowBytes) {
      *error = "stride " + std::to_string(stride) + " is shorter than one " + layout.name +
               " row of " + std::to_string(rowBytes) + " bytes";
      return std::nullopt;
    }
    // The last row counts with its padding too. A bgr24 frame of 638x480 has rows of 1914 bytes;
    // with a stride of 1920 it takes 1920 * 480 = 921600 bytes.
    frameBytes = uint64_t{stride} * height;
    geometry.rowBytes = static_cast<size_t>(rowBytes);
    geometry.stride = stride;
  }
  // The dimension limits alone do not prevent this: 65500x65500 at four bytes a pixel is over 17
  // billion bytes.
  if (frameBytes > kMaxFrameBytes) {
    return fail("one frame would pass 4 GiB");
  }
  geometry.frameBytes = static_cast<size_t>(frameBytes);
  return geometry;
}

int32_t DescribeFrame(const MJPEG_Config& config, const FrameGeometry& geometry,
                      const uint8_t* data, size_t length, MJPEG_Frame* frame) {
  // Checked against the size with padding, which the library's compact description knows nothing
  // about.
  if (length < geometry.frameBytes) return MJPEG_ERROR_INPUT_TOO_SHORT;
  const int32_t result = MJPEG_FillFrame(&config, data, length, frame);
  // A stride of 0 means several planes, for which the library's compact description is already
  // final.
  if (result != MJPEG_OK || geometry.stride == 0) return result;
  // A one-plane layout: its own stride, and for bottom-up rows the top row
  // last in the buffer with a negative stride.
  const ptrdiff_t stride = static_cast<ptrdiff_t>(geometry.stride);
  if (geometry.bottomUp) {
    // Points at the start of the last row in memory, which is the top of the picture. With a
    // stride of 2560 and 480 rows that is 2560 * 479 = 1226240 bytes in; each step of -stride then
    // goes one row down the picture.
    frame->plane[0] = data + geometry.stride * (geometry.height - size_t{1});
    frame->stride[0] = -stride;
  } else {
    frame->plane[0] = data;
    frame->stride[0] = stride;
  }
  return MJPEG_OK;
}

std::string ResultText(int32_t result) { return MJPEG_ResultText(result); }

}  // namespace mjpeg_encode
