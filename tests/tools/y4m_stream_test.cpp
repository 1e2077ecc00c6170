// YUV4MPEG2 headers, frames and the ways a stream can end.
#include "y4m_stream.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

TEST(Y4mHeader, ReadsSizeRateAndAccepts420Only) {
  constexpr struct {
    const char* line;
    uint32_t width, height;  // 0: refused
    uint32_t rateNumerator, rateDenominator;  // 0: no rate
    const char* error;
  } kCases[] = {
      {"YUV4MPEG2 W320 H240 F10:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 320, 240, 10, 1, ""},
      {"YUV4MPEG2 W640 H480 F30000:1001 It A0:0 C420mpeg2", 640, 480, 30000, 1001, ""},
      {"YUV4MPEG2 W64 H48 F25:1 C420paldv", 64, 48, 25, 1, ""},
      {"YUV4MPEG2 W64 H48 C420", 64, 48, 0, 0, ""},
      {"YUV4MPEG2 H48 W64 F0:0", 64, 48, 0, 0, ""},
      {"YUV4MPEG2 W64 H48 F50:2", 64, 48, 25, 1, ""},
      {"YUV4MPEG2 W99999 H10000 C420", 99999, 10000, 0, 0, ""},
      {"YUV4MPEG2 W64 H100000", 0, 0, 0, 0, "bad height field 'H100000'"},
      {"YUV4MPEG2 W100000 H48", 0, 0, 0, 0, "bad width field 'W100000'"},
      {"YUV4MPEG2 W64 H48 C444", 0, 0, 0, 0,
       "sampling 'C444' is not supported: only 4:2:0 input (C420, C420jpeg, C420paldv, "
       "C420mpeg2) can be encoded; convert with ffmpeg -pix_fmt yuv420p"},
      {"YUV4MPEG2 W64 H48 Cmono", 0, 0, 0, 0,
       "sampling 'Cmono' is not supported: only 4:2:0 input (C420, C420jpeg, C420paldv, "
       "C420mpeg2) can be encoded; convert with ffmpeg -pix_fmt yuv420p"},
      {"YUV4MPEG2 H48", 0, 0, 0, 0, "the header gives no width (W)"},
      {"YUV4MPEG2 W64", 0, 0, 0, 0, "the header gives no height (H)"},
      {"YUV4MPEG2 W6x4 H48", 0, 0, 0, 0, "bad width field 'W6x4'"},
      {"YUV4MPEG2 W64 H", 0, 0, 0, 0, "bad height field 'H'"},
      {"YUV4MPEG2 W64 H48 F25", 0, 0, 0, 0, "bad frame rate field 'F25'"},
      {"YUV4MPEG2 W64 H48 F25:0", 0, 0, 0, 0, "bad frame rate field 'F25:0'"},
      {"YUV4MPEG W64 H48", 0, 0, 0, 0, "not a YUV4MPEG2 stream"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.line);
    std::string error;
    const auto header = ParseY4mHeader(entry.line, &error);
    if (entry.width == 0) {
      EXPECT_FALSE(header);
      EXPECT_EQ(error, entry.error);
      continue;
    }
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->width, entry.width);
    EXPECT_EQ(header->height, entry.height);
    EXPECT_EQ(header->rate.has_value(), entry.rateNumerator != 0);
    if (header->rate) {
      EXPECT_EQ(header->rate->numerator, entry.rateNumerator);
      EXPECT_EQ(header->rate->denominator, entry.rateDenominator);
    }
  }
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A 4x2 stream: 8 luma and 2 + 2 chroma bytes per frame.
constexpr size_t kFrameBytes = 12;
std::string Frame(char fill) { return std::string(kFrameBytes, fill); }

TEST(Y4mFrameSource, DeliversWholeFramesAndTellsHowTheStreamEnded) {
  const std::string header = "YUV4MPEG2 W4 H2 F10:1 C420jpeg\n";
  const struct {
    const char* name;
    std::string body;
    size_t frames;
    const char* endProblem;
  } kCases[] = {
      {"clean end", "FRAME\n" + Frame('a') + "FRAME\n" + Frame('b'), 2, ""},
      {"frame parameters", "FRAME Ixyz\n" + Frame('a'), 1, ""},
      {"no frames", "", 0, ""},
      {"partial frame", "FRAME\n" + Frame('a') + "FRAME\n" + Frame('b').substr(5), 1,
       "memory ends with 7 bytes that do not make a whole frame (one i420 4x2 frame is 12 bytes)"},
      {"frame line only", "FRAME\n" + Frame('a') + "FRAME\n", 1,
       "memory ends after the FRAME line of frame 1, before its samples"},
      {"unterminated frame line", "FRAME\n" + Frame('a') + "FRA", 1,
       "memory: YUV4MPEG2 frame 1 does not start with a FRAME line"},
      {"garbage instead of a frame line", "FRAME\n" + Frame('a') + "FRAMES\n" + Frame('b'), 1,
       "memory: YUV4MPEG2 frame 1 does not start with a FRAME line"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::string error;
    auto source = Y4mFrameSource::Open(InputStream::FromBytes(Bytes(header + entry.body)), &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->Geometry().layout->name, std::string("i420"));
    EXPECT_EQ(source->Geometry().frameBytes, kFrameBytes);
    ASSERT_TRUE(source->DeclaredRate());
    EXPECT_EQ(source->DeclaredRate()->numerator, 10u);
    std::vector<uint8_t> frame;
    size_t frames = 0;
    while (source->Next(&frame)) {
      EXPECT_EQ(frame, Bytes(Frame(static_cast<char>('a' + frames))));
      ++frames;
    }
    EXPECT_EQ(frames, entry.frames);
    EXPECT_EQ(source->EndProblem(), entry.endProblem);
  }
}

TEST(Y4mFrameSource, RefusesHeadersItCannotEncode) {
  constexpr struct {
    const char* stream;
    const char* error;
  } kCases[] = {
      {"YUV4MPEG2 W5 H2 C420\n", "memory: YUV4MPEG2 size 5x2 does not fit i420: the width must be even"},
      {"YUV4MPEG2 W4 H2 C422\n",
       "memory: YUV4MPEG2 sampling 'C422' is not supported: only 4:2:0 input (C420, C420jpeg, "
       "C420paldv, C420mpeg2) can be encoded; convert with ffmpeg -pix_fmt yuv420p"},
      {"YUV4MPEG2 W4 H2", "memory: YUV4MPEG2 the header line is incomplete"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.stream);
    std::string error;
    EXPECT_EQ(Y4mFrameSource::Open(InputStream::FromBytes(Bytes(entry.stream)), &error), nullptr);
    EXPECT_EQ(error, entry.error);
  }
}

TEST(Y4mFrameSource, EstimatesTheFramesLeftFromTheStreamSize) {
  std::string stream = "YUV4MPEG2 W4 H2\n";
  for (char fill : {'a', 'b', 'c'}) stream += "FRAME\n" + Frame(fill);
  std::string error;
  auto source = Y4mFrameSource::Open(InputStream::FromBytes(Bytes(stream)), &error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_FALSE(source->DeclaredRate());
  EXPECT_EQ(source->FramesLeft(), 3u);
  std::vector<uint8_t> frame;
  ASSERT_TRUE(source->Next(&frame));
  EXPECT_EQ(source->FramesLeft(), 2u);
}

}  // namespace
}  // namespace mjpeg_encode
