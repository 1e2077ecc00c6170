// The demo pattern: it moves, it fits any size, and it is packed into each
// layout with the right byte order, row order and plane order.
#include "demo_pattern.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

FrameGeometry Geometry(const char* layout, uint32_t width, uint32_t height, uint32_t stride = 0) {
  std::string error;
  const auto geometry = MakeFrameGeometry(*FindRawLayout(layout), width, height, stride, &error);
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
    EXPECT_EQ(RenderDemoRgb(size.width, size.height, 0), first);
    if (size.height >= 16) {
      EXPECT_NE(first, second);
    }
  }
  // Colour bars on top: white at the left, black at the right.
  const std::vector<uint8_t> frame = RenderDemoRgb(640, 480, 5);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 3), (std::vector<uint8_t>{255, 255, 255}));
  const size_t topRight = 639 * 3;
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + topRight, frame.begin() + topRight + 3),
            (std::vector<uint8_t>{0, 0, 0}));
  // The counter changes in the bottom band, the bars stay.
  const std::vector<uint8_t> later = RenderDemoRgb(640, 480, 6);
  const size_t barsEnd = size_t{640} * 264 * 3, counterStart = size_t{640} * 384 * 3;
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + barsEnd, later.begin()));
  EXPECT_FALSE(std::equal(frame.begin() + counterStart, frame.end(), later.begin() + counterStart));
}

// A 4x2 image: a red 2x2 block, then a blue one.
std::vector<uint8_t> RedAndBlue() {
  std::vector<uint8_t> rgb;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      const bool red = column < 2;
      rgb.insert(rgb.end(), {uint8_t(red ? 255 : 0), 0, uint8_t(red ? 0 : 255)});
    }
  }
  return rgb;
}

TEST(PackRgbFrame, StoresEachLayoutAsTheLibraryReadsIt) {
  // Studio-range values: red Y 82 Cb 90 Cr 240, blue Y 41 Cb 240 Cr 110.
  const struct {
    const char* layout;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"yuyv", {82, 90, 82, 240, 41, 240, 41, 110, 82, 90, 82, 240, 41, 240, 41, 110}},
      {"uyvy", {90, 82, 240, 82, 240, 41, 110, 41, 90, 82, 240, 82, 240, 41, 110, 41}},
      {"i420", {82, 82, 41, 41, 82, 82, 41, 41, 90, 240, 240, 110}},
      {"yv12", {82, 82, 41, 41, 82, 82, 41, 41, 240, 110, 90, 240}},
  };
  const std::vector<uint8_t> rgb = RedAndBlue();
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.layout);
    std::vector<uint8_t> frame;
    PackRgbFrame(rgb.data(), Geometry(entry.layout, 4, 2), &frame);
    EXPECT_EQ(frame, entry.bytes);
  }
}

TEST(PackRgbFrame, StoresRgbRowsBottomUpInBlueGreenRedOrderWithTheStride) {
  // 2x2: top row red, green; bottom row blue, white.
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  const struct {
    const char* layout;
    uint32_t stride;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"bgrx32", 0, {255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}},
      {"bgr24", 0, {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}},
      {"bgr24", 8, {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " stride " + std::to_string(entry.stride));
    std::vector<uint8_t> frame;
    PackRgbFrame(rgb.data(), Geometry(entry.layout, 2, 2, entry.stride), &frame);
    EXPECT_EQ(frame, entry.bytes);
  }
}

TEST(DemoFrameSource, GivesTheRequestedNumberOfFrames) {
  DemoFrameSource source(Geometry("i420", 32, 16), 3);
  EXPECT_FALSE(source.DeclaredRate());
  std::vector<std::vector<uint8_t>> frames(1);
  while (source.Next(&frames.back())) {
    EXPECT_EQ(frames.back().size(), 32u * 16 * 3 / 2);
    EXPECT_EQ(source.FramesLeft(), 3 - frames.size());
    frames.emplace_back();
  }
  EXPECT_EQ(frames.size(), 4u);
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_EQ(source.EndProblem(), "");
}

}  // namespace
}  // namespace mjpeg_encode
