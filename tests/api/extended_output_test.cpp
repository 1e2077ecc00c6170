// The output contract of the extended interface: an output buffer that ends
// at an inaccessible page, at every capacity around the stream's length
// (too small: the code, nothing reported, the encoder unharmed; enough: the
// same bytes); the bound of MJPEG_MaxFrameSize against frames built to make
// streams long; and MJPEG_FLAG_FIT_CAPACITY's retries at lower qualities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/extended_frames.h"
#include "support/decoders.h"
#include "support/test_random.h"

namespace mjpegx_test {
namespace {

// Filled into the result before a call. The tests use qualities of at most 100 and streams far
// shorter than this length, so a field still equal to its value here was not written.
constexpr MJPEG_Encoded kUntouched = {0x5A5A5A5A, 0xA5A5A5A5};

// Compares both fields, so a failing call that stores only the length or only the quality is
// caught too.
bool Untouched(const MJPEG_Encoded& result) {
  return result.length == kUntouched.length && result.quality == kUntouched.quality;
}

//----------------------------------------------------------------------------
// Every capacity

struct CapacityCase {
  uint32_t layout, sampling, width, height;
  uint32_t restartRows, flags;
};
// Streams have to be short, because every capacity up to the length is tried and each one that is
// too small costs a second encode. 17x9 goes one pixel past a block boundary in both directions,
// so the last block column and row are mostly padding.
constexpr CapacityCase kCapacityCases[] = {
    {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, 1, 1, 0, 0},
    {MJPEG_LAYOUT_RGB24, MJPEG_SAMPLING_444, 1, 1, 0, MJPEG_FLAG_OPTIMIZE_HUFFMAN},
    {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_420, 8, 8, 0, 0},
    {MJPEG_LAYOUT_I444, MJPEG_SAMPLING_444, 8, 8, 1, 0},
    {MJPEG_LAYOUT_YUYV, MJPEG_SAMPLING_422, 17, 9, 1, 0},
    {MJPEG_LAYOUT_I420, MJPEG_SAMPLING_GRAY, 17, 9, 0, MJPEG_FLAG_OPTIMIZE_HUFFMAN},
    {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_GRAY, 17, 9, 1, 0},
};

TEST(ExtendedOutput, EveryCapacityUpToTheStreamAndBeyond) {
  for (const CapacityCase& c : kCapacityCases) {
    const LayoutInfo& layout = Layout(c.layout);
    SCOPED_TRACE(testing::Message()
                 << layout.name << " " << SamplingName(c.sampling) << " " << c.width << "x"
                 << c.height << ", restart rows " << c.restartRows << ", flags " << c.flags);
    MJPEG_Config config = BaseConfig(c.layout, c.width, c.height);
    config.sampling = c.sampling;
    config.restartRows = c.restartRows;
    config.flags = c.flags;
    const Picture picture = SmoothPicture(layout, c.width, c.height, MJPEG_RANGE_DEFAULT, 7);
    const std::unique_ptr<FrameBuffers> frame = WriteFrame(picture, Rows::Padded);
    // One encoder serves all capacities of the case, so state left behind by a failed call would
    // show in a later stream.
    const Encoder encoder = CreateEncoder(config);
    ASSERT_NE(encoder, nullptr);
    const EncodeResult reference = EncodeWith(encoder.get(), frame->frame, config);
    ASSERT_EQ(reference.code, MJPEG_OK);
    const size_t length = reference.stream.size();

    // For a 600-byte stream this tries 0 to 608: 0 to 599 must fail, 600 to 608 must succeed.
    for (size_t capacity = 0; capacity <= length + 8; ++capacity) {
      SCOPED_TRACE(testing::Message()
                   << "capacity " << capacity << " of a " << length << "-byte stream");
      GuardedBuffer output(capacity, 0xA5);
      // Set anew in each round, otherwise the values of an earlier call could pass for this one's.
      MJPEG_Encoded result = kUntouched;
      const int32_t code =
          MJPEG_EncodeFrame(encoder.get(), &frame->frame, output.data(), capacity, &result);
      if (capacity < length) {
        // Fatal assertions end the test at the first wrong capacity instead of repeating one
        // failure hundreds of times.
        ASSERT_EQ(code, MJPEG_ERROR_OUTPUT_TOO_SMALL);
        ASSERT_TRUE(Untouched(result));
        // The encoder goes on as before.
        const EncodeResult next = EncodeWith(encoder.get(), frame->frame, config);
        ASSERT_EQ(next.code, MJPEG_OK);
        ASSERT_EQ(next.stream, reference.stream);
      } else {
        ASSERT_EQ(code, MJPEG_OK);
        ASSERT_EQ(result.length, length);
        // Only the first `length` bytes belong to the stream; the up to 8 spare bytes after them
        // are not compared.
        ASSERT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + length), reference.stream);
      }
    }
  }
}

