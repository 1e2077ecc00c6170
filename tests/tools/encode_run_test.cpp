// Whole runs of the tool in process: each way a run can end, with its exit
// status, its message and the output it leaves (every whole frame, in a
// complete file).
#include "encode_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "avi_reader.h"
#include "demo_pattern.h"
#include "support/decoders.h"

namespace mjpeg_encode {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 48;

std::vector<uint8_t> DemoFrames(const char* layout, uint64_t count) {
  std::string error;
  const FrameGeometry geometry = *MakeFrameGeometry(*FindRawLayout(layout), kWidth, kHeight, 0, &error);
  std::vector<uint8_t> bytes, frame;
  for (uint64_t i = 0; i < count; ++i) {
    PackRgbFrame(RenderDemoRgb(kWidth, kHeight, i).data(), geometry, &frame);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

// An i420 frame of noise, which at quality 100 does not fit 2 x width x height bytes.
std::vector<uint8_t> NoiseFrame() {
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
  uint32_t state = 12345;
  for (uint8_t& byte : frame) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 23);
  }
  return frame;
}

std::vector<uint8_t> Y4mStream(uint64_t frames, size_t trailingBytes) {
  const std::string header = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
  std::vector<uint8_t> stream(header.begin(), header.end());
  const std::vector<uint8_t> planes = DemoFrames("i420", frames);
  const size_t frameBytes = kWidth * kHeight * 3 / 2;
  for (uint64_t i = 0; i < frames; ++i) {
    for (char c : std::string("FRAME\n")) stream.push_back(static_cast<uint8_t>(c));
    stream.insert(stream.end(), planes.begin() + i * frameBytes, planes.begin() + (i + 1) * frameBytes);
  }
  if (trailingBytes != 0) {
    for (char c : std::string("FRAME\n")) stream.push_back(static_cast<uint8_t>(c));
    stream.insert(stream.end(), trailingBytes, 128);
  }
  return stream;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

struct RunResult {
  int exitCode = -1;
  std::string messages;
};

RunResult RunTool(std::vector<std::string> arguments, uint64_t aviSizeLimit = kClassicAviLimit) {
  arguments.insert(arguments.begin(), "mjpeg-encode");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream out, err;
  RunResult result;
  ParsedCommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  if (!parsed.options) {
    result.exitCode = parsed.exitCode;
    result.messages = err.str();
    return result;
  }
  parsed.options->aviSizeLimit = aviSizeLimit;
  result.exitCode = RunEncoder(*parsed.options, err, nullptr);
  result.messages = err.str();
  return result;
}

// The frames of a complete AVI file, each checked to decode to the frame size.
size_t DecodableAviFrames(const std::string& path) {
  mjpeg_encode_test::AviContents avi;
  std::string error;
  if (!mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(path), &avi, &error)) {
    ADD_FAILURE() << path << ": " << error;
    return 0;
  }
  EXPECT_EQ(avi.totalFrames, avi.frames.size());
  for (const auto& frame : avi.frames) {
    mjpeg_test::RgbImage image;
    EXPECT_TRUE(mjpeg_test::DecodeWithStb(frame.data(), frame.size(), &image));
    EXPECT_EQ(image.width, int(kWidth));
    EXPECT_EQ(image.height, int(kHeight));
  }
  return avi.frames.size();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(RunEncoder, EachWayARunEndsGivesItsStatusMessageAndOutput) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const struct {
    const char* name;
    std::vector<uint8_t> input;
    const char* inputName;  // in the scratch folder; "" for --demo
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // a part of the messages; "" for none at all
    int aviFrames;        // -1: no output file
  } kCases[] = {
      {"demo", {}, "", {"--demo", "--frames", "5", "--size", size}, 0, "", 5},
      {"raw frames", DemoFrames("uyvy", 3), "clip.yuv", {"--format", "uyvy", "--size", size}, 0, "", 3},
      {"frame limit", DemoFrames("bgr24", 3), "clip.rgb",
       {"--format", "bgr24", "--size", size, "--frames", "2"}, 0, "", 2},
      {"YUV4MPEG2", Y4mStream(4, 0), "clip.y4m", {}, 0, "", 4},
      {"YUV4MPEG2 recognised without its name", Y4mStream(2, 0), "clip.raw", {}, 0, "", 2},
      {"trailing bytes", Join({DemoFrames("yv12", 3), std::vector<uint8_t>(100, 7)}), "clip.yuv",
       {"--format", "yv12", "--size", size}, 1,
       "ends with 100 bytes that do not make a whole frame (one yv12 64x48 frame is 4608 bytes); "
       "the 3 whole frames before them were written", 3},
      {"trailing bytes, frames read by four workers",
       Join({DemoFrames("i420", 7), std::vector<uint8_t>(4607, 7)}), "clip.yuv",
       {"--format", "i420", "--size", size, "--threads", "4"}, 1,
       "ends with 4607 bytes that do not make a whole frame (one i420 64x48 frame is 4608 bytes); "
       "the 7 whole frames before them were written", 7},
      {"YUV4MPEG2 cut inside a frame", Y4mStream(3, 1000), "clip.y4m", {}, 1,
       "ends with 1000 bytes that do not make a whole frame (one i420 64x48 frame is 4608 bytes); "
       "the 3 whole frames before them were written", 3},
      {"a frame that does not fit the output buffer",
       Join({DemoFrames("i420", 2), NoiseFrame(), DemoFrames("i420", 3)}), "clip.yuv",
       {"--format", "i420", "--size", size, "--quality", "100", "--threads", "4"}, 1,
       "frame 2 could not be encoded (ResultEncodeFailed): at quality 100 its JPEG data does not "
       "fit the 6144-byte output buffer (2 x width x height); try a lower --quality", 2},
      {"raw input without a size", DemoFrames("i420", 1), "clip.yuv", {"--format", "i420"}, 2,
       "raw input needs --format (bgrx32, bgr24, yuyv, uyvy, yv12, i420) and --size WxH", -1},
      {"a size that does not fit", DemoFrames("i420", 1), "clip.yuv",
       {"--format", "i420", "--size", "63x48"}, 2,
       "size 63x48 does not fit i420: the width must be even", -1},
      {"a stride shorter than a row", DemoFrames("bgrx32", 1), "clip.rgb",
       {"--format", "bgrx32", "--size", size, "--stride", "255"}, 2,
       "stride 255 is shorter than one bgrx32 row of 256 bytes", -1},
      {"--demo with a size that does not fit", {}, "", {"--demo", "--format", "yuyv", "--size", "5x5"}, 2,
       "size 5x5 does not fit yuyv: the width must be even", -1},
      {"YUV4MPEG2 with another layout", Y4mStream(1, 0), "clip.y4m", {"--format", "yuyv"}, 2,
       "--format yuyv does not match the YUV4MPEG2 input, which is 4:2:0 (i420)", -1},
      {"YUV4MPEG2 with another size", Y4mStream(1, 0), "clip.y4m", {"--size", "32x32"}, 2,
       "--size does not match the YUV4MPEG2 header, which says 64x48", -1},
      {"a missing input", {}, "missing.yuv", {"--format", "i420", "--size", size}, 1,
       "cannot read '", -1},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    const std::string output = mjpeg_test::TempPath(".avi");
    std::vector<std::string> arguments = entry.arguments;
    arguments.push_back("--quiet");
    std::string input;
    if (std::string(entry.inputName).empty()) {
      arguments.push_back(output);
    } else {
      input = mjpeg_test::TempPath(std::string("_") + entry.inputName);
      if (!entry.input.empty()) WriteFile(input, entry.input);
      arguments.push_back(input);
      arguments.push_back(output);
    }
    const RunResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, entry.exitCode) << result.messages;
    if (std::string(entry.message).empty()) {
      EXPECT_EQ(result.messages, "");
    } else {
      EXPECT_NE(result.messages.find(entry.message), std::string::npos) << result.messages;
      EXPECT_EQ(result.messages.rfind("mjpeg-encode: ", 0), 0u) << result.messages;
    }
    if (entry.aviFrames < 0) {
      EXPECT_FALSE(Exists(output));
    } else {
      EXPECT_EQ(DecodableAviFrames(output), size_t(entry.aviFrames));
    }
    std::remove(output.c_str());
    if (!input.empty()) std::remove(input.c_str());
  }
}

