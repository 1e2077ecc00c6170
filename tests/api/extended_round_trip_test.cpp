// Round trips through the extended interface: every layout, output sampling
// and range at tiny, odd and full-HD sizes, written as callers hold frames
// (padded rows in separate buffers, bottom-up rows, one compact buffer),
// decoded by stb_image and by ffmpeg, and compared with the picture's RGB by
// the textbook conversions. The bound is one that the typical faults cannot
// meet: every case also shows that its decode is farther than the bound from
// the picture flipped, with swapped channels, without chroma or read at the
// other range, wherever those differ from the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/extended_frames.h"
#include "support/decoders.h"

namespace mjpegx_test {
namespace {

using mjpeg_test::DecodeManyWithFfmpeg;
using mjpeg_test::DecodeWithStb;
using mjpeg_test::NativeImage;
using mjpeg_test::NativeToRgb;
using mjpeg_test::Psnr;

constexpr uint32_t kQuality = 90;

// The decode of a correct stream at kQuality lies above this PSNR, in dB,
// from the picture's RGB (40 dB and more with both decoders, on this
// content); each fault below leaves it under 27 dB.
constexpr double kBound = 34.0;
// A fault counts as visible in a picture when it moves the picture's RGB
// this far below the bound.
constexpr double kVisibleMargin = 3.0;

struct Geometry {
  uint32_t width, height;
  Rows rows;
};
constexpr Geometry kGeometries[] = {
    {1, 1, Rows::Padded}, {2, 1, Rows::Compact}, {17, 9, Rows::BottomUp}, {33, 17, Rows::Padded}};

const char* RowsName(Rows rows) {
  switch (rows) {
    case Rows::Padded: return "padded rows";
    case Rows::BottomUp: return "bottom-up rows";
    case Rows::Compact: return "one compact buffer";
  }
  return "";
}

const char* RangeName(uint32_t range) {
  return range == MJPEG_RANGE_LIMITED ? "limited" : range == MJPEG_RANGE_FULL ? "full" : "default";
}

std::string ExpectedPixelFormat(uint32_t sampling) {
  switch (sampling) {
    case MJPEG_SAMPLING_422: return "yuvj422p";
    case MJPEG_SAMPLING_444: return "yuvj444p";
    case MJPEG_SAMPLING_GRAY: return "gray";
    default: return "yuvj420p";
  }
}

using Faults = std::vector<std::pair<std::string, RgbImage>>;

// The RGB of the picture as the typical faults would show it, those of them
// that lie well below the bound from the picture's own RGB.
Faults VisibleFaults(const Picture& picture, uint32_t sampling, uint32_t range,
                     const RgbImage& reference) {
  const LayoutInfo& layout = *picture.layout;
  const bool gray = sampling == MJPEG_SAMPLING_GRAY;
  Faults candidates;
  candidates.emplace_back("flipped rows",
                          ReferenceRgb(Flipped(picture), range, MJPEG_MATRIX_BT601, gray));
  if (layout.family != Family::Gray)
    candidates.emplace_back(
        layout.family == Family::Rgb ? "red and blue swapped" : "U and V swapped",
        ReferenceRgb(ChannelsSwapped(picture), range, MJPEG_MATRIX_BT601, gray));
  if (!gray && layout.family == Family::Rgb)
    candidates.emplace_back("no chroma", ReferenceRgb(picture, range, MJPEG_MATRIX_BT601, true));
  if (!gray && IsYuv(layout))
    candidates.emplace_back("no chroma",
                            ReferenceRgb(ChromaDropped(picture), range, MJPEG_MATRIX_BT601, false));
  if (layout.family != Family::Rgb) {
    const uint32_t other = range == MJPEG_RANGE_LIMITED ? MJPEG_RANGE_FULL : MJPEG_RANGE_LIMITED;
    candidates.emplace_back("the other range",
                            ReferenceRgb(picture, other, MJPEG_MATRIX_BT601, gray));
  }
  Faults visible;
  for (auto& fault : candidates)
    if (Psnr(reference.rgb, fault.second.rgb) < kBound - kVisibleMargin)
      visible.push_back(std::move(fault));
  return visible;
}

struct Case {
  std::string name;
  Picture picture;
  uint32_t sampling;
  uint32_t range;
  RgbImage reference;
  Faults faults;
  std::vector<uint8_t> stream;
};

// With `faults` false the case checks the bound alone (full HD: the faults
// are shown at the small sizes, and their references cost much time on an
// emulated processor).
Case MakeCase(const LayoutInfo& layout, uint32_t sampling, uint32_t range, const Geometry& geometry,
              bool faults = true) {
  Case c;
  c.name = std::string(layout.name) + " " + SamplingName(sampling) + " " + RangeName(range) + " " +
           std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + ", " +
           RowsName(geometry.rows);
  c.sampling = sampling;
  c.range = range;
  c.picture = SmoothPicture(layout, geometry.width, geometry.height, range,
                            0x5EED0000u + layout.code * 16 + sampling);
  const bool gray = sampling == MJPEG_SAMPLING_GRAY;
  c.reference = ReferenceRgb(c.picture, range, MJPEG_MATRIX_BT601, gray);

  if (faults) c.faults = VisibleFaults(c.picture, sampling, range, c.reference);

  MJPEG_Config config = BaseConfig(layout.code, geometry.width, geometry.height);
  config.sampling = sampling;
  config.range = range;
  config.quality = kQuality;
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(c.picture, geometry.rows);
  const EncodeResult encoded = EncodeOnce(config, frame->frame);
  EXPECT_EQ(encoded.code, MJPEG_OK) << c.name << ": " << MJPEG_ResultText(encoded.code);
  EXPECT_EQ(encoded.quality, kQuality) << c.name;
  c.stream = encoded.stream;
  return c;
}

// One decode against the case's picture and its faults.
void CheckDecode(const Case& c, const char* decoder, const RgbImage& decoded) {
  SCOPED_TRACE(decoder);
  ASSERT_EQ(decoded.width, c.reference.width);
  ASSERT_EQ(decoded.height, c.reference.height);
  EXPECT_GE(Psnr(decoded.rgb, c.reference.rgb), kBound);
  for (const auto& fault : c.faults)
    EXPECT_LT(Psnr(decoded.rgb, fault.second.rgb), kBound)
        << "indistinguishable from " << fault.first;
}

// Encodes every case, decodes each with stb_image, then all at once with
// ffmpeg, and checks both decodes.
void RunCases(std::vector<Case>& cases) {
  const bool ffmpeg = UseFfmpeg();
  std::vector<std::vector<uint8_t>> streams;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.stream.empty());
    RgbImage decoded;
    ASSERT_TRUE(DecodeWithStb(c.stream.data(), c.stream.size(), &decoded));
    CheckDecode(c, "stb_image", decoded);
    streams.push_back(c.stream);
  }
  if (!ffmpeg) return;
  std::vector<NativeImage> native;
  ASSERT_TRUE(DecodeManyWithFfmpeg(streams, &native));
  ASSERT_EQ(native.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_EQ(native[k].pixelFormat, ExpectedPixelFormat(cases[k].sampling));
    CheckDecode(cases[k], "ffmpeg", NativeToRgb(native[k]));
  }
}

