// The exported session interface: creation and its format and quality rules,
// deletion, the result codes of MJPEG_Encode and what each leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/session.h"
#include "api/test_frames.h"
#include "mjpeg.h"
#include "support/test_random.h"

namespace {

using mjpeg_test::BuildFrame;
using mjpeg_test::FrameBytes;
using mjpeg_test::GuardedBuffer;
using mjpeg_test::TestFrame;
using mjpeg_test::TightStride;

constexpr uint32_t kAllFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                    FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
constexpr uint8_t kUntouched = 0xEE;
constexpr uint32_t kLengthUnwritten = 0xDEADBEEF;

EncoderSession* OpenSession(uint32_t format, uint32_t width, uint32_t height, int32_t stride,
                            int32_t quality, const uint32_t* qualityOverride = nullptr) {
  const EncoderParams params{width, height, stride, quality};
  EncoderSession* session = nullptr;
  EXPECT_EQ(MJPEG_CreateEncoderSession(format, &params, qualityOverride, &session), ResultOk);
  return session;
}

struct Encoded {
  int32_t result = 0;
  uint32_t length = kLengthUnwritten;
  GuardedBuffer output;  // exactly 2 * width * height bytes
};

Encoded EncodeOnce(EncoderSession* session, const TestFrame& frame,
                   uint32_t inputLength = UINT32_MAX) {
  Encoded encoded;
  encoded.output = GuardedBuffer(2 * size_t{frame.width} * frame.height, kUntouched);
  const uint32_t length =
      inputLength == UINT32_MAX ? static_cast<uint32_t>(frame.bytes.size()) : inputLength;
  encoded.result =
      MJPEG_Encode(session, frame.bytes.data(), &length, encoded.output.data(), &encoded.length);
  return encoded;
}

std::vector<uint8_t> Stream(const Encoded& encoded) {
  return std::vector<uint8_t>(encoded.output.data(), encoded.output.data() + encoded.length);
}

bool AllUntouched(const GuardedBuffer& buffer) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != kUntouched) return false;
  }
  return true;
}

TestFrame SmoothFrame(uint32_t format, uint32_t width, uint32_t height) {
  return BuildFrame(format, width, height, TightStride(format, width), mjpeg_test::SmoothPicture);
}

//----------------------------------------------------------------------------
// Creation and deletion

TEST(SessionCreate, RejectsMissingPointersAndUnknownFormats) {
  const EncoderParams params{64, 48, 256, 75};
  EncoderSession* const untouched = reinterpret_cast<EncoderSession*>(uintptr_t{0x5E55});
  constexpr uint32_t kUnknownFormats[] = {6, 7, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t format : kUnknownFormats) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    EncoderSession* session = untouched;
    EXPECT_EQ(MJPEG_CreateEncoderSession(format, &params, nullptr, &session), ResultInvalidArgument);
    EXPECT_EQ(session, untouched);
  }
  EncoderSession* session = untouched;
  EXPECT_EQ(MJPEG_CreateEncoderSession(FormatYuyv, nullptr, nullptr, &session), ResultInvalidArgument);
  EXPECT_EQ(session, untouched);
  EXPECT_EQ(MJPEG_CreateEncoderSession(FormatYuyv, &params, nullptr, nullptr), ResultInvalidArgument);
}

TEST(SessionCreate, StoresTheParametersAndTheFormatsColourSpace) {
  constexpr int32_t kColorSpaces[] = {11, 2, 12, 9, 10, 13};
  for (uint32_t format : kAllFormats) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    EncoderSession* session = OpenSession(format, 640, 480, -7, 42);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->colorSpace, kColorSpaces[format]);
    EXPECT_EQ(session->width, 640u);
    EXPECT_EQ(session->height, 480u);
    EXPECT_EQ(session->stride, -7);
    EXPECT_EQ(session->quality, 42);
    ASSERT_NE(session->compressorMemory, nullptr);
    ASSERT_NE(session->errorMemory, nullptr);
    MJPEG_DeleteEncoderSession(&session);
  }
}