TEST(RunEncoder, AnUnwritableOutputFailsBeforeAnyFrame) {
  for (const char* output : {"/nonexistent/out.avi", "/nonexistent/out.mjpeg", "/nonexistent/f_%03d.jpg"}) {
    SCOPED_TRACE(output);
    const RunResult result = RunTool({"--demo", "--frames", "3", "--quiet", output});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.messages.find("cannot write '/nonexistent/"), std::string::npos) << result.messages;
    EXPECT_NE(result.messages.find("No such file or directory"), std::string::npos) << result.messages;
  }
}

TEST(RunEncoder, AnAviThatWouldPassItsSizeLimitStopsCompleteAndSaysSo) {
  const std::string output = mjpeg_test::TempPath(".avi");
  // Room for a few of the demo's frames (about 2 KB each at this size).
  constexpr uint64_t kLimit = 8000;
  const RunResult result = RunTool({"--demo", "--frames", "30", "--size", "64x48", "--quiet",
                                    "--threads", "3", output}, kLimit);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.messages.find("would pass the 8000-byte limit that classic AVI players accept"),
            std::string::npos) << result.messages;
  const size_t frames = DecodableAviFrames(output);
  EXPECT_GE(frames, 1u);
  EXPECT_LT(frames, 30u);
  EXPECT_NE(result.messages.find("stopped before frame " + std::to_string(frames) + ":"),
            std::string::npos) << result.messages;
  EXPECT_LE(mjpeg_encode_test::ReadFileBytes(output).size(), kLimit);
  std::remove(output.c_str());
}

