// Frames encoded in restart bands on many threads (MJPEG_Config.threads):
// for every thread count 1..8 the stream must be byte for byte the one a
// single thread gives with the same restart interval, over layouts,
// samplings, odd sizes, per-frame qualities, optimised tables, the
// fit-capacity retries and outputs too small; the chosen interval with
// restartRows 0 is ceil(MCU rows / threads); the streams decode.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/extended_frames.h"
#include "support/decoders.h"
#include "support/guarded_buffer.h"

namespace {

using namespace mjpegx_test;

// The optional segments member comes last with a default, so table rows that need no extra
// segments end at flags.
struct BandCase {
  uint32_t layout;
  uint32_t sampling;
  uint32_t width;
  uint32_t height;
  // Counted in MCU rows, not pixel rows. With several threads a 0 leaves the interval to the
  // encoder, which RestartRowsZeroTakesOneIntervalPerThread pins down.
  uint32_t restartRows;
  uint32_t flags;
  bool segments = false;  // an APP1 and a comment segment after the JFIF one
};

// The last two bytes spell an EOI marker inside the payload. A reader that searched for marker
// bytes instead of skipping by the segment length would end the stream here.
constexpr uint8_t kPayload[] = {'b', 'a', 'n', 'd', 0xFF, 0xD9};
// The second entry is an empty comment: length 0 with a null pointer. The configuration holds a
// pointer to this array, so it has to outlive the encoders made from it; at namespace scope it
// does.
constexpr MJPEG_Segment kSegments[] = {{0xE1, sizeof kPayload, kPayload}, {0xFE, 0, nullptr}};

// The sizes leave uneven last bands. 641x481 at 4:2:0 has 31 MCU rows, so an interval of 3 gives
// ten full intervals and one of a single row. The 16x1 frame is one MCU, with fewer rows than
// threads from two threads up.
constexpr BandCase kCases[] = {
    {MJPEG_LAYOUT_I420, MJPEG_SAMPLING_420, 640, 480, 4, 0},
    {MJPEG_LAYOUT_I420, MJPEG_SAMPLING_420, 641, 481, 3, 0, true},
    {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, 97, 131, 1, 0},
    {MJPEG_LAYOUT_BGR24, MJPEG_SAMPLING_422, 150, 77, 2, 0},
    {MJPEG_LAYOUT_RGBA, MJPEG_SAMPLING_444, 33, 65, 3, 0},
    {MJPEG_LAYOUT_YUYV, MJPEG_SAMPLING_422, 131, 100, 5, 0},
    {MJPEG_LAYOUT_UYVY, MJPEG_SAMPLING_420, 64, 17, 1, 0},
    {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_420, 200, 150, 2, 0},
    {MJPEG_LAYOUT_NV21, MJPEG_SAMPLING_444, 45, 47, 1, 0},
    {MJPEG_LAYOUT_YV12, MJPEG_SAMPLING_422, 90, 91, 4, 0, true},
    {MJPEG_LAYOUT_I422, MJPEG_SAMPLING_422, 120, 64, 2, 0},
    {MJPEG_LAYOUT_I444, MJPEG_SAMPLING_444, 17, 200, 7, 0},
    {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, 300, 99, 3, 0},
    {MJPEG_LAYOUT_RGB24, MJPEG_SAMPLING_GRAY, 5, 33, 1, 0},
    {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, 160, 160, 2, MJPEG_FLAG_OPTIMIZE_HUFFMAN},
    {MJPEG_LAYOUT_I420, MJPEG_SAMPLING_420, 16, 1, 1, 0},
    {MJPEG_LAYOUT_YUYV, MJPEG_SAMPLING_422, 99, 61, 1, MJPEG_FLAG_OPTIMIZE_HUFFMAN, true},
    {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, 70, 45, 2, MJPEG_FLAG_OPTIMIZE_HUFFMAN},
    {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_444, 37, 100, 3,
     MJPEG_FLAG_OPTIMIZE_HUFFMAN | MJPEG_FLAG_FIT_CAPACITY},
};

// The range these tests sweep, not the library's limit: 64 threads are accepted below.
constexpr uint32_t kMaxThreadCount = 8;

// The interval is a parameter of its own and c.restartRows is not read here, so that a test can
// set an explicit interval against the automatic one for the same case.
MJPEG_Config ConfigOf(const BandCase& c, uint32_t threads, uint32_t restartRows) {
  MJPEG_Config config = BaseConfig(c.layout, c.width, c.height);
  config.sampling = c.sampling;
  config.flags = c.flags;
  config.restartRows = restartRows;
  config.threads = threads;
  if (c.segments) {
    config.segmentCount = 2;
    config.segments = kSegments;
  }
  return config;
}

// An MCU is 16 lines high at 4:2:0 and 8 at the other samplings used here, grey included. A
// partial last row counts as a whole one: 481 lines at 4:2:0 give (481 + 15) / 16 = 31, and 77
// lines at 4:2:2 give 84 / 8 = 10.
uint32_t McuRows(const BandCase& c) {
  const uint32_t rows = c.sampling == MJPEG_SAMPLING_420 ? 16 : 8;
  return (c.height + rows - 1) / rows;
}

// Three frames through one encoder: the picture, another picture at another
// quality, and the first again (the encoder's new quality kept).
std::vector<EncodeResult> EncodeSequence(const MJPEG_Config& config, const MJPEG_Frame& first,
                                         const MJPEG_Frame& second) {
  // Stays empty when no encoder could be made, which is why callers check for three results before
  // they index.
  std::vector<EncodeResult> results;
  Encoder encoder = CreateEncoder(config);
  if (encoder == nullptr) return results;
  results.push_back(EncodeWith(encoder.get(), first, config));
  // The quality is changed on a copy, so the caller's frame can serve the next thread count
  // unchanged.
  MJPEG_Frame other = second;
  other.quality = 40;
  results.push_back(EncodeWith(encoder.get(), other, config));
  // Encoding the first picture again shows whether anything left over from the frame before
  // reaches the bytes.
  results.push_back(EncodeWith(encoder.get(), first, config));
  return results;
}

TEST(ExtendedBands, EveryThreadCountGivesTheBytesOfOneThread) {
  for (const BandCase& c : kCases) {
    const LayoutInfo& layout = Layout(c.layout);
    SCOPED_TRACE(testing::Message() << layout.name << " " << SamplingName(c.sampling) << " "
                                    << c.width << "x" << c.height << " restart " << c.restartRows
                                    << " flags " << c.flags);
    const Picture picture = SmoothPicture(layout, c.width, c.height, MJPEG_RANGE_DEFAULT, 7);
    const Picture picture2 = SmoothPicture(layout, c.width, c.height, MJPEG_RANGE_DEFAULT, 8);
    // The two frames are stored with different row arrangements, so one encoder has to follow a
    // change of arrangement between frames while its bands run.
    const auto frame = WriteFrame(picture, Rows::Padded);
    const auto frame2 = WriteFrame(picture2, Rows::BottomUp);
    // The reference leaves threads at 0, and the loop below starts at 1, so the settings 0 and 1
    // are also held to the same bytes.
    const std::vector<EncodeResult> reference =
        EncodeSequence(ConfigOf(c, 0, c.restartRows), frame->frame, frame2->frame);
    ASSERT_EQ(reference.size(), 3u);
    for (const EncodeResult& r : reference) ASSERT_EQ(r.code, MJPEG_OK);
    for (uint32_t threads = 1; threads <= kMaxThreadCount; ++threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const std::vector<EncodeResult> banded =
          EncodeSequence(ConfigOf(c, threads, c.restartRows), frame->frame, frame2->frame);
      ASSERT_EQ(banded.size(), 3u);
      for (size_t f = 0; f < banded.size(); ++f) {
        ASSERT_EQ(banded[f].code, MJPEG_OK) << "frame " << f;
        EXPECT_EQ(banded[f].quality, reference[f].quality) << "frame " << f;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of both streams.
        EXPECT_TRUE(banded[f].stream == reference[f].stream) << "frame " << f;
      }
    }
  }
}

TEST(ExtendedBands, RestartRowsZeroTakesOneIntervalPerThread) {
  for (const BandCase& c : kCases) {
    const LayoutInfo& layout = Layout(c.layout);
    SCOPED_TRACE(testing::Message() << layout.name << " " << SamplingName(c.sampling) << " "
                                    << c.width << "x" << c.height);
    const Picture picture = SmoothPicture(layout, c.width, c.height, MJPEG_RANGE_DEFAULT, 3);
    const auto frame = WriteFrame(picture, Rows::Compact);
    // Takes 2, 5 and 8 threads.
    for (uint32_t threads = 2; threads <= kMaxThreadCount; threads += 3) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      // Rounding up keeps the number of intervals at or below the number of threads. For 640x480
      // at 4:2:0 there are 30 MCU rows: 2 threads give 15, 5 give 6, and 8 give (30 + 7) / 8 = 4.
      const uint32_t chosen = (McuRows(c) + threads - 1) / threads;
      const EncodeResult reference = EncodeOnce(ConfigOf(c, 1, chosen), frame->frame);
      const EncodeResult banded = EncodeOnce(ConfigOf(c, threads, 0), frame->frame);
      ASSERT_EQ(reference.code, MJPEG_OK);
      ASSERT_EQ(banded.code, MJPEG_OK);
      EXPECT_TRUE(banded.stream == reference.stream);
      size_t bound = 0;
      size_t chosenBound = 0;
      const MJPEG_Config auto_config = ConfigOf(c, threads, 0);
      const MJPEG_Config chosen_config = ConfigOf(c, 1, chosen);
      // The size bound has to resolve an interval of 0 the same way as the encoder does, or a
      // buffer sized from it would be meant for another number of restart markers.
      ASSERT_EQ(MJPEG_MaxFrameSize(&auto_config, &bound), MJPEG_OK);
      ASSERT_EQ(MJPEG_MaxFrameSize(&chosen_config, &chosenBound), MJPEG_OK);
      EXPECT_EQ(bound, chosenBound);

      std::vector<Marker> markers = ListMarkers(banded.stream);
      size_t restarts = 0;
      // RST0 to RST7 are used in rotation, so the whole code range is counted. Each true
      // comparison adds one.
      for (const Marker& m : markers) restarts += m.code >= 0xD0 && m.code <= 0xD7;
      // Markers stand between intervals and none follows the last, hence the minus one. 30 MCU
      // rows at an interval of 4 make 8 intervals and 7 markers; a single MCU row makes none.
      EXPECT_EQ(restarts, (McuRows(c) + chosen - 1) / chosen - 1);
    }
  }
}