// An override from 1 to 99 replaces the record's quality; 0, 100 and above
// are ignored, as is a null override. Any record quality is accepted; frames
// limit it to 1..100, so 0 encodes like 1 and 250 like 100.
TEST(SessionCreate, QualityOverrideRulesAndQualityLimits) {
  constexpr struct {
    int32_t recordQuality;
    bool hasOverride;
    uint32_t override;
    int32_t sessionQuality;
    int32_t encodesLike;
  } kCases[] = {
      {50, true, 99, 99, 99},       {50, true, 1, 1, 1},         {50, true, 100, 50, 50},
      {50, true, 0, 50, 50},        {50, true, 0xFFFFFFFFu, 50, 50}, {50, false, 0, 50, 50},
      {0, false, 0, 0, 1},          {250, false, 0, 250, 100},   {-5, true, 30, 30, 30},
  };
  const TestFrame frame = SmoothFrame(FormatYuyv, 48, 32);
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "quality " << c.recordQuality << " override "
                                      << (c.hasOverride ? static_cast<int64_t>(c.override) : -1));
    EncoderSession* session = OpenSession(FormatYuyv, 48, 32, 0, c.recordQuality,
                                          c.hasOverride ? &c.override : nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->quality, c.sessionQuality);
    EncoderSession* reference = OpenSession(FormatYuyv, 48, 32, 0, c.encodesLike);
    const Encoded got = EncodeOnce(session, frame);
    const Encoded want = EncodeOnce(reference, frame);
    ASSERT_EQ(got.result, ResultOk);
    ASSERT_EQ(want.result, ResultOk);
    EXPECT_EQ(Stream(got), Stream(want));
    MJPEG_DeleteEncoderSession(&session);
    MJPEG_DeleteEncoderSession(&reference);
  }
}

TEST(SessionDelete, NullHandlesAreAcceptedAndTheHandleIsCleared) {
  EXPECT_EQ(MJPEG_DeleteEncoderSession(nullptr), 0);
  EncoderSession* session = nullptr;
  EXPECT_EQ(MJPEG_DeleteEncoderSession(&session), 0);
  session = OpenSession(FormatBgr24, 16, 16, 48, 75);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(MJPEG_DeleteEncoderSession(&session), 0);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(MJPEG_DeleteEncoderSession(&session), 0);
}

//----------------------------------------------------------------------------
// Encoding: argument checks and input lengths

TEST(SessionEncode, MissingPointersWriteNothing) {
  EncoderSession* session = OpenSession(FormatYuyv, 16, 16, 0, 75);
  const TestFrame frame = SmoothFrame(FormatYuyv, 16, 16);
  const uint32_t length = static_cast<uint32_t>(frame.bytes.size());
  GuardedBuffer output(512, kUntouched);
  uint32_t outputLength = kLengthUnwritten;
  const uint8_t* input = frame.bytes.data();
  EXPECT_EQ(MJPEG_Encode(nullptr, input, &length, output.data(), &outputLength), ResultInvalidArgument);
  EXPECT_EQ(MJPEG_Encode(session, nullptr, &length, output.data(), &outputLength), ResultInvalidArgument);
  EXPECT_EQ(MJPEG_Encode(session, input, nullptr, output.data(), &outputLength), ResultInvalidArgument);
  EXPECT_EQ(MJPEG_Encode(session, input, &length, nullptr, &outputLength), ResultInvalidArgument);
  EXPECT_EQ(MJPEG_Encode(session, input, &length, output.data(), nullptr), ResultInvalidArgument);
  EXPECT_EQ(outputLength, kLengthUnwritten);
  EXPECT_TRUE(AllUntouched(output));
  MJPEG_DeleteEncoderSession(&session);
}

// A length of 0 succeeds at once, whatever the format and even for sizes
// that could not be encoded.
TEST(SessionEncode, ZeroInputLengthSucceedsWithLengthZero) {
  constexpr struct {
    uint32_t width, height;
  } kSizes[] = {{64, 48}, {0, 0}, {65501, 16}};
  for (uint32_t format : kAllFormats) {
    for (const auto& size : kSizes) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " " << size.width << "x" << size.height);
      EncoderSession* session = OpenSession(format, size.width, size.height, 0, 75);
      const uint8_t input[4] = {};
      const uint32_t length = 0;
      GuardedBuffer output(64, kUntouched);
      uint32_t outputLength = kLengthUnwritten;
      EXPECT_EQ(MJPEG_Encode(session, input, &length, output.data(), &outputLength), ResultOk);
      EXPECT_EQ(outputLength, 0u);
      EXPECT_TRUE(AllUntouched(output));
      MJPEG_DeleteEncoderSession(&session);
    }
  }
}

