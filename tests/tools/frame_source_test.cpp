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