// One frame at the capacity `capacity`: the code, and the stream on success.
EncodeResult EncodeInto(const MJPEG_Config& config, const MJPEG_Frame& frame, size_t capacity) {
  EncodeResult result;
  Encoder encoder = CreateEncoder(config);
  if (encoder == nullptr) return result;
  mjpeg_test::GuardedBuffer output(capacity, 0);
  MJPEG_Encoded encoded{};
  result.code = MJPEG_EncodeFrame(encoder.get(), &frame, output.data(), capacity, &encoded);
  // On failure the stream and quality keep their initial values, so two failed results differ at
  // most in their code.
  if (result.code == MJPEG_OK) {
    result.stream.assign(output.data(), output.data() + encoded.length);
    result.quality = encoded.quality;
  }
  return result;
}

TEST(ExtendedBands, SmallOutputsFailOrRetryAsOneThreadDoes) {
  constexpr BandCase kSmallCases[] = {
      {MJPEG_LAYOUT_BGR24, MJPEG_SAMPLING_420, 320, 240, 2, 0},
      {MJPEG_LAYOUT_I422, MJPEG_SAMPLING_422, 200, 97, 3, MJPEG_FLAG_OPTIMIZE_HUFFMAN},
  };
  for (const BandCase& c : kSmallCases) {
  SCOPED_TRACE(Layout(c.layout).name);
  const Picture picture = SmoothPicture(Layout(c.layout), c.width, c.height, 0, 11);
  const auto frame = WriteFrame(picture, Rows::Padded);
  const EncodeResult full = EncodeOnce(ConfigOf(c, 1, c.restartRows), frame->frame);
  ASSERT_EQ(full.code, MJPEG_OK);
  const size_t length = full.stream.size();
  // The stream ends in the two-byte EOI marker, so cuts of 1 and 2 take away just that, while 100
  // and 1000 reach into what comes before. The pictures must encode to more than 1000 bytes, or
  // length - cut would wrap around.
  constexpr size_t kCapacityCuts[] = {1, 2, 100, 1000};
  for (size_t cut : kCapacityCuts) {
    SCOPED_TRACE(testing::Message() << "capacity " << length << " - " << cut);
    for (uint32_t flags : {0u, uint32_t{MJPEG_FLAG_FIT_CAPACITY}}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags);
      MJPEG_Config one = ConfigOf(c, 1, c.restartRows);
      // The case's own flags stay set, so the retry is also tried together with optimised tables.
      one.flags = c.flags | flags;
      one.minQuality = 30;
      const EncodeResult reference = EncodeInto(one, frame->frame, length - cut);
      for (uint32_t threads : {2u, 4u, 8u}) {
        MJPEG_Config many = one;
        many.threads = threads;
        const EncodeResult banded = EncodeInto(many, frame->frame, length - cut);
        EXPECT_EQ(banded.code, reference.code) << threads << " threads";
        EXPECT_EQ(banded.quality, reference.quality) << threads << " threads";
        EXPECT_TRUE(banded.stream == reference.stream) << threads << " threads";
      }
      // Without the fit flag even one missing byte must be an error. With it a retry may succeed
      // at a lower quality, so there the single-thread result alone decides what is expected.
      if (flags == 0) {
        EXPECT_EQ(reference.code, MJPEG_ERROR_OUTPUT_TOO_SMALL);
      }
    }
  }
  // Exactly the stream's length fits.
  MJPEG_Config many = ConfigOf(c, 4, c.restartRows);
  // Joining the bands may need no spare room in the output. Together with the cut of 1 above, this
  // fixes the boundary to the byte.
  const EncodeResult exact = EncodeInto(many, frame->frame, length);
  EXPECT_EQ(exact.code, MJPEG_OK);
  EXPECT_TRUE(exact.stream == full.stream);
  }
}

