// The stream options of the extended interface, read back from the bytes:
// restart intervals (DRI, RSTn in order, the same pixels as without them, and
// damage that stays inside its interval), the JFIF segment and the caller's
// segments after it, the quality of each frame and of the frames after it,
// and optimised Huffman tables (other tables, no longer streams, the same
// pixels as the standard ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/extended_frames.h"
#include "support/decoders.h"
#include "support/test_random.h"

namespace mjpegx_test {
namespace {

using mjpeg_test::NativeImage;

// Both ends of the range are included and stream order is kept, which the checks of RSTn numbering
// rely on. 0xD0 to 0xD7 selects the eight restart markers.
std::vector<Marker> MarkersOf(const std::vector<Marker>& markers, uint8_t low, uint8_t high) {
  std::vector<Marker> found;
  for (const Marker& marker : markers)
    if (marker.code >= low && marker.code <= high) found.push_back(marker);
  return found;
}

// Returns the first match, or null. The pointer leads into the caller's vector, so that vector
// must be a named one that outlives the pointer, not a temporary.
const Marker* FindMarker(const std::vector<Marker>& markers, uint8_t code) {
  for (const Marker& marker : markers)
    if (marker.code == code) return &marker;
  return nullptr;
}

//----------------------------------------------------------------------------
// Restart intervals

struct RestartCase {
  uint32_t layout, sampling, width, height;
  // Follows from the sampling: 16x8 for 4:2:2, 16x16 for 4:2:0, 8x8 for 4:4:4 and gray. It is
  // written out so that the expected markers are worked out independently of the encoder.
  uint32_t mcuWidth, mcuHeight;  // pixels
};
// The heights give 11, 7, 9 and 10 MCU rows. With one row per interval the first case has 10
// restart markers and the last 9, enough for the numbering to wrap after RST7.
constexpr RestartCase kRestartCases[] = {
    {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_422, 48, 88, 16, 8},
    {MJPEG_LAYOUT_BGR24, MJPEG_SAMPLING_420, 40, 100, 16, 16},
    {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, 33, 70, 8, 8},
    {MJPEG_LAYOUT_I444, MJPEG_SAMPLING_444, 24, 75, 8, 8},
};

struct RestartStreams {
  std::vector<uint8_t> plain;
  std::vector<std::vector<uint8_t>> restarted;  // restart rows 1, 2, 3
};

// Encodes one picture four times with nothing but restartRows changed, so any difference between
// the streams comes from the restart intervals.
RestartStreams EncodeRestartCase(const RestartCase& c) {
  const LayoutInfo& layout = Layout(c.layout);
  const Picture picture = SmoothPicture(layout, c.width, c.height, MJPEG_RANGE_DEFAULT, 31);
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(picture, Rows::Padded);
  MJPEG_Config config = BaseConfig(c.layout, c.width, c.height);
  config.sampling = c.sampling;
  config.quality = 85;
  RestartStreams streams;
  streams.plain = EncodeOnce(config, frame->frame).stream;
  for (uint32_t rows = 1; rows <= 3; ++rows) {
    config.restartRows = rows;
    streams.restarted.push_back(EncodeOnce(config, frame->frame).stream);
  }
  return streams;
}

std::string RestartCaseName(const RestartCase& c) {
  return std::string(Layout(c.layout).name) + " " + SamplingName(c.sampling) + " " +
         std::to_string(c.width) + "x" + std::to_string(c.height);
}

TEST(ExtendedRestarts, MarkersInOrderAndTheSamePixels) {
  const bool ffmpeg = UseFfmpeg();
  for (const RestartCase& c : kRestartCases) {
    SCOPED_TRACE(RestartCaseName(c));
    const RestartStreams streams = EncodeRestartCase(c);
    ASSERT_FALSE(streams.plain.empty());
    const std::vector<Marker> plainMarkers = ListMarkers(streams.plain);
    ASSERT_FALSE(plainMarkers.empty());
    // Without restart rows there must be neither a DRI segment nor any RSTn.
    EXPECT_EQ(FindMarker(plainMarkers, 0xDD), nullptr);
    EXPECT_TRUE(MarkersOf(plainMarkers, 0xD0, 0xD7).empty());

    mjpeg_test::RgbImage plainRgb;
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(streams.plain.data(), streams.plain.size(), &plainRgb));
    std::vector<std::vector<uint8_t>> all = {streams.plain};
    // Rounded up, as a partly covered MCU is coded whole: 40 pixels at 16 per MCU give 55 / 16 = 3
    // columns.
    const uint32_t mcuColumns = (c.width + c.mcuWidth - 1) / c.mcuWidth;
    const uint32_t mcuRows = (c.height + c.mcuHeight - 1) / c.mcuHeight;
    for (uint32_t rows = 1; rows <= 3; ++rows) {
      SCOPED_TRACE(testing::Message() << "restart rows " << rows);
      // The streams are stored from restart rows 1 on, hence the index one lower.
      const std::vector<uint8_t>& stream = streams.restarted[rows - 1];
      const std::vector<Marker> markers = ListMarkers(stream);
      ASSERT_FALSE(markers.empty());
      const Marker* dri = FindMarker(markers, 0xDD);
      ASSERT_NE(dri, nullptr);
      // Fatal, because the two bytes are indexed just below.
      ASSERT_EQ(dri->length, 2u);
      const std::vector<uint8_t> interval = SegmentPayload(stream, *dri);
      // DRI holds the interval big-endian and counted in MCUs, not rows: 2 rows of 3 columns give
      // 6.
      EXPECT_EQ(uint32_t{interval[0]} << 8 | interval[1], rows * mcuColumns);
      const Marker* sos = FindMarker(markers, 0xDA);
      ASSERT_NE(sos, nullptr);
      // A decoder needs the interval before the scan data begins.
      EXPECT_LT(dri->offset, sos->offset);
      const std::vector<Marker> restarts = MarkersOf(markers, 0xD0, 0xD7);
      // One marker between neighbouring intervals and none after the last. 11 MCU rows in
      // intervals of 3 make 13 / 3 = 4 intervals, so 3 markers.
      ASSERT_EQ(restarts.size(), (mcuRows + rows - 1) / rows - 1);
      // The number counts modulo 8, so the ninth marker is RST0 again.
      for (size_t k = 0; k < restarts.size(); ++k) EXPECT_EQ(restarts[k].code, 0xD0 + k % 8);

      mjpeg_test::RgbImage rgb;
      ASSERT_TRUE(mjpeg_test::DecodeWithStb(stream.data(), stream.size(), &rgb));
      // Exact equality is due: restarts change how the coefficients are coded, not their values.
      EXPECT_EQ(rgb.rgb, plainRgb.rgb) << "stb_image";
      all.push_back(stream);
    }
    // Continues instead of returning, so the stb_image checks still run for the remaining cases.
    if (!ffmpeg) continue;
    std::vector<NativeImage> native;
    ASSERT_TRUE(mjpeg_test::DecodeManyWithFfmpeg(all, &native));
    // Entry 0 is the stream without restarts, against which the others are compared.
    for (size_t k = 1; k < native.size(); ++k)
      for (int p = 0; p < 3; ++p) EXPECT_EQ(native[k].plane[p], native[0].plane[p]) << "ffmpeg";
  }
}

// The bytes of one interval replaced by those of the same interval of
// another picture's stream (the markers kept): that interval's MCU rows show
// the other picture, every other row stays as it was, in both decoders. So
// each interval starts afresh (predictions reset, byte-aligned) and ends
// exactly at its marker. (Random bytes would not show this: the ffmpeg of
// this test abandons the rest of a scan at its first decoding error.)
TEST(ExtendedRestarts, AnIntervalReplacedChangesOnlyItsRows) {
  const bool ffmpeg = UseFfmpeg();
  for (const RestartCase& c : kRestartCases) {
    const LayoutInfo& layout = Layout(c.layout);
    const Picture picture = SmoothPicture(layout, c.width, c.height, MJPEG_RANGE_DEFAULT, 31);
    // Noise differs strongly from the smooth picture, so the exchanged interval is bound to show.
    const Picture other =
        GeneratedPicture(layout, c.width, c.height,
                         [random = mjpeg_test::TestRandom(mjpeg_test::TestSeed())](
                             int, uint32_t, uint32_t) mutable { return random.Byte(); });
    for (uint32_t rows = 1; rows <= 3; ++rows) {
      SCOPED_TRACE(testing::Message() << RestartCaseName(c) << ", restart rows " << rows);
      MJPEG_Config config = BaseConfig(c.layout, c.width, c.height);
      config.sampling = c.sampling;
      config.quality = 85;
      config.restartRows = rows;
      // The temporary frame lives until the end of the full expression, and so through the encode.
      const std::vector<uint8_t> clean =
          EncodeOnce(config, WriteFrame(picture, Rows::Padded)->frame).stream;
      // The same config is needed: the spliced bytes are decoded with the tables of the clean
      // stream. Huffman tables optimised for each picture would break this.
      const std::vector<uint8_t> foreign =
          EncodeOnce(config, WriteFrame(other, Rows::Padded)->frame).stream;
      const std::vector<Marker> cleanRestarts = MarkersOf(ListMarkers(clean), 0xD0, 0xD7);
      const std::vector<Marker> foreignRestarts = MarkersOf(ListMarkers(foreign), 0xD0, 0xD7);
      // Interval 1 needs a marker on both sides. The tightest case, 9 MCU rows in intervals of 3,
      // has exactly two.
      ASSERT_GE(cleanRestarts.size(), 2u);
      ASSERT_EQ(foreignRestarts.size(), cleanRestarts.size());
      // Interval 1: from the end of RST0 to RST1.
      std::vector<uint8_t> damaged(clean.begin(), clean.begin() + cleanRestarts[0].offset + 2);
      // The offset is that of the marker's first byte; adding 2 skips the marker, which has
      // already been copied from the clean stream.
      damaged.insert(damaged.end(), foreign.begin() + foreignRestarts[0].offset + 2,
                     foreign.begin() + foreignRestarts[1].offset);
      // Goes on with the clean stream's own RST1. The two intervals may differ in length, so the
      // damaged stream need not be as long as the clean one.
      damaged.insert(damaged.end(), clean.begin() + cleanRestarts[1].offset, clean.end());
      // Pixel rows of interval 1, the end excluded. 4:2:0 with 2 restart rows gives 32 to 63.
      const uint32_t firstRow = rows * c.mcuHeight, endRow = 2 * rows * c.mcuHeight;

      // stb_image's 4:2:0 chroma is interpolated between rows: one row more
      // on either side of the interval may move.
      mjpeg_test::RgbImage a, b;
      ASSERT_TRUE(mjpeg_test::DecodeWithStb(clean.data(), clean.size(), &a));
      ASSERT_TRUE(mjpeg_test::DecodeWithStb(damaged.data(), damaged.size(), &b));
      const uint32_t margin = c.sampling == MJPEG_SAMPLING_420 ? 1 : 0;
      const size_t rowBytes = size_t{c.width} * 3;
      for (uint32_t y = 0; y < c.height; ++y) {
        // Skips the rows that may change. For rows 32 to 63 and a margin of 1 these are 31 to 64.
        if (y + margin >= firstRow && y < endRow + margin) continue;
        EXPECT_TRUE(std::equal(a.rgb.begin() + y * rowBytes, a.rgb.begin() + (y + 1) * rowBytes,
                               b.rgb.begin() + y * rowBytes))
            << "stb_image: row " << y << " changed";
      }
      // Without this the test would also pass if the exchange had no effect at all.
      EXPECT_NE(a.rgb, b.rgb) << "stb_image: the replaced interval changed nothing";

      if (!ffmpeg) continue;
      std::vector<NativeImage> native;
      ASSERT_TRUE(mjpeg_test::DecodeManyWithFfmpeg({clean, damaged}, &native));
      bool changed = false;
      for (int p = 0; p < 3; ++p) {
        const NativeImage& before = native[0];
        const NativeImage& after = native[1];
        // Gray streams have no chroma planes to compare.
        if (before.plane[p].empty()) continue;
        const size_t planeWidth = static_cast<size_t>(p == 0 ? before.width : before.chromaWidth);
        const uint32_t planeHeight =
            static_cast<uint32_t>(p == 0 ? before.height : before.chromaHeight);
        // Converts plane rows to picture rows. In 4:2:0 the chroma planes have half the rows, so
        // chroma row 16 stands for picture row 32.
        const uint32_t step = planeHeight == static_cast<uint32_t>(before.height) ? 1 : 2;
        for (uint32_t y = 0; y < planeHeight; ++y) {
          // No margin is needed here: the planes are compared as decoded, before any chroma
          // interpolation.
          const bool inside = y * step >= firstRow && y * step < endRow;
          const bool same = std::equal(before.plane[p].begin() + y * planeWidth,
                                       before.plane[p].begin() + (y + 1) * planeWidth,
                                       after.plane[p].begin() + y * planeWidth);
          if (!inside) {
            EXPECT_TRUE(same) << "ffmpeg: plane " << p << " row " << y << " changed";
          }
          // Rows inside the interval need not all differ; one changed row in any plane is enough
          // for the check after the loops.
          changed = changed || !same;
        }
      }
      EXPECT_TRUE(changed) << "ffmpeg: the replaced interval changed nothing";
    }
  }
}

//----------------------------------------------------------------------------
// Segments

TEST(ExtendedSegments, Jfif101WithTheDensityAndTheCallersSegmentsInOrder) {
  // The zero bytes inside the payload would expose a copy that stops at a terminator.
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  for (int i = 0; i < 40; ++i) exif.push_back(static_cast<uint8_t>(i * 7));
  const std::string comment = "made by the extended interface's tests";
  // The longest payload possible: the 16-bit length field reaches 65535 and counts its own 2
  // bytes.
  std::vector<uint8_t> longest(65533);
  // The step of 13 runs through all 256 byte values, 0xFF included, which a segment carries as
  // they are.
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(i * 13 + 1);
  // The markers are not in ascending order, so sorting them would be noticed. The third segment is
  // empty and has a null pointer. The entries only point at the buffers above, which must
  // therefore outlive the creation of each encoder.
  const MJPEG_Segment segments[] = {
      {0xE1, static_cast<uint32_t>(exif.size()), exif.data()},
      {0xFE, static_cast<uint32_t>(comment.size()),
       reinterpret_cast<const uint8_t*>(comment.data())},
      {0xEF, 0, nullptr},
      {0xE2, static_cast<uint32_t>(longest.size()), longest.data()},
  };

  constexpr struct {
    uint32_t unit, x, y;
    // The expected APP0 payload: identifier with its zero, version 1.1, unit, both densities
    // big-endian, and no thumbnail. 300 becomes 0x01, 0x2C. Densities of 0 come out as unit 0 and
    // 1 by 1.
    uint8_t payload[14];
  } kDensities[] = {
      {0, 0, 0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}},
      {1, 300, 72, {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01, 0x2C, 0, 72, 0, 0}},
      {2, 65535, 1, {'J', 'F', 'I', 'F', 0, 1, 1, 2, 0xFF, 0xFF, 0, 1, 0, 0}},
      {0, 16, 9, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 16, 0, 9, 0, 0}},
  };
  const Picture picture = SmoothPicture(Layout(MJPEG_LAYOUT_I420), 20, 12, MJPEG_RANGE_DEFAULT, 3);
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(picture, Rows::Padded);
  for (const auto& density : kDensities) {
    for (uint32_t count : {0u, 4u}) {
      SCOPED_TRACE(testing::Message()
                   << "density unit " << density.unit << ", " << count << " segments");
      MJPEG_Config config = BaseConfig(MJPEG_LAYOUT_I420, 20, 12);
      config.densityUnit = density.unit;
      config.xDensity = density.x;
      config.yDensity = density.y;
      config.segmentCount = count;
      // Set even when the count is 0, in which case none of the segments may appear.
      config.segments = segments;
      const Encoder encoder = CreateEncoder(config);
      ASSERT_NE(encoder, nullptr);
      // Every frame carries them (the segments' bytes were read at creation).
      for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
        const EncodeResult encoded = EncodeWith(encoder.get(), frame->frame, config);
        ASSERT_EQ(encoded.code, MJPEG_OK);
        const std::vector<Marker> markers = ListMarkers(encoded.stream);
        // SOI, APP0, the caller's segments and at least one marker more, which keeps the indexing
        // below in range.
        ASSERT_GE(markers.size(), 3 + count);
        EXPECT_EQ(markers[0].code, 0xD8);
        ASSERT_EQ(markers[1].code, 0xE0);
        ASSERT_EQ(markers[1].length, 14u);
        EXPECT_EQ(SegmentPayload(encoded.stream, markers[1]),
                  std::vector<uint8_t>(density.payload, density.payload + 14));
        for (uint32_t s = 0; s < count; ++s) {
          const Marker& marker = markers[2 + s];
          EXPECT_EQ(marker.code, segments[s].marker) << "segment " << s;
          // For the empty segment this adds 0 to a null pointer, which C++ allows, and yields an
          // empty vector.
          const std::vector<uint8_t> expected(segments[s].data,
                                              segments[s].data + segments[s].length);
          EXPECT_EQ(SegmentPayload(encoded.stream, marker), expected) << "segment " << s;
        }
        // The tables and the frame follow; no other application segment.
        for (size_t m = 2 + count; m < markers.size(); ++m)
          EXPECT_FALSE((markers[m].code >= 0xE0 && markers[m].code <= 0xEF) ||
                       markers[m].code == 0xFE);
        mjpeg_test::RgbImage decoded;
        EXPECT_TRUE(
            mjpeg_test::DecodeWithStb(encoded.stream.data(), encoded.stream.size(), &decoded));
      }
    }
  }
}

