// The demo pattern: it moves, it fits any size, and it is packed into each
// layout with the right byte order, row order and plane order.
#include "demo_pattern.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

// The layout name must be one that FindRawLayout knows. A stride of 0 gives compact rows. The
// check is an EXPECT since gtest's ASSERT macros cannot be used in a function that returns a
// value.
FrameGeometry Geometry(const char* layout, uint32_t width, uint32_t height, uint32_t stride = 0,
                       bool bottomUp = false) {
  std::string error;
  const auto geometry =
      MakeFrameGeometry(*FindRawLayout(layout), width, height, stride, bottomUp, &error);
  EXPECT_TRUE(geometry) << error;
  return *geometry;
}

TEST(DemoPattern, MovesFromFrameToFrameAndFitsAnySize) {
  constexpr struct {
    uint32_t width, height;
  } kSizes[] = {{1, 1}, {2, 2}, {3, 5}, {16, 16}, {641, 17}, {640, 480}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::vector<uint8_t> first = RenderDemoRgb(size.width, size.height, 0);
    const std::vector<uint8_t> second = RenderDemoRgb(size.width, size.height, 1);
    ASSERT_EQ(first.size(), size_t{size.width} * size.height * 3);
    // The same frame number must give the same picture, as the encoder tests render it again to
    // compare with decoded output.
    EXPECT_EQ(RenderDemoRgb(size.width, size.height, 0), first);
    // Movement is asked for only from 16 rows up; the smaller sizes just have to give a repeatable
    // buffer of the right size.
    if (size.height >= 16) {
      EXPECT_NE(first, second);
    }
  }
  // Colour bars on top: white at the left, black at the right.
  const std::vector<uint8_t> frame = RenderDemoRgb(640, 480, 5);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 3), (std::vector<uint8_t>{255, 255, 255}));
  // Byte offset of the last pixel in the top row: 3 bytes for each of the 639 pixels before it.
  const size_t topRight = 639 * 3;
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + topRight, frame.begin() + topRight + 3),
            (std::vector<uint8_t>{0, 0, 0}));
  // The counter changes in the bottom band, the bars stay.
  const std::vector<uint8_t> later = RenderDemoRgb(640, 480, 6);
  // Byte offsets of rows 264 and 384, that is 55% and 80% of the 480 rows. What lies between them
  // is left unchecked.
  const size_t barsEnd = size_t{640} * 264 * 3, counterStart = size_t{640} * 384 * 3;
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + barsEnd, later.begin()));
  EXPECT_FALSE(std::equal(frame.begin() + counterStart, frame.end(), later.begin() + counterStart));
}

// An image of red pixels left of `redColumns` and blue ones from there.
std::vector<uint8_t> RedAndBlue(uint32_t width, uint32_t height, uint32_t redColumns) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3, 0);
  for (size_t pixel = 0; pixel < size_t{width} * height; ++pixel) {
    // The remainder is the pixel's column. Green stays 0 from the fill above, so just red and blue
    // are set.
    const bool red = pixel % width < redColumns;
    rgb[3 * pixel] = red ? 255 : 0;
    rgb[3 * pixel + 2] = red ? 0 : 255;
  }
  return rgb;
}

TEST(PackRgbFrame, StoresEachYuvLayoutAsTheLibraryReadsIt) {
  // Red and blue are (Y, Cb, Cr) (81, 90, 240) and (41, 240, 110) in limited
  // range BT.601, (76, 85, 255) and (29, 255, 107) in full range, (63, 102,
  // 240) and (32, 240, 118) in limited range BT.709.
  constexpr SampleColour kLimited601{MJPEG_RANGE_LIMITED, MJPEG_MATRIX_BT601};
  constexpr SampleColour kFull601{MJPEG_RANGE_FULL, MJPEG_MATRIX_BT601};
  constexpr SampleColour kLimited709{MJPEG_RANGE_LIMITED, MJPEG_MATRIX_BT709};
  // Luma traced for red: 16 + 219 x 0.299 = 81.48 in limited range BT.601, 255 x 0.299 = 76.2 in
  // full range, 16 + 219 x 0.2126 = 62.6 in BT.709, stored as 81, 76 and 63. The column split
  // falls between chroma samples, so no sample mixes both colours. At odd sizes the last column or
  // row stands alone: yuyv at 3x1 stores its third pixel's luma twice to fill the pair, and
  // yuv420p at 3x3 has 2x2 chroma planes, 9 + 4 + 4 = 17 bytes.
  const struct {
    const char* layout;
    uint32_t width, height, redColumns;
    SampleColour colour;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"yuyv422", 4, 2, 2, kLimited601, {81, 90, 81, 240, 41, 240, 41, 110, 81, 90, 81, 240, 41, 240, 41, 110}},
      {"uyvy422", 4, 2, 2, kLimited601, {90, 81, 240, 81, 240, 41, 110, 41, 90, 81, 240, 81, 240, 41, 110, 41}},
      {"yuyv", 3, 1, 2, kLimited601, {81, 90, 81, 240, 41, 240, 41, 110}},
      {"yuv420p", 4, 2, 2, kLimited601, {81, 81, 41, 41, 81, 81, 41, 41, 90, 240, 240, 110}},
      {"yvu420p", 4, 2, 2, kLimited601, {81, 81, 41, 41, 81, 81, 41, 41, 240, 110, 90, 240}},
      {"nv12", 4, 2, 2, kLimited601, {81, 81, 41, 41, 81, 81, 41, 41, 90, 240, 240, 110}},
      {"nv21", 4, 2, 2, kLimited601, {81, 81, 41, 41, 81, 81, 41, 41, 240, 90, 110, 240}},
      {"yuv422p", 4, 2, 2, kLimited601,
       {81, 81, 41, 41, 81, 81, 41, 41, 90, 240, 90, 240, 240, 110, 240, 110}},
      {"yuv444p", 2, 2, 1, kLimited601, {81, 41, 81, 41, 90, 240, 90, 240, 240, 110, 240, 110}},
      {"yuv420p", 3, 3, 2, kLimited601,
       {81, 81, 41, 81, 81, 41, 81, 81, 41, 90, 240, 90, 240, 240, 110, 240, 110}},
      {"yuv420p", 4, 2, 2, kFull601, {76, 76, 29, 29, 76, 76, 29, 29, 85, 255, 255, 107}},
      {"i420", 4, 2, 2, kLimited709, {63, 63, 32, 32, 63, 63, 32, 32, 102, 240, 240, 118}},
      {"gray", 4, 2, 2, kFull601, {76, 76, 29, 29, 76, 76, 29, 29}},
      {"gray", 4, 2, 2, kLimited601, {81, 81, 41, 41, 81, 81, 41, 41}},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " " + std::to_string(entry.width) + "x" +
                 std::to_string(entry.height) + " range " + std::to_string(entry.colour.range) +
                 " matrix " + std::to_string(entry.colour.matrix));
    const std::vector<uint8_t> rgb = RedAndBlue(entry.width, entry.height, entry.redColumns);
    std::vector<uint8_t> frame;
    PackRgbFrame(rgb.data(), Geometry(entry.layout, entry.width, entry.height), entry.colour,
                 &frame);
    EXPECT_EQ(frame, entry.bytes);
  }
}