//----------------------------------------------------------------------------
// The bound

enum class Pattern {
  Noise,           // uniform random samples
  Checker1,        // 0 and 255 in 1-pixel cells
  Checker8,        // 0 and 255 in 8-pixel cells: the largest DC differences
  Columns,         // alternating 0 and 255 columns
  RowStripes,      // alternating 0 and 255 rows
  BasisSigns,      // each block the sign pattern of one DCT basis function,
                   // inverted every other block: the largest coefficients
  RandomExtremes,  // blocks of random 0 / 255 samples, or all 0, or all 255
};

// The switch has no default label, so compilers that check enum switches can point out an
// enumerator without a name.
const char* PatternName(Pattern pattern) {
  switch (pattern) {
    case Pattern::Noise: return "noise";
    case Pattern::Checker1: return "1-pixel checkerboard";
    case Pattern::Checker8: return "8-pixel checkerboard";
    case Pattern::Columns: return "alternating columns";
    case Pattern::RowStripes: return "alternating rows";
    case Pattern::BasisSigns: return "basis signs";
    case Pattern::RandomExtremes: return "random extreme blocks";
  }
  return "";
}

// Kept by hand next to the enum: a pattern missing here is never encoded by the bound test.
constexpr Pattern kPatterns[] = {Pattern::Noise,         Pattern::Checker1,   Pattern::Checker8,
                                 Pattern::Columns,       Pattern::RowStripes, Pattern::BasisSigns,
                                 Pattern::RandomExtremes};

// An I444 full-range picture of the pattern, chroma planes inverted or
// shifted against luma so that they are extreme too.
Picture PatternPicture(Pattern pattern, uint32_t width, uint32_t height, uint32_t seed) {
  // I444 has one chroma sample per pixel, so the patterns reach the chroma planes at full
  // resolution.
  const LayoutInfo& layout = Layout(MJPEG_LAYOUT_I444);
  // Samples are drawn in the order in which the callback is called, so a picture repeats for the
  // same seed only while that order stays the same.
  mjpeg_test::TestRandom random(seed);
  const double pi = std::acos(-1.0);
  std::vector<int> blockKinds;  // RandomExtremes: per block and channel
  return GeneratedPicture(layout, width, height, [&](int channel, uint32_t x, uint32_t y) {
    const bool invert = channel == 1;
    int value = 0;
    switch (pattern) {
      // Returns at once, past the mapping to 0 or 255 and the inversion at the end.
      case Pattern::Noise: return random.Byte();
      case Pattern::Checker1: value = (x + y) & 1; break;
      // x >> 3 and y >> 3 are the block column and row, so each block is flat and its whole
      // content lies in the DC coefficient. In channel 0 pixel (7, 0) gives 0 and (8, 0) gives 1.
      case Pattern::Checker8: value = ((x >> 3) + (y >> 3) + channel) & 1; break;
      case Pattern::Columns: value = x & 1; break;
      case Pattern::RowStripes: value = y & 1; break;
      case Pattern::BasisSigns: {
        // Raster index of the block, with the block columns rounded up: width 64 gives 71 >> 3 =
        // 8. The offset of 11 per channel puts different basis functions at the same place in
        // different channels.
        const uint32_t block = (y >> 3) * ((width + 7) >> 3) + (x >> 3) + 11 * channel;
        // Blocks 2k and 2k + 1 share a function, u moves on every 2 blocks and v every 16. Block 9
        // has u = 4, v = 0. Channel 0 of a 64x64 picture holds blocks 0 to 63, so v runs from 0 to
        // 3 there.
        const uint32_t u = (block / 2) % 8, v = (block / 16) % 8;
        // The DCT's cosine product without its scale factors, since only the sign is used.
        const double basis =
            std::cos((2 * (x & 7) + 1) * u * pi / 16) * std::cos((2 * (y & 7) + 1) * v * pi / 16);
        // The inequality of two truth values is an exclusive or: odd blocks get the opposite signs
        // of their even partner. With u = v = 0 one block is all 1 and the next all 0.
        value = (basis >= 0) != ((block & 1) != 0);
        break;
      }
      case Pattern::RandomExtremes: {
        const uint32_t block = (y >> 3) * ((width + 7) >> 3) + (x >> 3);
        // One slot per block and channel. The kind is drawn when a block is first reached and then
        // looked up, so all 64 samples of the block agree on it.
        const size_t key = block * 3 + channel;
        while (blockKinds.size() <= key) blockKinds.push_back(random.Between(0, 2));
        // Kinds 0 and 1 are used as the value itself, giving a flat block; kind 2 draws a new bit
        // for each sample.
        value = blockKinds[key] == 2 ? random.Between(0, 1) : blockKinds[key];
        break;
      }
    }
    // Turns any nonzero value into 255, or into 0 where the channel is inverted: value 1 in
    // channel 1 becomes 0.
    return static_cast<uint8_t>((value != 0) != invert ? 255 : 0);
  });
}

