// The command line: what parses, what it parses into, and the usage errors
// with their exit status 2.
#include "options.h"

#include <gtest/gtest.h>

#include <mjpegx.h>

#include <sstream>
#include <thread>
#include <vector>

namespace mjpeg_encode {
namespace {

struct Parsed {
  ParsedCommandLine result;
  std::string out, err;
};

Parsed Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "mjpeg-encode");
  std::ostringstream out, err;
  Parsed parsed;
  parsed.result = ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(CommandLine, ReadsEveryOption) {
  const Parsed parsed = Parse({"--format", "bgr24", "--size", "320x240", "--stride", "1000",
                               "--bottom-up", "--quality", "90", "--fps", "30000/1001",
                               "--frames", "12", "--threads", "3", "--quiet", "--sampling", "444",
                               "--range", "full", "--matrix", "bt709", "--restart", "4",
                               "--optimize-huffman", "in.raw", "out.avi"});
  ASSERT_TRUE(parsed.result.options) << parsed.err;
  const Options& options = *parsed.result.options;
  EXPECT_EQ(options.input, "in.raw");
  EXPECT_EQ(options.output, "out.avi");
  EXPECT_FALSE(options.demo);
  EXPECT_EQ(options.layout, "bgr24");
  ASSERT_TRUE(options.size);
  EXPECT_EQ(options.size->width, 320u);
  EXPECT_EQ(options.size->height, 240u);
  EXPECT_EQ(options.stride, 1000u);
  EXPECT_TRUE(options.bottomUp);
  EXPECT_EQ(options.quality, 90);
  EXPECT_EQ(options.sampling, uint32_t{MJPEG_SAMPLING_444});
  EXPECT_EQ(options.range, uint32_t{MJPEG_RANGE_FULL});
  EXPECT_EQ(options.matrix, uint32_t{MJPEG_MATRIX_BT709});
  EXPECT_EQ(options.restartRows, 4u);
  EXPECT_TRUE(options.optimizeHuffman);
  ASSERT_TRUE(options.rate);
  EXPECT_EQ(options.rate->numerator, 30000u);
  EXPECT_EQ(options.rate->denominator, 1001u);
  EXPECT_EQ(options.frameLimit, 12u);
  EXPECT_EQ(options.threads, 3u);
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.aviSizeLimit, kClassicAviLimit);
  EXPECT_EQ(parsed.err, "");
}

TEST(CommandLine, DefaultsForTheDemo) {
  const Parsed parsed = Parse({"--demo", "demo.avi"});
  ASSERT_TRUE(parsed.result.options) << parsed.err;
  const Options& options = *parsed.result.options;
  EXPECT_TRUE(options.demo);
  EXPECT_EQ(options.input, "");
  EXPECT_EQ(options.output, "demo.avi");
  EXPECT_EQ(options.layout, "");
  EXPECT_FALSE(options.size);
  EXPECT_EQ(options.stride, 0u);
  EXPECT_FALSE(options.bottomUp);
  EXPECT_EQ(options.quality, kDefaultQuality);
  EXPECT_FALSE(options.sampling);
  EXPECT_FALSE(options.range);
  EXPECT_FALSE(options.matrix);
  EXPECT_EQ(options.restartRows, 0u);
  EXPECT_FALSE(options.optimizeHuffman);
  EXPECT_FALSE(options.rate);
  EXPECT_FALSE(options.frameLimit);
  EXPECT_EQ(options.threads, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_FALSE(options.quiet);
}

TEST(CommandLine, NamedValuesMapToTheLibrarysSettings) {
  constexpr struct {
    const char* option;
    const char* value;
    uint32_t expected;
  } kCases[] = {
      {"--sampling", "420", MJPEG_SAMPLING_420},   {"--sampling", "422", MJPEG_SAMPLING_422},
      {"--sampling", "444", MJPEG_SAMPLING_444},   {"--sampling", "gray", MJPEG_SAMPLING_GRAY},
      {"--range", "limited", MJPEG_RANGE_LIMITED}, {"--range", "full", MJPEG_RANGE_FULL},
      {"--matrix", "bt601", MJPEG_MATRIX_BT601},   {"--matrix", "bt709", MJPEG_MATRIX_BT709},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.option) + " " + entry.value);
    const Parsed parsed = Parse({entry.option, entry.value, "in.raw", "out.avi"});
    ASSERT_TRUE(parsed.result.options) << parsed.err;
    const Options& options = *parsed.result.options;
    const std::string option = entry.option;
    const std::optional<uint32_t>& set = option == "--sampling" ? options.sampling
                                         : option == "--range"  ? options.range
                                                                : options.matrix;
    EXPECT_EQ(set, entry.expected);
  }
}