//----------------------------------------------------------------------------
// Quality per frame

TEST(ExtendedQuality, AFramesQualityChangesTheTablesAndSticks) {
  const Picture picture = SmoothPicture(Layout(MJPEG_LAYOUT_YUYV), 40, 24, MJPEG_RANGE_DEFAULT, 4);
  const std::unique_ptr<FrameBuffers> buffers = WriteFrame(picture, Rows::Padded);
  MJPEG_Config config = BaseConfig(MJPEG_LAYOUT_YUYV, 40, 24);
  // The reference for each step: an encoder that has known no other quality. It works on a copy,
  // so the shared config stays unchanged.
  auto freshAt = [&](uint32_t quality) {
    MJPEG_Config at = config;
    at.quality = quality;
    return EncodeOnce(at, buffers->frame).stream;
  };
  // Collects the payloads of the DQT segments, the part of the stream that holds the quantisation
  // tables.
  auto tables = [](const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> found;
    for (const Marker& marker : ListMarkers(stream))
      if (marker.code == 0xDB) found.push_back(SegmentPayload(stream, marker));
    return found;
  };
  config.quality = 50;
  const Encoder encoder = CreateEncoder(config);
  ASSERT_NE(encoder, nullptr);
  constexpr struct {
    uint32_t frameQuality;  // 0: keep
    uint32_t expected;
  } kFrames[] = {{0, 50}, {90, 90}, {0, 90}, {0, 90}, {20, 20}, {100, 100}, {0, 100}, {50, 50}};
  const std::vector<std::vector<uint8_t>> default75 = tables(freshAt(0));
  // A configured quality of 0 stands for 75.
  EXPECT_EQ(default75, tables(freshAt(75)));
  for (const auto& step : kFrames) {
    SCOPED_TRACE(testing::Message() << "frame quality " << step.frameQuality);
    // A copy, so that the quality set here does not stay in the shared frame.
    MJPEG_Frame frame = buffers->frame;
    frame.quality = step.frameQuality;
    const EncodeResult encoded = EncodeWith(encoder.get(), frame, config);
    ASSERT_EQ(encoded.code, MJPEG_OK);
    EXPECT_EQ(encoded.quality, step.expected);
    const std::vector<uint8_t> fresh = freshAt(step.expected);
    // The whole stream is compared, not just the tables: an encoder that has changed quality
    // several times must write the same bytes as a new one.
    EXPECT_EQ(encoded.stream, fresh);
    EXPECT_FALSE(tables(fresh).empty());
    if (step.expected != 75) {
      EXPECT_NE(tables(fresh), default75);
    }
  }
}

