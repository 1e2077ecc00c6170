// Exact levels through the extended interface: flat 16 x 16 frames at quality
// 100, 4:4:4 and 4:2:0, decoded by stb_image and by ffmpeg. RGB black, white,
// grey and the primaries keep their values; limited-range YUV expands to full
// range; full-range BT.601 YUV passes through to the stream's samples; grey
// input keeps or expands its levels; a saturated BT.709 colour decodes to its
// own RGB, not to the BT.601 reading of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/extended_frames.h"
#include "support/decoders.h"

namespace mjpegx_test {
namespace {

using mjpeg_test::NativeImage;

// A 16 x 16 frame is exactly one 4:2:0 MCU, or four 4:4:4 ones, so no block needs padding at the
// edges.
constexpr uint32_t kSize = 16;
constexpr uint32_t kLevelSamplings[] = {MJPEG_SAMPLING_444, MJPEG_SAMPLING_420};

enum class Expect {
  Rgb,         // the decoded RGB within the tolerance of `rgb`
  Samples,     // the stream's Y, Cb, Cr within the tolerance of the source
  RgbAndGray,  // RGB as above, and neutral chroma (128) in the stream
};

// A layout of 0 in the RGB and YUV tables is filled in by MakeRun, which pairs each such case with
// every layout of the family.
struct LevelCase {
  const char* name;
  uint32_t layout;
  uint32_t range;
  uint32_t matrix;
  uint8_t source[3];  // RGB, or Y U V
  // Only the first entry is tested for the -1. Cases that expect Samples leave all three at 0, and
  // these are never compared.
  int rgb[3];         // expected decoded RGB; -1: the textbook conversion
  int tolerance;
  Expect expect;
};

constexpr uint32_t kRgbLayouts[] = {MJPEG_LAYOUT_BGRX, MJPEG_LAYOUT_RGBX,  MJPEG_LAYOUT_BGRA,
                                    MJPEG_LAYOUT_RGBA, MJPEG_LAYOUT_BGR24, MJPEG_LAYOUT_RGB24};
constexpr uint32_t kYuvLayouts[] = {MJPEG_LAYOUT_YUYV, MJPEG_LAYOUT_UYVY, MJPEG_LAYOUT_NV12,
                                    MJPEG_LAYOUT_NV21, MJPEG_LAYOUT_I420, MJPEG_LAYOUT_YV12,
                                    MJPEG_LAYOUT_I422, MJPEG_LAYOUT_I444};

// clang-format off
constexpr LevelCase kRgbLevels[] = {
    {"black", 0, MJPEG_RANGE_DEFAULT, 0, {0, 0, 0}, {0, 0, 0}, 1, Expect::RgbAndGray},
    {"white", 0, MJPEG_RANGE_DEFAULT, 0, {255, 255, 255}, {255, 255, 255}, 1, Expect::RgbAndGray},
    {"grey 100", 0, MJPEG_RANGE_DEFAULT, 0, {100, 100, 100}, {100, 100, 100}, 1, Expect::RgbAndGray},
    {"red", 0, MJPEG_RANGE_DEFAULT, 0, {255, 0, 0}, {255, 0, 0}, 2, Expect::Rgb},
    {"green", 0, MJPEG_RANGE_DEFAULT, 0, {0, 255, 0}, {0, 255, 0}, 2, Expect::Rgb},
    {"blue", 0, MJPEG_RANGE_DEFAULT, 0, {0, 0, 255}, {0, 0, 255}, 2, Expect::Rgb},
};

// These cases carry no layout of their own and run on subsampled layouts too; being flat, they
// lose nothing when chroma is reduced or repeated.
constexpr LevelCase kYuvLevels[] = {
    {"limited black", 0, MJPEG_RANGE_LIMITED, 0, {16, 128, 128}, {0, 0, 0}, 1, Expect::RgbAndGray},
    {"limited white", 0, MJPEG_RANGE_LIMITED, 0, {235, 128, 128}, {255, 255, 255}, 1, Expect::RgbAndGray},
    {"full 0", 0, MJPEG_RANGE_FULL, 0, {0, 128, 128}, {}, 1, Expect::Samples},
    {"full 255", 0, MJPEG_RANGE_FULL, 0, {255, 128, 128}, {}, 1, Expect::Samples},
    {"full colour", 0, MJPEG_RANGE_FULL, 0, {77, 60, 200}, {}, 1, Expect::Samples},
    {"full other colour", 0, MJPEG_RANGE_FULL, MJPEG_MATRIX_BT601, {150, 210, 40}, {}, 1, Expect::Samples},
};

// Saturated colours whose BT.709 and BT.601 readings differ by far more than
// the tolerance (checked below), and grey input.
constexpr LevelCase kOtherLevels[] = {
    {"BT.709 limited red", MJPEG_LAYOUT_I444, MJPEG_RANGE_LIMITED, MJPEG_MATRIX_BT709, {63, 102, 240}, {-1}, 3, Expect::Rgb},
    {"BT.601 limited of the same", MJPEG_LAYOUT_I444, MJPEG_RANGE_LIMITED, MJPEG_MATRIX_BT601, {63, 102, 240}, {-1}, 3, Expect::Rgb},
    {"BT.709 limited green", MJPEG_LAYOUT_NV12, MJPEG_RANGE_LIMITED, MJPEG_MATRIX_BT709, {173, 42, 26}, {-1}, 3, Expect::Rgb},
    {"BT.601 limited of the same", MJPEG_LAYOUT_NV12, MJPEG_RANGE_LIMITED, MJPEG_MATRIX_BT601, {173, 42, 26}, {-1}, 3, Expect::Rgb},
    {"BT.709 full cyan", MJPEG_LAYOUT_YUYV, MJPEG_RANGE_FULL, MJPEG_MATRIX_BT709, {150, 170, 40}, {-1}, 3, Expect::Rgb},
    {"BT.601 full of the same", MJPEG_LAYOUT_YUYV, MJPEG_RANGE_FULL, MJPEG_MATRIX_BT601, {150, 170, 40}, {-1}, 3, Expect::Rgb},
    {"grey 0", MJPEG_LAYOUT_GRAY, MJPEG_RANGE_DEFAULT, 0, {0}, {0, 0, 0}, 1, Expect::RgbAndGray},
    {"grey 255", MJPEG_LAYOUT_GRAY, MJPEG_RANGE_DEFAULT, 0, {255}, {255, 255, 255}, 1, Expect::RgbAndGray},
    {"grey 100", MJPEG_LAYOUT_GRAY, MJPEG_RANGE_FULL, 0, {100}, {100, 100, 100}, 1, Expect::RgbAndGray},
    {"limited grey 16", MJPEG_LAYOUT_GRAY, MJPEG_RANGE_LIMITED, 0, {16}, {0, 0, 0}, 1, Expect::RgbAndGray},
    {"limited grey 235", MJPEG_LAYOUT_GRAY, MJPEG_RANGE_LIMITED, 0, {235}, {255, 255, 255}, 1, Expect::RgbAndGray},
    {"limited grey 126", MJPEG_LAYOUT_GRAY, MJPEG_RANGE_LIMITED, 0, {126}, {128, 128, 128}, 1, Expect::RgbAndGray},
};
// clang-format on

struct LevelRun {
  std::string name;
  // A copy of the table's case with the layout actually used written into it.
  LevelCase level;
  Picture picture;
  // Either the case's own RGB or the reference conversion's, settled once in MakeRun so that both
  // decoders are held to the same numbers.
  int expected[3];
  std::vector<uint8_t> stream;
};

// Builds the flat picture, settles the expected RGB and encodes at once; decoding is left to
// CheckRuns, so that ffmpeg can take the streams of many runs together.
LevelRun MakeRun(const LevelCase& level, uint32_t layout, uint32_t sampling) {
  LevelRun run;
  run.level = level;
  run.level.layout = layout;
  run.name = std::string(level.name) + ", " + Layout(layout).name + " " + SamplingName(sampling);
  run.picture =
      FlatPicture(Layout(layout), kSize, kSize, level.source[0], level.source[1], level.source[2]);
  if (level.rgb[0] < 0) {
    // The first three bytes are pixel 0, which stands for all pixels of a flat picture. The
    // reference gets the case's range and matrix, the same ones the encoder is given below.
    const RgbImage reference = ReferenceRgb(run.picture, level.range, level.matrix, false);
    for (int c = 0; c < 3; ++c) run.expected[c] = reference.rgb[c];
  } else {
    std::copy(level.rgb, level.rgb + 3, run.expected);
  }
  MJPEG_Config config = BaseConfig(layout, kSize, kSize);
  config.sampling = sampling;
  config.range = level.range;
  config.matrix = level.matrix;
  config.quality = 100;
  // Has to stay alive until EncodeOnce returns, because frame->frame only points into its buffers.
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(run.picture, Rows::Padded);
  const EncodeResult encoded = EncodeOnce(config, frame->frame);
  // EXPECT and not ASSERT, as a function that returns a value cannot use the latter. A failed
  // encode leaves the stream empty, and CheckRuns stops on that.
  EXPECT_EQ(encoded.code, MJPEG_OK) << run.name;
  run.stream = encoded.stream;
  return run;
}

// The largest difference of any pixel's channel from `expected`.
int RgbDeviation(const RgbImage& image, const int expected[3]) {
  int worst = 0;
  // The bytes are interleaved, so i % 3 selects the channel.
  for (size_t i = 0; i < image.rgb.size(); ++i)
    worst = std::max(worst, std::abs(image.rgb[i] - expected[i % 3]));
  return worst;
}

// Returns the largest distance of a sample from the expected level, or 0 for an empty plane.
int PlaneDeviation(const std::vector<uint8_t>& plane, int expected) {
  int worst = 0;
  for (uint8_t sample : plane) worst = std::max(worst, std::abs(sample - expected));
  return worst;
}

// Two passes over the runs: stb_image decodes each stream as it is collected, then ffmpeg decodes
// all of them in one call. A failed ASSERT leaves the function, so the remaining runs go
// unchecked.
void CheckRuns(const std::vector<LevelRun>& runs) {
  const bool ffmpeg = UseFfmpeg();
  std::vector<std::vector<uint8_t>> streams;
  for (const LevelRun& run : runs) {
    SCOPED_TRACE(run.name);
    ASSERT_FALSE(run.stream.empty());
    // Comes before the skip below so that streams, and later native, keep the same index as runs.
    streams.push_back(run.stream);
    // stb_image hands back RGB, not the stream's own samples, so these cases are compared only in
    // the ffmpeg pass.
    if (run.level.expect == Expect::Samples) continue;
    RgbImage decoded;
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(run.stream.data(), run.stream.size(), &decoded));
    EXPECT_LE(RgbDeviation(decoded, run.expected), run.level.tolerance)
        << "stb_image decodes " << +decoded.rgb[0] << " " << +decoded.rgb[1] << " "
        << +decoded.rgb[2] << ", expected " << run.expected[0] << " " << run.expected[1] << " "
        << run.expected[2];
  }
  if (!ffmpeg) return;
  std::vector<NativeImage> native;
  ASSERT_TRUE(mjpeg_test::DecodeManyWithFfmpeg(streams, &native));
  // The loop below indexes native by run number, so the counts must match first.
  ASSERT_EQ(native.size(), runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    const LevelRun& run = runs[k];
    SCOPED_TRACE(run.name);
    const NativeImage& image = native[k];
    ASSERT_EQ(image.plane[0].size(), size_t{kSize * kSize});
    switch (run.level.expect) {
      // Full-range BT.601 is already what a JFIF stream holds, so Y, U and V should come back as
      // given, within the tolerance, at either sampling.
      case Expect::Samples:
        for (int p = 0; p < 3; ++p)
          EXPECT_LE(PlaneDeviation(image.plane[p], run.level.source[p]), run.level.tolerance)
              << "plane " << p << " holds " << +image.plane[p][0] << ", the source "
              << +run.level.source[p];
        break;
      case Expect::RgbAndGray:
        // No tolerance here: JPEG subtracts 128 before the transform, so neutral chroma has only
        // zero coefficients and decodes to exactly 128.
        EXPECT_EQ(PlaneDeviation(image.plane[1], 128), 0);
        EXPECT_EQ(PlaneDeviation(image.plane[2], 128), 0);
        // Grey cases are held to the RGB tolerance as well.
        [[fallthrough]];
      case Expect::Rgb: {
        const RgbImage decoded = mjpeg_test::NativeToRgb(image);
        EXPECT_LE(RgbDeviation(decoded, run.expected), run.level.tolerance)
            << "ffmpeg decodes " << +decoded.rgb[0] << " " << +decoded.rgb[1] << " "
            << +decoded.rgb[2];
        break;
      }
    }
  }
}

// 6 layouts, 6 levels and 2 samplings make 72 streams, all checked in one CheckRuns call.
TEST(ExtendedLevels, RgbLayouts) {
  std::vector<LevelRun> runs;
  for (uint32_t layout : kRgbLayouts)
    for (const LevelCase& level : kRgbLevels)
      for (uint32_t sampling : kLevelSamplings) runs.push_back(MakeRun(level, layout, sampling));
  CheckRuns(runs);
}

// 8 layouts, 6 levels and 2 samplings make 96 streams.
TEST(ExtendedLevels, YuvLayouts) {
  std::vector<LevelRun> runs;
  for (uint32_t layout : kYuvLayouts)
    for (const LevelCase& level : kYuvLevels)
      for (uint32_t sampling : kLevelSamplings) runs.push_back(MakeRun(level, layout, sampling));
  CheckRuns(runs);
}

// These cases name their own layout, so only the sampling varies: 12 cases give 24 streams.
TEST(ExtendedLevels, MatricesAndGreyInput) {
  std::vector<LevelRun> runs;
  for (const LevelCase& level : kOtherLevels)
    for (uint32_t sampling : kLevelSamplings)
      runs.push_back(MakeRun(level, level.layout, sampling));
  CheckRuns(runs);
}

// The matrix cases discriminate: the two readings of each colour lie farther
// apart than both tolerances together, in some channel.
TEST(ExtendedLevels, MatrixCasesAreApart) {
  // Relies on the order of kOtherLevels: each BT.709 row sits at an even index with the BT.601 row
  // of the same bytes right after it. Inserting a single row ahead of them would break the
  // pairing.
  for (size_t i = 0; i + 1 < std::size(kOtherLevels); i += 2) {
    const LevelCase& bt709 = kOtherLevels[i];
    const LevelCase& bt601 = kOtherLevels[i + 1];
    // Passes over pairs that do not begin with a BT.709 case, such as the grey ones.
    if (bt709.matrix != MJPEG_MATRIX_BT709) continue;
    SCOPED_TRACE(bt709.name);
    // One pixel is enough, as nothing is encoded here; the comparison is between two reference
    // conversions.
    const Picture picture =
        FlatPicture(Layout(bt709.layout), 1, 1, bt709.source[0], bt709.source[1], bt709.source[2]);
    const RgbImage a = ReferenceRgb(picture, bt709.range, MJPEG_MATRIX_BT709, false);
    const RgbImage b = ReferenceRgb(picture, bt601.range, MJPEG_MATRIX_BT601, false);
    int apart = 0;
    for (int c = 0; c < 3; ++c) apart = std::max(apart, std::abs(a.rgb[c] - b.rgb[c]));
    // With tolerances of 3 the gap must exceed 3 + 3 + 8 = 14. For the first pair, {63, 102, 240},
    // red is 255 by BT.709 and 233 by BT.601, 22 apart.
    EXPECT_GT(apart, bt709.tolerance + bt601.tolerance + 8);
  }
}

}  // namespace
}  // namespace mjpegx_test