struct Ratio {
  double value = 0;
  std::string what;
};

// Encodes into exactly MJPEG_MaxFrameSize bytes (ending at a guard page);
// the stream must fit. Returns its length over the bound.
double LengthOverBound(const Picture& picture, uint32_t layout, uint32_t sampling, uint32_t quality,
                       uint32_t restartRows, uint32_t flags) {
  MJPEG_Config config = BaseConfig(layout, picture.width, picture.height);
  config.sampling = sampling;
  // The patterns use 0 and 255, which are the ends of the full range.
  config.range = MJPEG_RANGE_FULL;
  config.quality = quality;
  config.restartRows = restartRows;
  config.flags = flags;
  size_t bound = 0;
  // Not an ASSERT, because GoogleTest's fatal assertions need a function that returns void. After
  // a failure here the test is already marked as failed.
  EXPECT_EQ(MJPEG_MaxFrameSize(&config, &bound), MJPEG_OK);
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(picture, Rows::Padded);
  const Encoder encoder = CreateEncoder(config);
  // Without an encoder the call below has nothing to work on. A ratio of 0 is never recorded as a
  // maximum.
  if (encoder == nullptr) {
    ADD_FAILURE() << "no encoder";
    return 0;
  }
  GuardedBuffer output(bound);
  MJPEG_Encoded result{};
  const int32_t code =
      MJPEG_EncodeFrame(encoder.get(), &frame->frame, output.data(), bound, &result);
  EXPECT_EQ(code, MJPEG_OK) << "the stream exceeds the bound of " << bound
                            << " bytes: " << MJPEG_ResultText(code);
  // The length is used only after success. A 3000-byte stream under a bound of 10000 gives 0.3; a
  // failed encode gives 0 and leaves the maxima alone.
  return code == MJPEG_OK ? static_cast<double>(result.length) / static_cast<double>(bound) : 0;
}

struct Options {
  uint32_t restartRows, flags;
};
// All four combinations of restart markers off or on and standard or optimised Huffman tables, as
// each adds or changes bytes that the bound must cover.
constexpr Options kOptions[] = {
    {0, 0}, {1, 0}, {0, MJPEG_FLAG_OPTIMIZE_HUFFMAN}, {1, MJPEG_FLAG_OPTIMIZE_HUFFMAN}};