//----------------------------------------------------------------------------
// Optimised Huffman tables

TEST(ExtendedHuffman, OptimisedTablesDecodeToTheSamePixels) {
  const bool ffmpeg = UseFfmpeg();
  constexpr struct {
    uint32_t layout, sampling, width, height, restartRows, quality;
  } kCases[] = {
      {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, 61, 37, 0, 75},
      {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_420, 64, 48, 2, 90},
      {MJPEG_LAYOUT_UYVY, MJPEG_SAMPLING_422, 33, 17, 1, 50},
      {MJPEG_LAYOUT_I444, MJPEG_SAMPLING_444, 24, 24, 0, 100},
      {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, 17, 9, 0, 20},
      {MJPEG_LAYOUT_RGB24, MJPEG_SAMPLING_GRAY, 1, 1, 0, 75},
  };
  // Holds pairs: the standard stream at even indices, its optimised twin right after it.
  std::vector<std::vector<uint8_t>> streams;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << Layout(c.layout).name << " " << SamplingName(c.sampling)
                                    << " " << c.width << "x" << c.height);
    const Picture picture =
        SmoothPicture(Layout(c.layout), c.width, c.height, MJPEG_RANGE_DEFAULT, 8);
    const std::unique_ptr<FrameBuffers> frame = WriteFrame(picture, Rows::Padded);
    MJPEG_Config config = BaseConfig(c.layout, c.width, c.height);
    config.sampling = c.sampling;
    config.restartRows = c.restartRows;
    config.quality = c.quality;
    const EncodeResult standard = EncodeOnce(config, frame->frame);
    // The only setting that differs between the two encodes.
    config.flags = MJPEG_FLAG_OPTIMIZE_HUFFMAN;
    const EncodeResult optimised = EncodeOnce(config, frame->frame);
    ASSERT_EQ(standard.code, MJPEG_OK);
    ASSERT_EQ(optimised.code, MJPEG_OK);
    auto huffmanTables = [](const std::vector<uint8_t>& stream) {
      std::vector<std::vector<uint8_t>> found;
      for (const Marker& marker : ListMarkers(stream))
        if (marker.code == 0xC4) found.push_back(SegmentPayload(stream, marker));
      return found;
    };
    EXPECT_FALSE(huffmanTables(optimised.stream).empty());
    EXPECT_NE(huffmanTables(optimised.stream), huffmanTables(standard.stream));
    // Compares whole streams, tables included. For the 1x1 frame there is little coded data to
    // shorten, so the tables themselves count most.
    EXPECT_LE(optimised.stream.size(), standard.stream.size());
    mjpeg_test::RgbImage a, b;
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(standard.stream.data(), standard.stream.size(), &a));
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(optimised.stream.data(), optimised.stream.size(), &b));
    // Huffman coding is lossless, so other tables must give identical pixels.
    EXPECT_EQ(a.rgb, b.rgb);
    streams.push_back(standard.stream);
    streams.push_back(optimised.stream);
  }
  if (!ffmpeg) return;
  std::vector<NativeImage> native;
  ASSERT_TRUE(mjpeg_test::DecodeManyWithFfmpeg(streams, &native));
  // Steps from pair to pair; k + 1 in the condition keeps the second index inside the vector.
  for (size_t k = 0; k + 1 < native.size(); k += 2)
    for (int p = 0; p < 3; ++p) EXPECT_EQ(native[k].plane[p], native[k + 1].plane[p]);
}

}  // namespace
}  // namespace mjpegx_test
