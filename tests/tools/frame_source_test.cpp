// Raw input: whole frames, the bytes left over, and peeking at a signature.
#include "frame_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace mjpeg_encode {
namespace {

TEST(RawFrameSource, DeliversWholeFramesAndReportsTrailingBytes) {
  std::string error;
  const FrameGeometry geometry = *MakeFrameGeometry(*FindRawLayout("yuyv"), 4, 2, 0, &error);
  ASSERT_EQ(geometry.frameBytes, 16u);
  constexpr struct {
    size_t inputBytes;
    size_t frames;
    const char* endProblem;
  } kCases[] = {
      {0, 0, ""},
      {16, 1, ""},
      {48, 3, ""},
      {49, 3, "memory ends with 1 bytes that do not make a whole frame (one yuyv 4x2 frame is 16 bytes)"},
      {47, 2, "memory ends with 15 bytes that do not make a whole frame (one yuyv 4x2 frame is 16 bytes)"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.inputBytes);
    std::vector<uint8_t> input(entry.inputBytes);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
    RawFrameSource source(InputStream::FromBytes(input), geometry);
    EXPECT_EQ(source.FramesLeft(), entry.inputBytes / 16);
    std::vector<uint8_t> frame;
    size_t frames = 0;
    while (source.Next(&frame)) {
      ASSERT_EQ(frame.size(), 16u);
      EXPECT_EQ(frame[0], frames * 16);
      ++frames;
    }
    EXPECT_EQ(frames, entry.frames);
    EXPECT_EQ(source.EndProblem(), entry.endProblem);
  }
}

// A regular file is mapped: NextBytes points into it without a copy, and Next
// copies from it; both see the same frames and the same trailing bytes, also
// after the bytes at the start were peeked at.
TEST(RawFrameSource, HandsOutFramesOfAFileWithoutCopying) {
  std::string error;
  const FrameGeometry geometry = *MakeFrameGeometry(*FindRawLayout("yuyv"), 4, 2, 0, &error);
  char path[] = "/tmp/mjpeg_encode_frames_XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  uint8_t bytes[49];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(write(descriptor, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  close(descriptor);
  const std::string expectedProblem = "'" + std::string(path) +
      "' ends with 1 bytes that do not make a whole frame (one yuyv 4x2 frame is 16 bytes)";
  for (const bool copying : {false, true}) {
    SCOPED_TRACE(copying ? "Next" : "NextBytes");
    auto input = InputStream::Open(path, &error);
    ASSERT_NE(input, nullptr) << error;
    EXPECT_FALSE(input->StartsWith("YUV4MPEG2 "));
    RawFrameSource source(std::move(input), geometry);
    EXPECT_EQ(source.FramesLeft(), 3u);
    FrameBytes frame;
    size_t frames = 0;
    while (copying ? source.Next(&frame.storage) : source.NextBytes(&frame)) {
      if (copying) {
        frame.UseStorage();
      } else {
        EXPECT_TRUE(frame.storage.empty());
      }
      ASSERT_EQ(frame.size, 16u);
      for (size_t i = 0; i < frame.size; ++i) ASSERT_EQ(frame.data[i], frames * 16 + i);
      ++frames;
      EXPECT_EQ(source.FramesLeft(), 3u - frames);
    }
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(source.EndProblem(), expectedProblem);
  }
  std::remove(path);
}

TEST(InputStream, PeekedBytesAreReadAgain) {
  auto stream = InputStream::FromBytes({'Y', 'U', 'V', '4', 'x'});
  EXPECT_FALSE(stream->StartsWith("YUV4MPEG2 "));
  EXPECT_TRUE(stream->StartsWith("YUV"));
  EXPECT_EQ(stream->RemainingBytes(), 5u);
  uint8_t bytes[8] = {};
  EXPECT_EQ(stream->Read(bytes, 8), 5u);
  EXPECT_EQ(std::string(bytes, bytes + 5), "YUV4x");
  EXPECT_EQ(stream->RemainingBytes(), 0u);
  EXPECT_FALSE(stream->Failed());
}

TEST(InputStream, OpensFilesAndNamesTheOnesItCannot) {
  std::string error;
  EXPECT_EQ(InputStream::Open("/nonexistent/clip.yuv", &error), nullptr);
  EXPECT_EQ(error, "cannot read '/nonexistent/clip.yuv': No such file or directory");

  char path[] = "/tmp/mjpeg_encode_input_XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, "0123456789", 10), 10);
  close(descriptor);
  auto stream = InputStream::Open(path, &error);
  ASSERT_NE(stream, nullptr) << error;
  EXPECT_EQ(stream->RemainingBytes(), 10u);
  uint8_t bytes[4];
  EXPECT_EQ(stream->Read(bytes, 4), 4u);
  EXPECT_EQ(stream->RemainingBytes(), 6u);
  std::remove(path);
}

}  // namespace
}  // namespace mjpeg_encode