// The same pixels with each row padded to a longer stride.
std::vector<uint8_t> PaddedRows(const std::vector<uint8_t>& tight, size_t rowBytes, size_t stride) {
  std::vector<uint8_t> padded;
  for (size_t row = 0; row * rowBytes < tight.size(); ++row) {
    padded.insert(padded.end(), tight.begin() + row * rowBytes, tight.begin() + (row + 1) * rowBytes);
    padded.insert(padded.end(), stride - rowBytes, 0xA5);
  }
  return padded;
}

TEST(RunEncoder, RowsPaddedToAStrideEncodeLikeTightRows) {
  constexpr struct {
    const char* layout;
    size_t bytesPerPixel;
    size_t padding;
  } kCases[] = {{"bgrx32", 4, 4}, {"bgrx32", 4, 64}, {"bgr24", 3, 1}, {"bgr24", 3, 16}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " padded by " + std::to_string(entry.padding));
    const size_t rowBytes = kWidth * entry.bytesPerPixel, stride = rowBytes + entry.padding;
    const std::vector<uint8_t> tight = DemoFrames(entry.layout, 3);
    const std::string tightInput = mjpeg_test::TempPath(".rgb"), paddedInput = mjpeg_test::TempPath(".rgb");
    const std::string tightOutput = mjpeg_test::TempPath(".avi"), paddedOutput = mjpeg_test::TempPath(".avi");
    WriteFile(tightInput, tight);
    WriteFile(paddedInput, PaddedRows(tight, rowBytes, stride));
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    EXPECT_EQ(RunTool({"--quiet", "--format", entry.layout, "--size", size, tightInput, tightOutput}).exitCode, 0);
    const RunResult padded = RunTool({"--quiet", "--format", entry.layout, "--size", size, "--stride",
                                      std::to_string(stride), paddedInput, paddedOutput});
    EXPECT_EQ(padded.exitCode, 0) << padded.messages;
    EXPECT_EQ(DecodableAviFrames(paddedOutput), 3u);
    EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(paddedOutput), mjpeg_encode_test::ReadFileBytes(tightOutput));
    for (const std::string& path : {tightInput, paddedInput, tightOutput, paddedOutput}) std::remove(path.c_str());
  }
}

TEST(RunEncoder, SummarySaysWhatWasWritten) {
  const std::string output = mjpeg_test::TempPath(".mjpeg");
  const RunResult result = RunTool({"--demo", "--frames", "4", "--size", "64x48", "--fps", "12.5", output});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.messages.rfind("mjpeg-encode: wrote 4 frames (64x48 bgrx32, quality 75, 12.5 fps) to '" +
                                      output + "'\nmjpeg-encode: ", 0), 0u) << result.messages;
  EXPECT_NE(result.messages.find(" bytes per frame on average, "), std::string::npos);
  EXPECT_NE(result.messages.find(" bits per pixel, "), std::string::npos);
  EXPECT_NE(result.messages.find(" frames per second\n"), std::string::npos);
  std::remove(output.c_str());
}

}  // namespace
}  // namespace mjpeg_encode
