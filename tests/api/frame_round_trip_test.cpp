// Frames of every layout and of full, short, odd and tiny sizes, encoded
// through the exported functions under the portable and the SSE2 processor
// class, decoded by stb_image and by ffmpeg, and compared with the picture
// converted by the test's own formulas; frames without any chroma sample
// decode to exactly neutral chroma. Further cases show the row order of RGB
// frames, the stride, the chroma plane order of YV12 and I420 and the chroma
// rows of the packed 4:2:2 layouts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "api/frame_driver.h"
#include "api/test_frames.h"
#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "support/decoders.h"
#include "convert/test_buffers.h"

namespace {

using mjpeg_test::BuildFrame;
using mjpeg_test::GuardedBuffer;
using mjpeg_test::Planes;
using mjpeg_test::TestFrame;

constexpr uint32_t kAllFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                    FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
const char* const kFormatNames[] = {"Bgrx32", "Bgr24", "Yuyv", "Uyvy", "YvuPlanar", "YuvPlanar"};

constexpr struct {
  const char* name;
  mjpeg::CpuFeatures features;
} kCpuClasses[] = {
    {"portable", 0},
    {"sse2", mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2},
};

// Windows bitmaps pad rows to 4 bytes; the frames here add 8 bytes more so
// that a driver stepping by the pixel width instead would shear the picture.
int32_t PaddedStride(uint32_t format, uint32_t width) {
  if (!mjpeg_test::IsRgb(format)) return 0;
  const int32_t row = static_cast<int32_t>(width) * mjpeg_test::BytesPerPixel(format);
  return (row + 3) / 4 * 4 + 8;
}

struct Encoding {
  int32_t result = 0;
  std::vector<uint8_t> stream;
};

// Encodes through MJPEG_Encode into an output of exactly 2 * width * height
// bytes. A frame of a few pixels cannot hold its own headers in that; such a
// frame must fail cleanly and is then encoded by its driver into a larger
// buffer, so that its conversion is checked too.
Encoding Encode(const TestFrame& frame, int32_t quality) {
  const EncoderParams params{frame.width, frame.height, frame.stride, quality};
  EncoderSession* session = nullptr;
  Encoding encoding;
  encoding.result = MJPEG_CreateEncoderSession(frame.format, &params, nullptr, &session);
  if (encoding.result != ResultOk) return encoding;
  const size_t capacity = 2 * size_t{frame.width} * frame.height;
  GuardedBuffer output(capacity, 0);
  const uint32_t inputLength = static_cast<uint32_t>(frame.bytes.size());
  uint32_t outputLength = 0;
  encoding.result =
      MJPEG_Encode(session, frame.bytes.data(), &inputLength, output.data(), &outputLength);
  constexpr size_t kSmallestStream = 700;
  if (encoding.result == ResultEncodeFailed && capacity < kSmallestStream) {
    output = GuardedBuffer(capacity + 4096, 0);
    encoding.result = mjpeg::EncodeFrameWithCapacity(session, frame.bytes.data(), &inputLength,
                                                     output.data(),
                                                     static_cast<uint32_t>(output.size()),
                                                     &outputLength);
  }
  if (encoding.result == ResultOk) {
    encoding.stream.assign(output.data(), output.data() + outputLength);
  }
  MJPEG_DeleteEncoderSession(&session);
  return encoding;
}

struct PlanePsnr {
  double y, cb, cr;
};

PlanePsnr Compare(const Planes& expected, const std::vector<uint8_t>& y,
                  const std::vector<uint8_t>& cb, const std::vector<uint8_t>& cr) {
  return {mjpeg_test::Psnr(expected.y, y), mjpeg_test::Psnr(expected.cb, cb),
          mjpeg_test::Psnr(expected.cr, cr)};
}

// Decodes with both decoders and checks the size and each plane's PSNR.
void ExpectDecodesTo(const std::vector<uint8_t>& stream, const Planes& expected,
                     double minimumPsnr) {
  mjpeg_test::RgbImage rgb;
  ASSERT_TRUE(mjpeg_test::DecodeWithStb(stream.data(), stream.size(), &rgb));
  ASSERT_EQ(rgb.width, expected.width);
  ASSERT_EQ(rgb.height, expected.height);
  mjpeg_test::YuvImage fromStb;
  mjpeg_test::RgbToYcbcr(rgb, &fromStb);
  const PlanePsnr stb = Compare(expected, fromStb.y, fromStb.cb, fromStb.cr);
  EXPECT_GE(stb.y, minimumPsnr) << "stb luma";
  EXPECT_GE(stb.cb, minimumPsnr) << "stb Cb";
  EXPECT_GE(stb.cr, minimumPsnr) << "stb Cr";

  if (!mjpeg_test::FfmpegAvailable()) return;
  mjpeg_test::YuvImage yuv;
  ASSERT_TRUE(mjpeg_test::DecodeWithFfmpeg(stream.data(), stream.size(), &yuv));
  ASSERT_EQ(yuv.width, expected.width);
  ASSERT_EQ(yuv.height, expected.height);
  const PlanePsnr ffmpeg = Compare(expected, yuv.y, yuv.cb, yuv.cr);
  EXPECT_GE(ffmpeg.y, minimumPsnr) << "ffmpeg luma";
  EXPECT_GE(ffmpeg.cb, minimumPsnr) << "ffmpeg Cb";
  EXPECT_GE(ffmpeg.cr, minimumPsnr) << "ffmpeg Cr";
}

// Whether a frame carries no chroma sample at all: packed 4:2:2 one pixel
// wide, planar 4:2:0 one pixel wide or one row high.
bool CarriesNoChroma(uint32_t format, uint32_t width, uint32_t height) {
  return (mjpeg_test::IsPacked(format) && width < 2) ||
         (mjpeg_test::IsPlanar(format) && (width < 2 || height < 2));
}

// The neutral chroma of such a frame decodes to exactly 128: ffmpeg's chroma
// planes hold nothing else, and every pixel of stb's RGB is grey.
void ExpectNeutralChroma(const std::vector<uint8_t>& stream) {
  mjpeg_test::RgbImage rgb;
  ASSERT_TRUE(mjpeg_test::DecodeWithStb(stream.data(), stream.size(), &rgb));
  for (size_t i = 0; i + 2 < rgb.rgb.size(); i += 3) {
    ASSERT_TRUE(rgb.rgb[i] == rgb.rgb[i + 1] && rgb.rgb[i + 1] == rgb.rgb[i + 2])
        << "stb pixel " << i / 3 << ": " << int{rgb.rgb[i]} << " " << int{rgb.rgb[i + 1]} << " "
        << int{rgb.rgb[i + 2]};
  }
  if (!mjpeg_test::FfmpegAvailable()) return;
  mjpeg_test::YuvImage yuv;
  ASSERT_TRUE(mjpeg_test::DecodeWithFfmpeg(stream.data(), stream.size(), &yuv));
  for (size_t i = 0; i < yuv.cb.size(); ++i) {
    EXPECT_EQ(int{yuv.cb[i]}, 128) << "ffmpeg Cb " << i;
    EXPECT_EQ(int{yuv.cr[i]}, 128) << "ffmpeg Cr " << i;
  }
}

// Mean of a rectangle of a decoded plane of `width` samples per row.
double Mean(const std::vector<uint8_t>& plane, int width, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += plane[static_cast<size_t>(y) * width + x];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

//----------------------------------------------------------------------------

// One processor class and one layout per case, so that the cases run in
// parallel; every size of the table in each.
class FrameRoundTrip : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(FrameRoundTrip, DecodesToThePictureAtEverySize) {
  constexpr struct {
    uint32_t width, height;
  } kSizes[] = {{640, 480}, {64, 18}, {64, 19}, {33, 17}, {17, 33},
                {1, 1},     {2, 2},   {3, 1},   {1, 5},   {1, 17}};
  constexpr double kMinimumPsnr = 36;  // quality 90, a smooth picture
  const auto& cpu = kCpuClasses[std::get<0>(GetParam())];
  const uint32_t format = std::get<1>(GetParam());
  if (!mjpeg_test::RunsOnThisProcessor(cpu.features)) GTEST_SKIP() << "this processor lacks the class";
  mjpeg::ScopedCpuFeaturesOverride processor(cpu.features);
  for (const auto& size : kSizes) {
    SCOPED_TRACE(::testing::Message() << cpu.name << " " << kFormatNames[format] << " "
                                      << size.width << "x" << size.height);
    const int32_t stride = mjpeg_test::IsRgb(format) ? PaddedStride(format, size.width)
                                                     : mjpeg_test::TightStride(format, size.width);
    const TestFrame frame = BuildFrame(format, size.width, size.height, stride,
                                       mjpeg_test::IsRgb(format) ? mjpeg_test::SmoothPicture
                                                                 : mjpeg_test::SmoothYuvPicture);
    const Encoding encoding = Encode(frame, 90);
    ASSERT_EQ(encoding.result, ResultOk);
    ExpectDecodesTo(encoding.stream, frame.expected, kMinimumPsnr);
    if (CarriesNoChroma(format, size.width, size.height)) ExpectNeutralChroma(encoding.stream);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, FrameRoundTrip,
    ::testing::Combine(::testing::Values(0, 1), ::testing::ValuesIn(kAllFormats)),
    [](const ::testing::TestParamInfo<std::tuple<int, uint32_t>>& info) {
      return std::string(kCpuClasses[std::get<0>(info.param)].name) + "_" +
             kFormatNames[std::get<1>(info.param)];
    });

// Bottom-up RGB: the first row in memory is the picture's last row. Frames of
// one stripe (16 rows) and of two (18 rows, the second one short): the
// first 3 rows in memory are red, the rest blue.
TEST(FrameOrder, RgbRowsAreBottomUp) {
  constexpr uint32_t kRgbFormats[] = {FormatBgrx32, FormatBgr24};
  constexpr uint32_t kHeights[] = {16, 18, 40};
  constexpr int kWidth = 48;
  for (const auto& cpu : kCpuClasses) {
    if (!mjpeg_test::RunsOnThisProcessor(cpu.features)) continue;
    mjpeg::ScopedCpuFeaturesOverride processor(cpu.features);
    for (uint32_t format : kRgbFormats) {
      for (uint32_t height : kHeights) {
        SCOPED_TRACE(::testing::Message() << cpu.name << " " << kFormatNames[format] << " height " << height);
        const int h = static_cast<int>(height);
        const auto picture = [h](double, double y, double out[3]) {
          const bool red = y >= h - 3;
          out[0] = red ? 255 : 0;
          out[1] = 0;
          out[2] = red ? 0 : 255;
        };
        const TestFrame frame = BuildFrame(format, kWidth, height, PaddedStride(format, kWidth), picture);
        const Encoding encoding = Encode(frame, 90);
        ASSERT_EQ(encoding.result, ResultOk);
        mjpeg_test::RgbImage rgb;
        ASSERT_TRUE(mjpeg_test::DecodeWithStb(encoding.stream.data(), encoding.stream.size(), &rgb));
        auto red = [&](int row) { return rgb.rgb[(static_cast<size_t>(row) * kWidth + kWidth / 2) * 3]; };
        EXPECT_GT(red(h - 1), 180) << "the first row in memory ends the picture";
        EXPECT_LT(red(0), 60) << "the last row in memory starts the picture";
        EXPECT_LT(red(h - 8), 60);
      }
    }
  }
}

// YV12 stores V before U, I420 U before V: a frame with U 60 and V 200 in
// the planes where its layout keeps them shows Cb 60 and Cr 200.
TEST(FrameOrder, PlanarChromaPlaneOrder) {
  if (!mjpeg_test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto picture = [](double, double, double out[3]) {
    out[0] = 120;
    out[1] = 60;
    out[2] = 200;
  };
  for (uint32_t format : {FormatYvuPlanar, FormatYuvPlanar}) {
    for (uint32_t width : {64u, 40u}) {  // whole MCUs across, and a part MCU
      SCOPED_TRACE(::testing::Message() << kFormatNames[format] << " width " << width);
      const TestFrame frame = BuildFrame(format, width, 48, 0, picture);
      const Encoding encoding = Encode(frame, 90);
      ASSERT_EQ(encoding.result, ResultOk);
      mjpeg_test::YuvImage yuv;
      ASSERT_TRUE(mjpeg_test::DecodeWithFfmpeg(encoding.stream.data(), encoding.stream.size(), &yuv));
      const int cw = static_cast<int>(width) / 2;
      EXPECT_NEAR(Mean(yuv.cb, cw, 0, 0, cw, 24), 60, 1.5);
      EXPECT_NEAR(Mean(yuv.cr, cw, 0, 0, cw, 24), 200, 1.5);
    }
  }
}

// Packed 4:2:2 rows alternate U 60 (even rows) and U 200 (odd rows), V the
// other way round. The portable converters take chroma from the even row of
// each pair, except in a short last stripe of odd height, where they take
// the odd rows; the SSE2 converters average each pair (130 and 130).
TEST(FrameOrder, PackedChromaRows) {
  if (!mjpeg_test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr uint32_t kWidth = 48, kHeight = 35;  // stripes of 16, 16 and 3 rows
  for (uint32_t format : {FormatYuyv, FormatUyvy}) {
    for (const auto& cpu : kCpuClasses) {
      if (!mjpeg_test::RunsOnThisProcessor(cpu.features)) continue;
      SCOPED_TRACE(::testing::Message() << kFormatNames[format] << " " << cpu.name);
      mjpeg::ScopedCpuFeaturesOverride processor(cpu.features);
      const auto picture = [](double, double y, double out[3]) {
        const bool odd = static_cast<int>(y) % 2 == 1;
        out[0] = 100;
        out[1] = odd ? 200 : 60;
        out[2] = odd ? 60 : 200;
      };
      const TestFrame frame = BuildFrame(format, kWidth, kHeight, 0, picture);
      const Encoding encoding = Encode(frame, 95);
      ASSERT_EQ(encoding.result, ResultOk);
      mjpeg_test::YuvImage yuv;
      ASSERT_TRUE(mjpeg_test::DecodeWithFfmpeg(encoding.stream.data(), encoding.stream.size(), &yuv));
      const bool averaging = cpu.features != 0;
      const int cw = kWidth / 2;
      // Chroma rows 0..15: the full stripes; 16..17: the stripe of 3 rows.
      EXPECT_NEAR(Mean(yuv.cb, cw, 0, 0, cw, 16), averaging ? 130 : 60, 1.5);
      EXPECT_NEAR(Mean(yuv.cr, cw, 0, 0, cw, 16), averaging ? 130 : 200, 1.5);
      EXPECT_NEAR(Mean(yuv.cb, cw, 0, 16, cw, 18), averaging ? 130 : 200, 3);
      EXPECT_NEAR(Mean(yuv.cr, cw, 0, 16, cw, 18), averaging ? 130 : 60, 3);
    }
  }
}

// A last stripe of a single row is encoded: in frames of 17 and 33 rows the
// last row is white and every row above it black.
TEST(FrameOrder, SingleRowLastStripeIsEncoded) {
  for (uint32_t format : kAllFormats) {
    for (uint32_t height : {17u, 33u}) {
      SCOPED_TRACE(::testing::Message() << kFormatNames[format] << " height " << height);
      const bool rgb = mjpeg_test::IsRgb(format);
      const double last = height - 1;
      const auto picture = [rgb, last](double, double y, double out[3]) {
        const bool white = y >= last;
        out[0] = white ? (rgb ? 255 : 235) : (rgb ? 0 : 16);
        out[1] = rgb ? out[0] : 128;
        out[2] = rgb ? out[0] : 128;
      };
      const TestFrame frame = BuildFrame(format, 64, height, mjpeg_test::TightStride(format, 64), picture);
      const Encoding encoding = Encode(frame, 95);
      ASSERT_EQ(encoding.result, ResultOk);
      mjpeg_test::RgbImage image;
      ASSERT_TRUE(mjpeg_test::DecodeWithStb(encoding.stream.data(), encoding.stream.size(), &image));
      auto luma = [&](int row) { return image.rgb[(static_cast<size_t>(row) * 64 + 32) * 3 + 1]; };
      EXPECT_GT(luma(static_cast<int>(height) - 1), 200);
      EXPECT_LT(luma(static_cast<int>(height) - 3), 40);
    }
  }
}

}  // namespace