// 3 sizes by 7 patterns give 21 pictures; 2 qualities and 4 option sets make that 168 encodes for
// each sampling, before the larger frames below.
TEST(ExtendedOutput, MaxFrameSizeHoldsForAdversarialFrames) {
  // At 1x1 the headers outweigh the coded data, 7x5 is less than one block, and 64x64 gives the
  // coded data more weight.
  constexpr struct { uint32_t width, height; } kSizes[] = {{1, 1}, {7, 5}, {64, 64}};
  Ratio largest;
  // Looking up a new width creates a Ratio of 0, and the map's order prints the widths ascending.
  std::map<uint32_t, Ratio> largestOfWidth;
  // The strict comparison keeps the first of several equal ratios.
  auto record = [&](double ratio, const std::string& what, uint32_t width) {
    if (ratio > largest.value) largest = {ratio, what};
    if (ratio > largestOfWidth[width].value) largestOfWidth[width] = {ratio, what};
  };
  for (const auto& size : kSizes) {
    for (Pattern pattern : kPatterns) {
      const Picture picture = PatternPicture(pattern, size.width, size.height, 99);
      // Quality 100 quantises least and so tends to the longest streams; quality 1 is the opposite
      // end.
      for (uint32_t quality : {100u, 1u}) {
        for (uint32_t sampling : kSamplings) {
          for (const Options& options : kOptions) {
            const std::string what =
                std::string(PatternName(pattern)) + " " + std::to_string(size.width) + "x" +
                std::to_string(size.height) + " " + SamplingName(sampling) + " quality " +
                std::to_string(quality) + ", restart rows " + std::to_string(options.restartRows) +
                ", flags " + std::to_string(options.flags);
            SCOPED_TRACE(what);
            record(LengthOverBound(picture, MJPEG_LAYOUT_I444, sampling, quality,
                                   options.restartRows, options.flags),
                   what, size.width);
          }
        }
      }
    }
  }
  // RGB noise, whose chroma comes from the converter.
  const Picture rgbNoise =
      GeneratedPicture(Layout(MJPEG_LAYOUT_BGRX), 64, 64,
                       [random = mjpeg_test::TestRandom(5)](int, uint32_t, uint32_t) mutable {
                         // The generator is captured by value, so the lambda must be mutable for
                         // its state to move on between samples.
                         return random.Byte();
                       });
  for (uint32_t sampling : kSamplings)
    record(LengthOverBound(rgbNoise, MJPEG_LAYOUT_BGRX, sampling, 100, 1, 0),
           std::string("BGRX noise 64x64 ") + SamplingName(sampling), 64);
  // Full HD, twice.
  record(LengthOverBound(PatternPicture(Pattern::Noise, 1920, 1080, 3), MJPEG_LAYOUT_I444,
                         MJPEG_SAMPLING_444, 100, 0, 0),
         "noise 1920x1080 444 quality 100", 1920);
  record(LengthOverBound(PatternPicture(Pattern::Checker1, 1920, 1080, 3), MJPEG_LAYOUT_I444,
                         MJPEG_SAMPLING_420, 100, 1, MJPEG_FLAG_OPTIMIZE_HUFFMAN),
         "1-pixel checkerboard 1920x1080 420 quality 100, restart rows 1, optimised", 1920);
  for (const auto& entry : largestOfWidth)
    std::printf("largest length / MJPEG_MaxFrameSize ratio of width %u: %.4f (%s)\n", entry.first,
                entry.second.value, entry.second.what.c_str());
  std::printf("largest length / MJPEG_MaxFrameSize ratio: %.4f (%s)\n", largest.value,
              largest.what.c_str());
  // Puts the ratio into GoogleTest's XML report, so that it can be followed even while the test
  // passes.
  RecordProperty("largest_length_over_bound", std::to_string(largest.value));
  // Fails if no encode succeeded, since every ratio would then be 0 and the upper limit would hold
  // trivially.
  EXPECT_GT(largest.value, 0.0);
  EXPECT_LE(largest.value, 1.0);
}

//----------------------------------------------------------------------------
// Fitting the capacity

