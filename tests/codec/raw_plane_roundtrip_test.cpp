// Raw 4:2:0 planes through the compressor's whole lifecycle into a memory
// sink, decoded by stb_image and by ffmpeg, under every processor class this
// processor has; and a frame larger than the sink's capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "codec/compress_context.h"
#include "simd/processor_classes.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"
#include "support/decoders.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

enum class Content { Smooth, Detailed };

uint32_t Hash(int x, int y, int salt) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(salt) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// Planes whose colours stay inside the RGB cube, so that stb's RGB output
// converts back without clipping.
YuvImage MakeImage(int width, int height, Content content) {
  YuvImage image;
  image.width = width;
  image.height = height;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  if (content == Content::Smooth) {
    image.y = MakePlane(width, height, [&](int x, int y) {
      return 60 + 100 * x / std::max(1, width) + 40 * y / std::max(1, height) +
             8 * std::sin(x * 0.2) * std::cos(y * 0.15);
    });
    image.cb = MakePlane(cw, ch, [](int x, int y) { return 128 + 14 * std::sin(0.1 * (x + y)); });
    image.cr = MakePlane(cw, ch, [](int x, int y) { return 128 + 14 * std::cos(0.13 * x - 0.07 * y); });
  } else {
    image.y = MakePlane(width, height, [](int x, int y) {
      return 50 + (Hash(x, y, 1) % 100) + ((x / 3 + y / 5) % 2) * 50;
    });
    image.cb = MakePlane(cw, ch, [](int x, int y) { return 110 + Hash(x, y, 2) % 36; });
    image.cr = MakePlane(cw, ch, [](int x, int y) { return 110 + Hash(x, y, 3) % 36; });
  }
  return image;
}

//----------------------------------------------------------------------------

// Smallest PSNR (dB) of luma and chroma through ffmpeg (the stream's own
// planes) and of chroma through stb (RGB converted back, which costs chroma
// detail). At quality 100 every quantizer is 1, but the divisors of the
// highest frequencies round to 1 and 2 from below 2, which bounds noise-like
// content near 39 dB.
struct Expectation {
  Content content;
  int quality;
  double luma, chroma, stbChroma;
};

constexpr Expectation Expectations[] = {
    {Content::Smooth, 50, 43, 43, 43},    {Content::Smooth, 75, 46, 45, 45},
    {Content::Smooth, 100, 52, 52, 52},   {Content::Detailed, 50, 21.5, 26.5, 26},
    {Content::Detailed, 75, 26.5, 27, 27}, {Content::Detailed, 100, 37.5, 45, 32},
};

struct Size {
  int width, height;
};

constexpr Size Sizes[] = {{40, 24}, {1, 1}, {177, 95}};

class RawPlaneRoundTripTest
    : public testing::TestWithParam<std::tuple<Size, Expectation>> {};

TEST_P(RawPlaneRoundTripTest, DecodesNearTheSourcePlanes) {
  const auto [size, c] = GetParam();
  const YuvImage source = MakeImage(size.width, size.height, c.content);
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    SCOPED_TRACE(testing::Message() << "processor class " << processor.name);
    ScopedCpuFeaturesOverride forced(processor.features);
    const std::vector<uint8_t> stream = CompressPlanes(source, c.quality);
    ASSERT_GT(stream.size(), 623u);

    RgbImage rgb;
    ASSERT_TRUE(DecodeWithStb(stream.data(), stream.size(), &rgb));
    ASSERT_EQ(rgb.width, size.width);
    ASSERT_EQ(rgb.height, size.height);
    YuvImage fromStb;
    RgbToYcbcr(rgb, &fromStb);
    EXPECT_GE(Psnr(fromStb.y, source.y), c.luma - 1) << "stb luma";
    EXPECT_GE(Psnr(fromStb.cb, source.cb), c.stbChroma) << "stb Cb";
    EXPECT_GE(Psnr(fromStb.cr, source.cr), c.stbChroma) << "stb Cr";

    if (!FfmpegAvailable()) continue;
    YuvImage decoded;
    ASSERT_TRUE(DecodeWithFfmpeg(stream.data(), stream.size(), &decoded));
    ASSERT_EQ(decoded.width, size.width);
    ASSERT_EQ(decoded.height, size.height);
    EXPECT_GE(Psnr(decoded.y, source.y), c.luma) << "ffmpeg luma";
    EXPECT_GE(Psnr(decoded.cb, source.cb), c.chroma) << "ffmpeg Cb";
    EXPECT_GE(Psnr(decoded.cr, source.cr), c.chroma) << "ffmpeg Cr";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesContentsQualities, RawPlaneRoundTripTest,
    testing::Combine(testing::ValuesIn(Sizes), testing::ValuesIn(Expectations)),
    [](const testing::TestParamInfo<std::tuple<Size, Expectation>>& info) {
      const Size& size = std::get<0>(info.param);
      const Expectation& c = std::get<1>(info.param);
      return std::to_string(size.width) + "x" + std::to_string(size.height) +
             (c.content == Content::Smooth ? "Smooth" : "Detailed") + "Q" +
             std::to_string(c.quality);
    });

// Higher quality costs bytes and gains accuracy.
TEST(RawPlaneStreamTest, QualityOrdersSizeAndError) {
  const YuvImage source = MakeImage(177, 95, Content::Detailed);
  size_t previousSize = 0;
  double previousPsnr = 0;
  for (int quality : {25, 50, 75, 90, 100}) {
    SCOPED_TRACE(quality);
    const std::vector<uint8_t> stream = CompressPlanes(source, quality);
    RgbImage rgb;
    ASSERT_TRUE(DecodeWithStb(stream.data(), stream.size(), &rgb));
    YuvImage decoded;
    RgbToYcbcr(rgb, &decoded);
    const double psnr = Psnr(decoded.y, source.y);
    EXPECT_GT(stream.size(), previousSize);
    EXPECT_GT(psnr, previousPsnr);
    previousSize = stream.size();
    previousPsnr = psnr;
  }
}

//----------------------------------------------------------------------------
// Output beyond the sink's capacity

// A stream longer than the capacity raises the output error at the staging
// buffer that does not fit, or at the finish; the buffer then holds the
// first `capacity` bytes of the stream and nothing is written past them.
TEST(RawPlaneStreamTest, OutputBeyondTheCapacityIsAnError) {
  const YuvImage source = MakeImage(96, 80, Content::Detailed);
  constexpr int32_t Guard = 256;
  constexpr uint8_t GuardValue = 0xA5;
  // Each processor class against its own complete stream: the classes'
  // streams differ.
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    SCOPED_TRACE(processor.name);
    ScopedCpuFeaturesOverride forced(processor.features);
    const std::vector<uint8_t> full = CompressPlanes(source, 100);
    const int32_t length = static_cast<int32_t>(full.size());
    ASSERT_GT(length, 2 * 4096 + 100);
    for (int32_t capacity : {0, 1, 4095, 4096, 4097, 2 * 4096 + 7, length - 1, length}) {
      SCOPED_TRACE(capacity);
      std::vector<uint8_t> buffer(static_cast<size_t>(capacity + Guard), GuardValue);
      if (capacity == length) {
        EXPECT_EQ(CompressPlanes(source, 100, buffer.data(), capacity), length);
      } else {
        const RaisedError error =
            CatchRaised([&] { CompressPlanes(source, 100, buffer.data(), capacity); });
        EXPECT_EQ(error.code, ErrOutputWrite);
      }
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + capacity, full.begin()));
      EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(),
                              [](uint8_t b) { return b == GuardValue; }));
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
