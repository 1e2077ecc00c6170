// Layout names, the frame geometry each size gives or why it does not fit,
// and the frame description the library reads.
#include "raw_layout.h"

#include <gtest/gtest.h>

#include <mjpegx.h>

namespace mjpeg_encode {
namespace {

// Checks each name against the library's layout constant, its own row order and the main name it
// is an alias of. bgr0 and bgrx32 share one library layout and differ in the row order alone.
TEST(RawLayout, NamesMapToTheLibraryLayouts) {
  constexpr struct {
    const char* name;
    uint32_t layout;
    bool bottomUp;
    const char* aliasOf;
  } kNames[] = {
      {"bgr0", MJPEG_LAYOUT_BGRX, false, nullptr},    {"rgb0", MJPEG_LAYOUT_RGBX, false, nullptr},
      {"bgra", MJPEG_LAYOUT_BGRA, false, nullptr},    {"rgba", MJPEG_LAYOUT_RGBA, false, nullptr},
      {"bgr24", MJPEG_LAYOUT_BGR24, false, nullptr},  {"rgb24", MJPEG_LAYOUT_RGB24, false, nullptr},
      {"yuyv422", MJPEG_LAYOUT_YUYV, false, nullptr}, {"uyvy422", MJPEG_LAYOUT_UYVY, false, nullptr},
      {"nv12", MJPEG_LAYOUT_NV12, false, nullptr},    {"nv21", MJPEG_LAYOUT_NV21, false, nullptr},
      {"yuv420p", MJPEG_LAYOUT_I420, false, nullptr}, {"yvu420p", MJPEG_LAYOUT_YV12, false, nullptr},
      {"yuv422p", MJPEG_LAYOUT_I422, false, nullptr}, {"yuv444p", MJPEG_LAYOUT_I444, false, nullptr},
      {"gray", MJPEG_LAYOUT_GRAY, false, nullptr},    {"bgrx32", MJPEG_LAYOUT_BGRX, true, nullptr},
      {"yuyv", MJPEG_LAYOUT_YUYV, false, "yuyv422"},  {"uyvy", MJPEG_LAYOUT_UYVY, false, "uyvy422"},
      {"i420", MJPEG_LAYOUT_I420, false, "yuv420p"},  {"yv12", MJPEG_LAYOUT_YV12, false, "yvu420p"},
  };
  for (const auto& entry : kNames) {
    SCOPED_TRACE(entry.name);
    const RawLayout* layout = FindRawLayout(entry.name);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->layout, entry.layout);
    EXPECT_EQ(layout->bottomUp, entry.bottomUp);
    // A null alias becomes an empty string on both sides, so "no alias" can be compared as text
    // like the others.
    EXPECT_STREQ(layout->aliasOf ? layout->aliasOf : "", entry.aliasOf ? entry.aliasOf : "");
    if (entry.aliasOf) {
      EXPECT_TRUE(SameLayout(*layout, *FindRawLayout(entry.aliasOf)));
    }
  }
  // Equal library layouts are not enough: the row order counts too, so bgrx32 and bgr0 are
  // different.
  EXPECT_FALSE(SameLayout(*FindRawLayout("bgrx32"), *FindRawLayout("bgr0")));
  EXPECT_FALSE(SameLayout(*FindRawLayout("yuv420p"), *FindRawLayout("yvu420p")));
  // Names match as a whole and by case: i420 is known, I420 is not, and yuv420 without its final p
  // is not either.
  for (const char* unknown : {"rgb565", "I420", "bgr24-bottom-up", "yuv420", ""}) {
    EXPECT_EQ(FindRawLayout(unknown), nullptr) << unknown;
  }
  // The order is part of the check, because the same list is shown to the user in the message for
  // an unknown --format.
  EXPECT_EQ(RawLayoutNames(),
            "bgr0, rgb0, bgra, rgba, bgr24, rgb24, yuyv422, uyvy422, nv12, nv21, yuv420p, "
            "yvu420p, yuv422p, yuv444p, gray, bgrx32, yuyv, uyvy, i420, yv12");
}

// Accepted sizes are compared number by number, refused ones by their message. For yuyv422, 33
// pixels round up to 34, at 2 bytes each 68 per row. For nv12 at 33x17 the first plane has 561
// bytes and the chroma 34 * 9 = 306. yuv420p at 65500x43714 needs 4294900500 bytes, just under 4
// GiB, while a height of 43716 passes it.
TEST(RawLayout, GeometryOfEachLayoutOrWhyTheSizeDoesNotFit) {
  constexpr struct {
    const char* layout;
    uint32_t width, height, stride;  // stride 0: compact rows
    bool bottomUp;
    size_t frameBytes;  // 0: refused
    // Both are 0 for the layouts with several planes, where no single row size describes the
    // frame.
    size_t rowBytes, geometryStride;
    // Not always the flag that was passed in: bgrx32 is bottom-up by itself, so its rows expect
    // true although the option is false.
    bool geometryBottomUp;
    const char* error;
  } kCases[] = {
      {"bgr0", 320, 240, 0, false, 320 * 240 * 4, 1280, 1280, false, ""},
      {"bgrx32", 320, 240, 0, false, 320 * 240 * 4, 1280, 1280, true, ""},
      {"bgrx32", 320, 240, 1300, false, 1300 * 240, 1280, 1300, true, ""},
      {"bgrx32", 320, 240, 1279, false, 0, 0, 0, false,
       "stride 1279 is shorter than one bgrx32 row of 1280 bytes"},
      {"rgba", 3, 2, 0, true, 24, 12, 12, true, ""},
      {"bgr24", 5, 3, 0, false, 45, 15, 15, false, ""},
      {"rgb24", 5, 3, 16, true, 48, 15, 16, true, ""},
      // Packed 4:2:2 rows hold whole pairs; chroma of odd sizes is rounded up.
      {"yuyv422", 33, 17, 0, false, 68 * 17, 68, 68, false, ""},
      {"uyvy", 2, 1, 0, false, 4, 4, 4, false, ""},
      {"uyvy422", 1, 1, 8, false, 8, 4, 8, false, ""},
      {"gray", 33, 17, 40, false, 40 * 17, 33, 40, false, ""},
      {"nv12", 33, 17, 0, false, 33 * 17 + 34 * 9, 0, 0, false, ""},
      {"nv21", 1, 1, 0, false, 3, 0, 0, false, ""},
      {"yuv420p", 33, 17, 0, false, 33 * 17 + 2 * 17 * 9, 0, 0, false, ""},
      {"yv12", 320, 240, 0, false, 320 * 240 * 3 / 2, 0, 0, false, ""},
      {"yuv422p", 33, 17, 0, false, 33 * 17 + 2 * 17 * 17, 0, 0, false, ""},
      {"yuv444p", 33, 17, 0, false, 33 * 17 * 3, 0, 0, false, ""},
      {"yuv420p", 320, 240, 640, false, 0, 0, 0, false,
       "--stride applies to the one-plane layouts (RGB, yuyv422, uyvy422, gray) only, not to "
       "yuv420p"},
      {"yuyv422", 4, 4, 0, true, 0, 0, 0, false,
       "--bottom-up applies to the RGB layouts only, not to yuyv422"},
      {"gray", 4, 4, 0, true, 0, 0, 0, false,
       "--bottom-up applies to the RGB layouts only, not to gray"},
      {"bgr24", 0, 240, 0, false, 0, 0, 0, false,
       "size 0x240 does not fit bgr24: width and height must be 1 to 65500"},
      {"bgr24", 65501, 2, 0, false, 0, 0, 0, false,
       "size 65501x2 does not fit bgr24: width and height must be 1 to 65500"},
      {"bgr24", 65500, 1, 0, false, 65500 * 3, 65500 * 3, 65500 * 3, false, ""},
      {"bgrx32", 65500, 65500, 0, false, 0, 0, 0, false,
       "size 65500x65500 does not fit bgrx32: one frame would pass 4 GiB"},
      {"yuv420p", 65500, 43716, 0, false, 0, 0, 0, false,
       "size 65500x43716 does not fit yuv420p: one frame would pass 4 GiB"},
      {"yuv420p", 65500, 43714, 0, false, size_t{65500} * 43714 / 2 * 3, 0, 0, false, ""},
      {"bgr24", 1, 2, 0x80000000u, false, 0, 0, 0, false,
       "size 1x2 does not fit bgr24: one frame would pass 4 GiB"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " " + std::to_string(entry.width) + "x" +
                 std::to_string(entry.height) + " stride " + std::to_string(entry.stride) +
                 (entry.bottomUp ? " bottom-up" : ""));
    std::string error;
    // The layout pointer is dereferenced without a check, so each row must use a name that
    // FindRawLayout knows.
    const auto geometry = MakeFrameGeometry(*FindRawLayout(entry.layout), entry.width,
                                            entry.height, entry.stride, entry.bottomUp, &error);
    if (entry.frameBytes == 0) {
      EXPECT_FALSE(geometry);
      // A 32-bit library may find the frame's sizes too large before the tool does.
      const std::string tooLarge = "size " + std::to_string(entry.width) + "x" +
                                   std::to_string(entry.height) + " does not fit " +
                                   entry.layout + ": " + ResultText(MJPEG_ERROR_TOO_LARGE);
      // Applies to 32-bit builds with exactly this text; in every other case the message has to
      // match the table.
      if (sizeof(size_t) < 8 && error == tooLarge) continue;
      EXPECT_EQ(error, entry.error);
      continue;
    }
    // A frame of more than 2 GiB may pass the sizes of a 32-bit library.
    if (!geometry && sizeof(size_t) < 8 && entry.frameBytes > 0x7fffffffu) continue;
    ASSERT_TRUE(geometry) << error;
    EXPECT_EQ(geometry->frameBytes, entry.frameBytes);
    EXPECT_EQ(geometry->rowBytes, entry.rowBytes);
    EXPECT_EQ(geometry->stride, entry.geometryStride);
    EXPECT_EQ(geometry->bottomUp, entry.geometryBottomUp);
  }
}

// The library's description of a frame in one buffer: planes one after the
// other with compact rows, and for one-plane layouts the stride and the row
// order of the input.
TEST(RawLayout, DescribesFramesAsTheyLieInTheBuffer) {
  constexpr struct {
    const char* layout;
    uint32_t width, height, stride;
    bool bottomUp;
    // For yuv420p at 3x3 the first plane takes 9 bytes and each chroma plane 2 * 2 = 4, giving
    // offsets 0, 9 and 13. In yuv422p the chroma keeps all 3 rows, so the third plane starts at 9
    // + 6 = 15.
    ptrdiff_t planeOffset[3];  // from the buffer's start; -1: unused
    // Negative for bottom-up input: the plane then starts at the last row in the buffer and steps
    // backwards. Three rgb24 rows with a stride of 16 start at 2 * 16 = 32 and advance by -16.
    ptrdiff_t planeStride[3];  // the stride a row of each used plane advances by
  } kCases[] = {
      {"rgb24", 5, 3, 0, false, {0, -1, -1}, {15, 0, 0}},
      {"rgb24", 5, 3, 16, false, {0, -1, -1}, {16, 0, 0}},
      {"rgb24", 5, 3, 16, true, {32, -1, -1}, {-16, 0, 0}},
      {"bgrx32", 2, 4, 0, false, {24, -1, -1}, {-8, 0, 0}},
      {"yuyv422", 3, 2, 0, false, {0, -1, -1}, {8, 0, 0}},
      {"gray", 3, 2, 5, false, {0, -1, -1}, {5, 0, 0}},
      {"nv12", 3, 3, 0, false, {0, 9, -1}, {3, 4, 0}},
      {"yuv420p", 3, 3, 0, false, {0, 9, 13}, {3, 2, 2}},
      {"yv12", 3, 3, 0, false, {0, 9, 13}, {3, 2, 2}},
      {"yuv422p", 3, 3, 0, false, {0, 9, 15}, {3, 2, 2}},
      {"yuv444p", 3, 3, 0, false, {0, 9, 18}, {3, 3, 3}},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " " + std::to_string(entry.width) + "x" +
                 std::to_string(entry.height) + " stride " + std::to_string(entry.stride) +
                 (entry.bottomUp ? " bottom-up" : ""));
    std::string error;
    const auto geometry = MakeFrameGeometry(*FindRawLayout(entry.layout), entry.width,
                                            entry.height, entry.stride, entry.bottomUp, &error);
    ASSERT_TRUE(geometry) << error;
    // The contents do not matter, since just addresses and sizes are compared, but the size must
    // be exactly frameBytes for the length check at the end.
    const std::vector<uint8_t> buffer(geometry->frameBytes);
    const MJPEG_Config config = GeometryConfig(*geometry);
    MJPEG_Frame frame{};
    ASSERT_EQ(DescribeFrame(config, *geometry, buffer.data(), buffer.size(), &frame), MJPEG_OK);
    for (int plane = 0; plane < 3; ++plane) {
      SCOPED_TRACE("plane " + std::to_string(plane));
      // A negative offset marks a plane the layout does not use, so what the library leaves in
      // that slot is not checked.
      if (entry.planeOffset[plane] < 0) continue;
      EXPECT_EQ(frame.plane[plane] - buffer.data(), entry.planeOffset[plane]);
      // One-plane layouts get their stride from the geometry; for the others
      // the library may also say 0, its word for compact rows.
      if (frame.stride[plane] != 0 || geometry->stride != 0) {
        EXPECT_EQ(frame.stride[plane], entry.planeStride[plane]);
      }
    }
    // One byte less must be refused, which shows that frameBytes is the smallest buffer the
    // library accepts and not a generous estimate.
    EXPECT_EQ(DescribeFrame(config, *geometry, buffer.data(), buffer.size() - 1, &frame),
              MJPEG_ERROR_INPUT_TOO_SHORT);
  }
}

TEST(RawLayout, ResultTextIsTheLibrarysWords) {
  EXPECT_EQ(ResultText(MJPEG_ERROR_OUT_OF_MEMORY), MJPEG_ResultText(MJPEG_ERROR_OUT_OF_MEMORY));
  // Guards against a function that returns the same text for every code, which a comparison for a
  // single code might not reveal.
  EXPECT_NE(ResultText(MJPEG_OK), ResultText(MJPEG_ERROR_STRIDE));
}

}  // namespace
}  // namespace mjpeg_encode