TEST(PackRgbFrame, StoresRgbInTheLayoutsByteOrderRowOrderAndStride) {
  // 2x2: top row red, green; bottom row blue, white.
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // The fourth byte of a 32-bit pixel is 255 in each layout here. bgrx32 without the bottom-up
  // flag gives the same bytes as bgr0 with it, so bgrx32 stores the bottom row first by itself.
  // With stride 8 a 24-bit row is 2 x 3 = 6 bytes of pixels and 2 zero bytes, also after the last
  // row.
  const struct {
    const char* layout;
    uint32_t stride;
    bool bottomUp;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"bgrx32", 0, false, {255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}},
      {"bgr0", 0, false, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
      {"bgr0", 0, true, {255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}},
      {"rgb0", 0, false, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
      {"bgra", 0, false, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
      {"rgba", 0, false, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
      {"bgr24", 0, false, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}},
      {"rgb24", 0, true, {0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}},
      {"bgr24", 8, true, {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}},
      {"rgb24", 8, false, {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " stride " + std::to_string(entry.stride) +
                 (entry.bottomUp ? " bottom-up" : ""));
    std::vector<uint8_t> frame;
    PackRgbFrame(rgb.data(), Geometry(entry.layout, 2, 2, entry.stride, entry.bottomUp),
                 SampleColour{}, &frame);
    EXPECT_EQ(frame, entry.bytes);
  }
}

TEST(PackRgbFrame, OnePlaneYuvRowsTakeTheStride) {
  const std::vector<uint8_t> rgb = RedAndBlue(2, 2, 1);
  std::vector<uint8_t> frame;
  PackRgbFrame(rgb.data(), Geometry("gray", 2, 2, 3), SampleColour{MJPEG_RANGE_FULL}, &frame);
  EXPECT_EQ(frame, (std::vector<uint8_t>{76, 29, 0, 76, 29, 0}));
  // A pair takes 4 bytes in the order Cb, Y, Cr, Y, so the lumas are at 1 and 3, and bytes 4 and 5
  // are padding. The vector is reused and must end up with just the 2 x 6 bytes of the new layout.
  PackRgbFrame(rgb.data(), Geometry("uyvy422", 2, 2, 6), SampleColour{}, &frame);
  // The pair's chroma is the average of red and blue: (127.5, 0, 127.5).
  EXPECT_EQ(frame.size(), 12u);
  EXPECT_EQ(frame[1], 81);
  EXPECT_EQ(frame[3], 41);
  EXPECT_EQ(frame[4], 0);
  EXPECT_EQ(frame[5], 0);
  // The two rows hold the same pixels, and the second starts one stride in, at byte 6. The chroma
  // bytes are compared only with each other, so how 127.5 is rounded is left open.
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4),
            std::vector<uint8_t>(frame.begin() + 6, frame.begin() + 10));
}

TEST(DemoFrameSource, GivesTheRequestedNumberOfFrames) {
  DemoFrameSource source(Geometry("i420", 32, 16), SampleColour{}, 3);
  EXPECT_FALSE(source.DeclaredRate());
  // The last element is the slot for the next frame. After the first frame the size is 1 and 3 - 1
  // = 2 are left; the call that returns false leaves one unused slot, so three frames make a size
  // of 4.
  std::vector<std::vector<uint8_t>> frames(1);
  while (source.Next(&frames.back())) {
    EXPECT_EQ(frames.back().size(), 32u * 16 * 3 / 2);
    EXPECT_EQ(source.FramesLeft(), 3 - frames.size());
    frames.emplace_back();
  }
  EXPECT_EQ(frames.size(), 4u);
  EXPECT_NE(frames[0], frames[1]);
  // Running out of frames at the requested count is a normal end, with no problem to report.
  EXPECT_EQ(source.EndProblem(), "");
}

}  // namespace
}  // namespace mjpeg_encode