//----------------------------------------------------------------------------

class ExtendedRoundTrip : public testing::TestWithParam<LayoutInfo> {};

TEST_P(ExtendedRoundTrip, EverySamplingRangeAndGeometry) {
  const LayoutInfo& layout = Layout(GetParam().code);
  std::vector<uint32_t> ranges = {MJPEG_RANGE_LIMITED, MJPEG_RANGE_FULL};
  if (layout.family == Family::Rgb) ranges = {MJPEG_RANGE_DEFAULT};
  std::vector<Case> cases;
  for (uint32_t sampling : kSamplings)
    for (uint32_t range : ranges)
      for (const Geometry& geometry : kGeometries)
        cases.push_back(MakeCase(layout, sampling, range, geometry));
  RunCases(cases);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExtendedRoundTrip, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutInfo>& info) {
                           return std::string(info.param.name);
                         });

// One full-HD frame of each layout family at its usual sampling.
TEST(ExtendedRoundTripFullHd, OneFramePerFamily) {
  constexpr struct {
    uint32_t layout, sampling, range;
    Rows rows;
  } kFrames[] = {
      {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, MJPEG_RANGE_DEFAULT, Rows::BottomUp},
      {MJPEG_LAYOUT_YUYV, MJPEG_SAMPLING_422, MJPEG_RANGE_LIMITED, Rows::Padded},
      {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_420, MJPEG_RANGE_LIMITED, Rows::Compact},
      {MJPEG_LAYOUT_I420, MJPEG_SAMPLING_420, MJPEG_RANGE_FULL, Rows::BottomUp},
      {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, MJPEG_RANGE_DEFAULT, Rows::Padded},
  };
  std::vector<Case> cases;
  for (const auto& frame : kFrames)
    cases.push_back(MakeCase(Layout(frame.layout), frame.sampling, frame.range,
                             Geometry{1920, 1080, frame.rows}, false));
  RunCases(cases);
}

}  // namespace
}  // namespace mjpegx_test