TEST(ExtendedOutput, FitCapacityLowersTheQualityUntilTheFrameFits) {
  const Picture noise = PatternPicture(Pattern::Noise, 64, 48, 21);
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(noise, Rows::Padded);
  MJPEG_Config config = BaseConfig(MJPEG_LAYOUT_I444, 64, 48);
  config.sampling = MJPEG_SAMPLING_444;
  config.range = MJPEG_RANGE_FULL;
  config.quality = 95;
  const EncodeResult full = EncodeOnce(config, frame->frame);
  ASSERT_EQ(full.code, MJPEG_OK);
  // Multiplied before the division, so the integer arithmetic loses less than one byte: 10001
  // bytes give 60006 / 10 = 6000.
  const size_t capacity = full.stream.size() * 6 / 10;

  // Without the flag the frame does not fit.
  {
    // The control: the same frame and capacity fail here, so the success below is due to the flag
    // alone.
    const Encoder plain = CreateEncoder(config);
    ASSERT_NE(plain, nullptr);
    GuardedBuffer output(capacity);
    MJPEG_Encoded result = kUntouched;
    EXPECT_EQ(MJPEG_EncodeFrame(plain.get(), &frame->frame, output.data(), capacity, &result),
              MJPEG_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_TRUE(Untouched(result));
  }

  config.flags = MJPEG_FLAG_FIT_CAPACITY;
  const Encoder fitting = CreateEncoder(config);
  ASSERT_NE(fitting, nullptr);
  GuardedBuffer output(capacity);
  MJPEG_Encoded result = kUntouched;
  ASSERT_EQ(MJPEG_EncodeFrame(fitting.get(), &frame->frame, output.data(), capacity, &result),
            MJPEG_OK);
  // Strictly below 95, as the plain encoder has just shown that 95 does not fit.
  EXPECT_LT(result.quality, 95u);
  EXPECT_GE(result.quality, 1u);
  EXPECT_LE(result.length, capacity);
  const std::vector<uint8_t> stream(output.begin(), output.begin() + result.length);

  // The stream is the frame at the quality reported, and it decodes.
  MJPEG_Config at = config;
  // Without the flag this is a single encode at the reported quality. Equal bytes mean that the
  // abandoned attempts left nothing in the stream.
  at.flags = 0;
  at.quality = result.quality;
  EXPECT_EQ(EncodeOnce(at, frame->frame).stream, stream);
  mjpeg_test::RgbImage decoded;
  ASSERT_TRUE(mjpeg_test::DecodeWithStb(stream.data(), stream.size(), &decoded));
  EXPECT_EQ(decoded.width, 64);
  if (UseFfmpeg()) {
    std::vector<mjpeg_test::NativeImage> native;
    ASSERT_TRUE(mjpeg_test::DecodeManyWithFfmpeg({stream}, &native));
    // ffmpeg's name for full-range 4:4:4: the frame was made to fit by quality, not by dropping
    // chroma samples.
    EXPECT_EQ(native[0].pixelFormat, "yuvj444p");
  }

  // The next frame starts again from the encoder's quality.
  const EncodeResult next = EncodeWith(fitting.get(), frame->frame, config);
  ASSERT_EQ(next.code, MJPEG_OK);
  // A quality lowered to fit holds for that frame only, unlike one set in the frame itself, which
  // later frames keep.
  EXPECT_EQ(next.quality, 95u);
  EXPECT_EQ(next.stream, full.stream);

  // A capacity that no quality fits: the code, nothing reported.
  config.minQuality = 50;
  const Encoder floor = CreateEncoder(config);
  ASSERT_NE(floor, nullptr);
  // The four standard Huffman tables take 416 bytes, so a colour stream that carries them cannot
  // fit here at any quality.
  GuardedBuffer tiny(400);
  MJPEG_Encoded none = kUntouched;
  EXPECT_EQ(MJPEG_EncodeFrame(floor.get(), &frame->frame, tiny.data(), tiny.size(), &none),
            MJPEG_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_TRUE(Untouched(none));
}

// minQuality bounds the retries: a capacity that fits only below it fails.
TEST(ExtendedOutput, FitCapacityStopsAtMinQuality) {
  const Picture noise = PatternPicture(Pattern::Noise, 64, 48, 22);
  const std::unique_ptr<FrameBuffers> frame = WriteFrame(noise, Rows::Padded);
  MJPEG_Config config = BaseConfig(MJPEG_LAYOUT_I444, 64, 48);
  config.sampling = MJPEG_SAMPLING_444;
  config.range = MJPEG_RANGE_FULL;
  config.quality = 60;
  const EncodeResult at60 = EncodeOnce(config, frame->frame);
  config.quality = 30;
  const EncodeResult at30 = EncodeOnce(config, frame->frame);
  ASSERT_EQ(at60.code, MJPEG_OK);
  ASSERT_EQ(at30.code, MJPEG_OK);
  // The premise of the test: quality 30 would fit the buffer below, so the failure there comes
  // from minQuality and not from the frame.
  ASSERT_LT(at30.stream.size(), at60.stream.size());
  config.quality = 90;
  config.flags = MJPEG_FLAG_FIT_CAPACITY;
  config.minQuality = 60;
  const Encoder encoder = CreateEncoder(config);
  ASSERT_NE(encoder, nullptr);
  // One byte less than quality 60 needs, and 60 is the lowest quality allowed.
  GuardedBuffer output(at60.stream.size() - 1);
  MJPEG_Encoded result = kUntouched;
  EXPECT_EQ(MJPEG_EncodeFrame(encoder.get(), &frame->frame, output.data(), output.size(), &result),
            MJPEG_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_TRUE(Untouched(result));
  // Exactly the length at quality 60, so the retries must succeed there at the latest, on the same
  // encoder that has just failed.
  GuardedBuffer enough(at60.stream.size());
  ASSERT_EQ(MJPEG_EncodeFrame(encoder.get(), &frame->frame, enough.data(), enough.size(), &result),
            MJPEG_OK);
  // Not an equality: a higher quality that happens to fit would be just as correct.
  EXPECT_GE(result.quality, 60u);
}

}  // namespace
}  // namespace mjpegx_test