// One byte short of what the frame occupies is rejected with nothing
// written; exactly enough succeeds. RGB frames occupy (h - 1) * stride plus
// one row, with tight and padded strides.
TEST(SessionEncode, InputLengthMustCoverTheFrame) {
  constexpr struct {
    uint32_t format, width, height;
    int32_t stride;  // 0: tight
  } kCases[] = {
      {FormatBgrx32, 33, 17, 0},    {FormatBgrx32, 33, 17, 33 * 4 + 20}, {FormatBgr24, 33, 17, 0},
      {FormatBgr24, 33, 17, 100},   {FormatYuyv, 33, 17, 0},             {FormatUyvy, 64, 18, 0},
      {FormatYvuPlanar, 33, 17, 0}, {FormatYuvPlanar, 33, 17, 0},        {FormatYuvPlanar, 64, 19, 0},
  };
  for (const auto& c : kCases) {
    const int32_t stride = c.stride != 0 ? c.stride : TightStride(c.format, c.width);
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                      << " stride " << stride);
    const TestFrame frame = BuildFrame(c.format, c.width, c.height, stride, mjpeg_test::SmoothPicture);
    const uint32_t exact = static_cast<uint32_t>(FrameBytes(c.format, c.width, c.height, stride));
    ASSERT_EQ(frame.bytes.size(), exact);
    EncoderSession* session = OpenSession(c.format, c.width, c.height, stride, 75);
    const Encoded shortInput = EncodeOnce(session, frame, exact - 1);
    EXPECT_EQ(shortInput.result, ResultInvalidArgument);
    EXPECT_EQ(shortInput.length, kLengthUnwritten);
    EXPECT_TRUE(AllUntouched(shortInput.output));
    const Encoded exactInput = EncodeOnce(session, frame, exact);
    EXPECT_EQ(exactInput.result, ResultOk);
    MJPEG_DeleteEncoderSession(&session);
  }
}

// An RGB stride below one row of pixels is rejected when a frame is encoded,
// whatever the input length; the YUV formats ignore the stride. A frame of
// one row occupies one row of pixels whatever its stride, so there the
// stride check alone refuses.
TEST(SessionEncode, RgbStrideMustCoverOneRow) {
  constexpr struct {
    uint32_t format;
    int32_t stride;
    uint32_t height;
    int32_t result;
  } kCases[] = {
      {FormatBgrx32, 48 * 4 - 1, 32, ResultInvalidArgument},
      {FormatBgrx32, 0, 32, ResultInvalidArgument},
      {FormatBgrx32, -64, 32, ResultInvalidArgument},
      {FormatBgr24, 48 * 3 - 1, 32, ResultInvalidArgument},
      {FormatBgr24, 48 * 3, 32, ResultOk},
      {FormatYuyv, -1, 32, ResultOk},
      {FormatYvuPlanar, 0, 32, ResultOk},
      {FormatBgrx32, -64, 1, ResultInvalidArgument},
      {FormatBgr24, -1, 1, ResultInvalidArgument},
      {FormatBgr24, 48 * 3 - 1, 1, ResultInvalidArgument},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " stride " << c.stride
                                      << " height " << c.height);
    const TestFrame frame = SmoothFrame(c.format, 48, c.height);
    EncoderSession* session = OpenSession(c.format, 48, c.height, c.stride, 75);
    const Encoded encoded = EncodeOnce(session, frame);
    EXPECT_EQ(encoded.result, c.result);
    if (c.result != ResultOk) {
      EXPECT_EQ(encoded.length, kLengthUnwritten);
      EXPECT_TRUE(AllUntouched(encoded.output));
    }
    MJPEG_DeleteEncoderSession(&session);
  }
}

//----------------------------------------------------------------------------
// Encoding: compressor failures and what a frame leaves behind

// Frames the compressor refuses: an empty size, a width above 65500, and
// noise at quality 100 whose stream exceeds 2 * width * height bytes. None
// writes the output length, and none writes past 2 * width * height bytes.
TEST(SessionEncode, CompressorFailuresReportEncodeFailed) {
  constexpr struct {
    const char* name;
    uint32_t format, width, height;
    int32_t quality;
    bool noise;
  } kCases[] = {
      {"width 0", FormatYuyv, 0, 16, 75, false},
      {"height 0", FormatBgrx32, 16, 0, 75, false},
      {"width 0 rgb", FormatBgr24, 0, 8, 75, false},
      {"width 65501", FormatYuyv, 65501, 16, 75, false},
      {"height 65501", FormatYvuPlanar, 2, 65501, 75, false},
      {"noise at quality 100", FormatBgrx32, 64, 48, 100, true},
      {"noise yuyv", FormatYuyv, 64, 48, 100, true},
      {"noise planar", FormatYuvPlanar, 64, 48, 100, true},
  };
  constexpr size_t kGuard = 4096;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t stride = TightStride(c.format, c.width);
    const size_t frameBytes = FrameBytes(c.format, c.width, c.height, stride);
    GuardedBuffer input(frameBytes > 0 ? frameBytes : 16, 0x40);
    // Fixed noise: its partial stream must not end in a byte equal to kUntouched.
    mjpeg_test::TestRandom random(7);
    if (c.noise) {
      for (size_t i = 0; i < input.size(); ++i) input[i] = random.Byte();
    }
    EncoderSession* session = OpenSession(c.format, c.width, c.height, stride, c.quality);
    const size_t capacity = 2 * size_t{c.width} * c.height;
    GuardedBuffer output(capacity + kGuard, kUntouched);
    const uint32_t length = static_cast<uint32_t>(input.size());
    uint32_t outputLength = kLengthUnwritten;
    EXPECT_EQ(MJPEG_Encode(session, input.data(), &length, output.data(), &outputLength),
              ResultEncodeFailed);
    EXPECT_EQ(outputLength, kLengthUnwritten);
    for (size_t i = capacity; i < output.size(); ++i) {
      ASSERT_EQ(output[i], kUntouched) << "byte " << i << " past the output's capacity";
    }
    if (c.noise) {
      EXPECT_EQ(output[0], 0xFF);  // the partial stream's start of image
      EXPECT_EQ(output[1], 0xD8);
      EXPECT_NE(output[capacity - 1], kUntouched);  // filled up to the capacity
    }
    MJPEG_DeleteEncoderSession(&session);
  }
}