TEST(ExtendedBands, BandedStreamsDecode) {
  // Interval 0 with the four threads used below makes real bands: 243 lines at 4:2:0 are 16 MCU
  // rows, so the interval is 4 and the stream has four of them.
  constexpr BandCase kDecoded[] = {
      {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, 321, 243, 0, 0},
      {MJPEG_LAYOUT_YUYV, MJPEG_SAMPLING_422, 200, 120, 0, 0},
      {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, 99, 70, 0, 0},
  };
  for (const BandCase& c : kDecoded) {
    SCOPED_TRACE(Layout(c.layout).name);
    const Picture picture = SmoothPicture(Layout(c.layout), c.width, c.height, 0, 5);
    const auto frame = WriteFrame(picture, Rows::Padded);
    const EncodeResult banded = EncodeOnce(ConfigOf(c, 4, 0), frame->frame);
    ASSERT_EQ(banded.code, MJPEG_OK);
    mjpeg_test::RgbImage image;
    // The other tests compare the encoder with itself; here an independent decoder has to accept
    // the stream. The size is checked, the pixels are not.
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(banded.stream.data(), banded.stream.size(), &image));
    EXPECT_EQ(image.width, static_cast<int>(c.width));
    EXPECT_EQ(image.height, static_cast<int>(c.height));
    if (UseFfmpeg()) {
      mjpeg_test::YuvImage decoded;
      ASSERT_TRUE(
          mjpeg_test::DecodeWithFfmpeg(banded.stream.data(), banded.stream.size(), &decoded));
    }
  }
}

TEST(ExtendedBands, ThreadCountsAboveTheLimitAreRefused) {
  MJPEG_Config config = BaseConfig(MJPEG_LAYOUT_I420, 64, 64);
  MJPEG_Encoder* encoder = nullptr;
  config.threads = 64;
  ASSERT_EQ(MJPEG_CreateEncoder(&config, &encoder), MJPEG_OK);
  MJPEG_DeleteEncoder(encoder);
  // Cleared so that the last check is about the refused call and not about the pointer just
  // deleted.
  encoder = nullptr;
  config.threads = 65;
  EXPECT_EQ(MJPEG_CreateEncoder(&config, &encoder), MJPEG_ERROR_THREADS);
  EXPECT_EQ(encoder, nullptr);
}

}  // namespace