TEST(CommandLine, ExistingOutputsAreRefusedUnlessYesAndNeverWithNo) {
  constexpr struct {
    const char* flags[2];  // null: none
    ExistingOutput expected;
  } kCases[] = {
      {{nullptr, nullptr}, ExistingOutput::Refuse},  {{"-y", nullptr}, ExistingOutput::Overwrite},
      {{"--overwrite", nullptr}, ExistingOutput::Overwrite}, {{"-n", nullptr}, ExistingOutput::Keep},
      {{"--no-overwrite", nullptr}, ExistingOutput::Keep},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.flags[0] ? entry.flags[0] : "no flag");
    std::vector<const char*> arguments = {"--demo", "out.avi"};
    for (const char* flag : entry.flags) {
      if (flag) arguments.insert(arguments.begin(), flag);
    }
    const Parsed parsed = Parse(arguments);
    ASSERT_TRUE(parsed.result.options) << parsed.err;
    EXPECT_EQ(parsed.result.options->existingOutput, entry.expected);
  }
  const Parsed both = Parse({"-y", "-n", "--demo", "out.avi"});
  EXPECT_FALSE(both.result.options);
  EXPECT_EQ(both.result.exitCode, 2);
}

TEST(CommandLine, HelpExitsWithZeroAndShowsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Parsed parsed = Parse({flag});
    EXPECT_FALSE(parsed.result.options);
    EXPECT_EQ(parsed.result.exitCode, 0);
    EXPECT_EQ(parsed.out.rfind("Usage: mjpeg-encode [options] INPUT OUTPUT\n"
                               "       mjpeg-encode --demo [options] OUTPUT\n", 0), 0u);
    for (const char* option : {"--threads", "--sampling", "--range", "--matrix", "--restart",
                               "--optimize-huffman", "--bottom-up", "yuv420p", "bgrx32", "--overwrite",
                               "--no-overwrite", "SIGTERM", "130"}) {
      EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(parsed.err, "");
  }
}

TEST(CommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
  const struct {
    std::vector<const char*> arguments;
    const char* message;
  } kCases[] = {
      {{"--format", "rgb565", "--size", "4x4", "in", "out.avi"},
       "unknown layout 'rgb565': use one of bgr0, rgb0, bgra, rgba, bgr24, rgb24, yuyv422, "
       "uyvy422, nv12, nv21, yuv420p, yvu420p, yuv422p, yuv444p, gray, bgrx32, yuyv, uyvy, "
       "i420, yv12"},
      {{"--sampling", "411", "in", "out.avi"}, "unknown sampling '411': use one of 420, 422, 444, gray"},
      {{"--sampling", "GRAY", "in", "out.avi"}, "unknown sampling 'GRAY': use one of 420, 422, 444, gray"},
      {{"--range", "tv", "in", "out.avi"}, "unknown range 'tv': use one of limited, full"},
      {{"--matrix", "bt2020", "in", "out.avi"}, "unknown matrix 'bt2020': use one of bt601, bt709"},
      {{"--restart", "65536", "in", "out.avi"}, "--restart"},
      {{"--restart", "-1", "in", "out.avi"}, "--restart"},
      {{"--restart", "two", "in", "out.avi"}, "--restart"},
      {{"--size", "640by480", "in", "out.avi"}, "'640by480' is not a frame size such as 640x480"},
      {{"--size", "0x480", "in", "out.avi"}, "'0x480' is not a frame size such as 640x480"},
      {{"--quality", "0", "in", "out.avi"}, "--quality"},
      {{"--quality", "101", "in", "out.avi"}, "--quality"},
      {{"--fps", "0", "in", "out.avi"}, "'0' is not a frame rate above 0"},
      {{"--threads", "0", "in", "out.avi"}, "--threads"},
      {{"--frames", "-3", "in", "out.avi"}, "--frames"},
      {{"--bogus", "in", "out.avi"}, "--bogus"},
      {{"in.raw"}, "give an INPUT and an OUTPUT (or --demo OUTPUT)"},
      {{}, "give an INPUT and an OUTPUT (or --demo OUTPUT)"},
      {{"--demo", "in.raw", "out.avi"}, "--demo takes only an OUTPUT"},
      {{"in.raw", "out.mp4"}, "cannot tell what to write from the name 'out.mp4'"},
      {{"--demo", "frame_%d_%d.jpg"}, "is not a numbered file pattern"},
      {{"a", "b", "c"}, "give an INPUT and an OUTPUT (or --demo OUTPUT)"},
  };
  for (const auto& entry : kCases) {
    std::string joined;
    for (const char* argument : entry.arguments) joined += std::string(argument) + " ";
    SCOPED_TRACE(joined);
    const Parsed parsed = Parse(entry.arguments);
    EXPECT_FALSE(parsed.result.options);
    EXPECT_EQ(parsed.result.exitCode, 2);
    EXPECT_EQ(parsed.err.rfind("mjpeg-encode: ", 0), 0u) << parsed.err;
    EXPECT_NE(parsed.err.find(entry.message), std::string::npos) << parsed.err;
    EXPECT_NE(parsed.err.find("\nRun 'mjpeg-encode --help' for usage.\n"), std::string::npos);
    EXPECT_EQ(parsed.out, "");
  }
}

}  // namespace
}  // namespace mjpeg_encode