// A frame changes nothing in the session: the record is the same before and
// after, failed or not, the compressor block is left destroyed, and a frame
// after a failed one is the same as on a fresh session.
TEST(SessionEncode, FramesLeaveTheSessionAsItWas) {
  for (uint32_t format : kAllFormats) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    const TestFrame smooth = SmoothFrame(format, 64, 48);
    TestFrame noise = SmoothFrame(format, 64, 48);
    mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
    for (size_t i = 0; i < noise.bytes.size(); ++i) noise.bytes[i] = random.Byte();

    EncoderSession* fresh = OpenSession(format, 64, 48, smooth.stride, 100);
    const Encoded reference = EncodeOnce(fresh, smooth);
    ASSERT_EQ(reference.result, ResultOk);

    EncoderSession* session = OpenSession(format, 64, 48, smooth.stride, 100);
    const EncoderSession before = *session;
    EXPECT_EQ(EncodeOnce(session, noise).result, ResultEncodeFailed);
    EXPECT_EQ(std::memcmp(&before, session, sizeof(EncoderSession)), 0);
    EXPECT_EQ(session->compressorMemory->lifecycleState, mjpeg::StateDestroyed);
    const Encoded after = EncodeOnce(session, smooth);
    ASSERT_EQ(after.result, ResultOk);
    EXPECT_EQ(Stream(after), Stream(reference));
    EXPECT_EQ(std::memcmp(&before, session, sizeof(EncoderSession)), 0);
    EXPECT_EQ(session->compressorMemory->lifecycleState, mjpeg::StateDestroyed);
    EXPECT_EQ(Stream(EncodeOnce(session, smooth)), Stream(reference));
    MJPEG_DeleteEncoderSession(&session);
    MJPEG_DeleteEncoderSession(&fresh);
  }
}

// Every stream starts with the start-of-image marker and a JFIF segment with
// density unit 1 and densities 0, ends with the end-of-image marker, and its
// length is where the sink stopped (the bytes after it are untouched).
TEST(SessionEncode, StreamsAreCompleteJfifFiles) {
  constexpr uint8_t kStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (uint32_t format : kAllFormats) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    const TestFrame frame = SmoothFrame(format, 80, 40);
    EncoderSession* session = OpenSession(format, 80, 40, frame.stride, 75);
    const Encoded encoded = EncodeOnce(session, frame);
    ASSERT_EQ(encoded.result, ResultOk);
    ASSERT_GT(encoded.length, sizeof(kStart) + 2);
    EXPECT_EQ(std::memcmp(encoded.output.data(), kStart, sizeof(kStart)), 0);
    EXPECT_EQ(encoded.output[encoded.length - 2], 0xFF);
    EXPECT_EQ(encoded.output[encoded.length - 1], 0xD9);
    for (size_t i = encoded.length; i < encoded.output.size(); ++i) {
      ASSERT_EQ(encoded.output[i], kUntouched) << "byte " << i;
    }
    MJPEG_DeleteEncoderSession(&session);
  }
}

// A record whose colour space was altered to none of the six encodes nothing
// and reports success without writing the output length.
TEST(SessionEncode, UnknownColourSpaceOfAnAlteredRecord) {
  EncoderSession* session = OpenSession(FormatYuyv, 16, 16, 0, 75);
  session->colorSpace = 7;
  const TestFrame frame = SmoothFrame(FormatYuyv, 16, 16);
  const Encoded encoded = EncodeOnce(session, frame);
  EXPECT_EQ(encoded.result, ResultOk);
  EXPECT_EQ(encoded.length, kLengthUnwritten);
  EXPECT_TRUE(AllUntouched(encoded.output));
  MJPEG_DeleteEncoderSession(&session);
}

}  // namespace
