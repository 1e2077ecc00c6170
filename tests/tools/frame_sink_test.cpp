// Output names: which kind each asks for, numbered file patterns, and what
// each kind writes.
#include "frame_sink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "avi_reader.h"
#include "support/decoders.h"

namespace mjpeg_encode {
namespace {

TEST(OutputKind, FollowsTheOutputName) {
  constexpr struct {
    const char* name;
    int kind;  // -1: refused
  } kCases[] = {
      {"demo.avi", int(OutputKind::Avi)},
      {"DEMO.AVI", int(OutputKind::Avi)},
      {"clip.mjpeg", int(OutputKind::Stream)},
      {"clip.MJPG", int(OutputKind::Stream)},
      {"-", int(OutputKind::StandardOutput)},
      {"frame_%05d.jpg", int(OutputKind::Sequence)},
      {"out/%d.jpeg", int(OutputKind::Sequence)},
      {"100%%_%03d.jpg", int(OutputKind::Sequence)},
      {"take_%04d.avi", int(OutputKind::Sequence)},
      {"clip.mp4", -1},
      {"clip", -1},
      {"avi", -1},
      {"100%%.avi", int(OutputKind::Avi)},
      {"frame_%5d.jpg", -1},
      {"frame_%s.jpg", -1},
      {"frame_%d_%d.jpg", -1},
      {"frame_%021d.jpg", -1},
      {"frame_%.jpg", -1},
      {"frame_%", -1},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::string error;
    const auto kind = OutputKindOf(entry.name, &error);
    EXPECT_EQ(kind ? int(*kind) : -1, entry.kind);
    EXPECT_EQ(error.empty(), entry.kind != -1) << error;
  }
}

TEST(SequencePattern, NumbersFilesFromZero) {
  constexpr struct {
    const char* pattern;
    uint64_t index;
    const char* name;
  } kCases[] = {
      {"frame_%05d.jpg", 0, "frame_00000.jpg"},
      {"frame_%05d.jpg", 123456, "frame_123456.jpg"},
      {"%d.jpg", 42, "42.jpg"},
      {"a%%b%02d%%.jpg", 7, "a%b07%.jpg"},
      {"x%020d", 1, "x00000000000000000001"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.pattern);
    std::string error;
    const auto pattern = ParseSequencePattern(entry.pattern, &error);
    ASSERT_TRUE(pattern) << error;
    EXPECT_EQ(pattern->NameOf(entry.index), entry.name);
  }
  std::string error;
  EXPECT_FALSE(ParseSequencePattern("plain.jpg", &error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(ParseSequencePattern("two_%d_%d.jpg", &error));
  EXPECT_EQ(error,
            "'two_%d_%d.jpg' is not a numbered file pattern: use one conversion, %d or %0Nd with "
            "N up to 20 such as %05d (and %% for a percent sign)");
}

TEST(FrameSink, EachKindWritesTheFramesItWasGiven) {
  const std::vector<std::vector<uint8_t>> frames = {{1, 2, 3}, {4, 5}, {6}};
  const std::string base = mjpeg_test::TempPath("");
  const AviStreamInfo info{8, 8, {30, 1}};
  {
    SCOPED_TRACE("avi");
    std::string error;
    auto sink = OpenFrameSink(base + ".avi", info, kAviPartLimit, &error);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    mjpeg_encode_test::AviContents avi;
    ASSERT_TRUE(mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(base + ".avi"), &avi, &error))
        << error;
    EXPECT_EQ(avi.frames, frames);
    std::remove((base + ".avi").c_str());
  }
  {
    SCOPED_TRACE("stream");
    std::string error;
    auto sink = OpenFrameSink(base + ".mjpeg", info, kAviPartLimit, &error);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(base + ".mjpeg"),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    std::remove((base + ".mjpeg").c_str());
  }
  {
    SCOPED_TRACE("sequence");
    std::string error;
    auto sink = OpenFrameSink(base + "_%03d.jpg", info, kAviPartLimit, &error);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string name = base + "_00" + std::to_string(i) + ".jpg";
      EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(name), frames[i]);
      std::remove(name.c_str());
    }
  }
}

TEST(FrameSink, NamesTheOutputItCannotWrite) {
  const AviStreamInfo info{8, 8, {30, 1}};
  for (const char* name : {"/nonexistent/out.avi", "/nonexistent/out.mjpeg"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(OpenFrameSink(name, info, kAviPartLimit, &error), nullptr);
    EXPECT_EQ(error, std::string("cannot write '") + name + "': No such file or directory");
  }
  std::string error;
  auto sequence = OpenFrameSink("/nonexistent/frame_%03d.jpg", info, kAviPartLimit, &error);
  ASSERT_NE(sequence, nullptr) << error;
  const uint8_t byte = 0;
  EXPECT_FALSE(sequence->Write(&byte, 1));
  EXPECT_EQ(sequence->Problem(), "cannot write '/nonexistent/frame_000.jpg': No such file or directory");
}

TEST(FrameSink, AnAviWhoseIndexIsFullStopsAndStaysComplete) {
  const std::string path = mjpeg_test::TempPath(".avi");
  const std::vector<uint8_t> frame(100, 0xAB);
  std::string error;
  auto sink = OpenFrameSink(path, {8, 8, {30, 1}}, 100, &error);  // a part for each frame
  ASSERT_NE(sink, nullptr) << error;
  for (size_t i = 0; i < kAviMaxParts; ++i) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
  EXPECT_FALSE(sink->Write(frame.data(), frame.size()));
  EXPECT_EQ(sink->Problem(), "stopped before frame 1792: '" + path +
                                 "' has no room left in its index (1792 parts of up to 100 bytes); "
                                 "it holds the 1792 frames before. Write a .mjpeg stream or "
                                 "numbered JPEG files for longer recordings");
  ASSERT_TRUE(sink->Finish()) << sink->Problem();
  mjpeg_encode_test::AviContents avi;
  ASSERT_TRUE(mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(path), &avi, &error)) << error;
  EXPECT_EQ(avi.frames.size(), kAviMaxParts);
  EXPECT_EQ(avi.framesPerPart.size(), kAviMaxParts);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace mjpeg_encode
