// Layout names and the frame geometry each size gives, or why it does not fit.
#include "raw_layout.h"

#include <gtest/gtest.h>

#include <mjpeg.h>

namespace mjpeg_encode {
namespace {

TEST(RawLayout, NamesMapToTheLibraryFormats) {
  constexpr struct {
    const char* name;
    uint32_t format;
  } kNames[] = {{"bgrx32", FormatBgrx32}, {"bgr24", FormatBgr24},    {"yuyv", FormatYuyv},
                {"uyvy", FormatUyvy},     {"yv12", FormatYvuPlanar}, {"i420", FormatYuvPlanar}};
  for (const auto& entry : kNames) {
    SCOPED_TRACE(entry.name);
    const RawLayout* layout = FindRawLayout(entry.name);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->format, entry.format);
  }
  EXPECT_EQ(FindRawLayout("rgb565"), nullptr);
  EXPECT_EQ(FindRawLayout("I420"), nullptr);
  EXPECT_EQ(RawLayoutNames(), "bgrx32, bgr24, yuyv, uyvy, yv12, i420");
}

TEST(RawLayout, GeometryOfEachLayoutOrWhyTheSizeDoesNotFit) {
  constexpr struct {
    const char* layout;
    uint32_t width, height, stride;  // stride 0: rows packed tightly
    uint32_t frameBytes;             // 0: refused
    uint32_t geometryStride;
    const char* error;
  } kCases[] = {
      {"bgrx32", 320, 240, 0, 320 * 240 * 4, 1280, ""},
      {"bgrx32", 320, 240, 1300, 1300 * 240, 1300, ""},
      {"bgrx32", 320, 240, 1279, 0, 0, "stride 1279 is shorter than one bgrx32 row of 1280 bytes"},
      {"bgr24", 5, 3, 0, 45, 15, ""},
      {"bgr24", 5, 3, 16, 48, 16, ""},
      {"yuyv", 320, 240, 0, 320 * 240 * 2, 0, ""},
      {"yuyv", 321, 240, 0, 0, 0, "size 321x240 does not fit yuyv: the width must be even"},
      {"uyvy", 2, 1, 0, 4, 0, ""},
      {"uyvy", 320, 240, 640, 0, 0, "--stride applies to bgrx32 and bgr24 only, not to uyvy"},
      {"yv12", 320, 240, 0, 320 * 240 * 3 / 2, 0, ""},
      {"i420", 320, 241, 0, 0, 0, "size 320x241 does not fit i420: the height must be even"},
      {"i420", 2, 2, 0, 6, 0, ""},
      {"bgr24", 0, 240, 0, 0, 0, "size 0x240 does not fit bgr24: width and height must be 1 to 65500"},
      {"bgr24", 65501, 2, 0, 0, 0, "size 65501x2 does not fit bgr24: width and height must be 1 to 65500"},
      {"bgr24", 65500, 1, 0, 65500 * 3, 65500 * 3, ""},
      {"bgrx32", 65500, 65500, 0, 0, 0,
       "size 65500x65500 does not fit bgrx32: the frame, or its output buffer of 2 x width x "
       "height bytes, would pass 4 GiB"},
      {"i420", 65500, 32788, 0, 0, 0,
       "size 65500x32788 does not fit i420: the frame, or its output buffer of 2 x width x "
       "height bytes, would pass 4 GiB"},
      {"i420", 65500, 32786, 0, 65500u * 32786 / 2 * 3, 0, ""},
      {"bgr24", 1, 2, 0x80000000u, 0, 0, "stride 2147483648 is above 2147483647"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " " + std::to_string(entry.width) + "x" +
                 std::to_string(entry.height) + " stride " + std::to_string(entry.stride));
    std::string error;
    const auto geometry = MakeFrameGeometry(*FindRawLayout(entry.layout), entry.width,
                                            entry.height, entry.stride, &error);
    if (entry.frameBytes == 0) {
      EXPECT_FALSE(geometry);
      EXPECT_EQ(error, entry.error);
      continue;
    }
    ASSERT_TRUE(geometry) << error;
    EXPECT_EQ(geometry->frameBytes, entry.frameBytes);
    EXPECT_EQ(geometry->stride, entry.geometryStride);
    EXPECT_EQ(geometry->outputBytes, 2 * entry.width * entry.height);
  }
}

}  // namespace
}  // namespace mjpeg_encode
