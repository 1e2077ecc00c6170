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

// Pairs what ParseCommandLine returned with the text it wrote, copied out of the streams so that a
// test can check the result and both outputs after the streams are gone.
struct Parsed {
  ParsedCommandLine result;
  std::string out, err;
};

// Runs the parser as main would. The list is taken by value because the program name has to go in
// front as element 0; a caller's own vector keeps its contents. The pointers are borrowed, so the
// strings must outlive the call.
Parsed Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "mjpeg-encode");
  std::ostringstream out, err;
  Parsed parsed;
  // The count includes the program name, so {"--demo", "demo.avi"} is passed as 3. No null pointer
  // follows the last argument here, unlike in main's argv, so the parser has to stop by the count.
  parsed.result = ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(CommandLine, ReadsEveryOption) {
  // The options have to fit together, not just parse one by one: --start-number is accepted
  // because the output is a numbered JPEG pattern. A bgr24 row of 320 pixels takes 960 bytes, so
  // the stride of 1000 describes rows with 40 bytes of padding.
  const Parsed parsed = Parse({"--format", "bgr24", "--size", "320x240", "--stride", "1000",
                               "--bottom-up", "--quality", "90", "--fps", "30000/1001",
                               "--frames", "12", "--skip", "7", "--start-number", "100",
                               "--threads", "3", "--quiet", "--sampling", "444",
                               "--range", "full", "--matrix", "bt709", "--restart", "4",
                               "--optimize-huffman", "in.raw", "out_%03d.jpg"});
  // Stops the test before the dereference below when the parse failed, and shows the parser's own
  // message as the reason.
  ASSERT_TRUE(parsed.result.options) << parsed.err;
  const Options& options = *parsed.result.options;
  EXPECT_EQ(options.input, "in.raw");
  EXPECT_EQ(options.output, "out_%03d.jpg");
  EXPECT_FALSE(options.demo);
  EXPECT_EQ(options.layout, "bgr24");
  ASSERT_TRUE(options.size);
  EXPECT_EQ(options.size->width, 320u);
  EXPECT_EQ(options.size->height, 240u);
  EXPECT_EQ(options.stride, 1000u);
  EXPECT_TRUE(options.bottomUp);
  EXPECT_EQ(options.quality, 90);
  // The braces turn the library's constant into a plain uint32_t, the type the option holds, and
  // would not compile if the value did not fit.
  EXPECT_EQ(options.sampling, uint32_t{MJPEG_SAMPLING_444});
  EXPECT_EQ(options.range, uint32_t{MJPEG_RANGE_FULL});
  EXPECT_EQ(options.matrix, uint32_t{MJPEG_MATRIX_BT709});
  EXPECT_EQ(options.restartRows, 4u);
  EXPECT_TRUE(options.optimizeHuffman);
  ASSERT_TRUE(options.rate);
  // The rate is kept as a fraction, not as a rounded decimal. 30000 and 1001 share no factor, so
  // reducing the fraction leaves both numbers as they were typed.
  EXPECT_EQ(options.rate->numerator, 30000u);
  EXPECT_EQ(options.rate->denominator, 1001u);
  EXPECT_EQ(options.frameLimit, 12u);
  EXPECT_EQ(options.skip, 7u);
  EXPECT_EQ(options.startNumber, 100u);
  EXPECT_EQ(options.threads, 3u);
  EXPECT_TRUE(options.quiet);
  // No argument above sets this field, so it must still hold its default after every other option
  // was read.
  EXPECT_EQ(options.aviPartLimit, kAviPartLimit);
  EXPECT_EQ(parsed.err, "");
}

// The shortest demo command, so each field below shows what it holds when its option is absent.
TEST(CommandLine, DefaultsForTheDemo) {
  const Parsed parsed = Parse({"--demo", "demo.avi"});
  ASSERT_TRUE(parsed.result.options) << parsed.err;
  const Options& options = *parsed.result.options;
  EXPECT_TRUE(options.demo);
  // With --demo the single positional argument is the output, and the input name stays empty.
  EXPECT_EQ(options.input, "");
  EXPECT_EQ(options.output, "demo.avi");
  EXPECT_EQ(options.layout, "");
  EXPECT_FALSE(options.size);
  EXPECT_EQ(options.stride, 0u);
  EXPECT_FALSE(options.bottomUp);
  EXPECT_EQ(options.quality, kDefaultQuality);
  // These settings stay unset instead of holding a default value, so code that uses the options
  // can tell "not given" from an explicit choice.
  EXPECT_FALSE(options.sampling);
  EXPECT_FALSE(options.range);
  EXPECT_FALSE(options.matrix);
  EXPECT_EQ(options.restartRows, 0u);
  EXPECT_FALSE(options.optimizeHuffman);
  EXPECT_FALSE(options.rate);
  // No limit is an unset optional. It is not written as 0, which --frames refuses as a value.
  EXPECT_FALSE(options.frameLimit);
  EXPECT_EQ(options.skip, 0u);
  EXPECT_EQ(options.startNumber, 0u);
  // hardware_concurrency may return 0 when the number is not known. The maximum raises that to 1,
  // the smallest count --threads accepts.
  EXPECT_EQ(options.threads, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(options.slices, 1u);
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
    // One option per parse, so a value stored in the wrong field leaves the expected field unset
    // and the case fails.
    const Parsed parsed = Parse({entry.option, entry.value, "in.raw", "out.avi"});
    ASSERT_TRUE(parsed.result.options) << parsed.err;
    const Options& options = *parsed.result.options;
    const std::string option = entry.option;
    // Picks the field the option should have set. Everything that is not --sampling or --range
    // falls through to the matrix, so a row for a further option needs its own branch here. The
    // reference points into parsed, which lives until the end of the iteration.
    const std::optional<uint32_t>& set = option == "--sampling" ? options.sampling
                                         : option == "--range"  ? options.range
                                                                : options.matrix;
    // An unset optional never equals a value, so this also fails when the option was accepted but
    // not stored.
    EXPECT_EQ(set, entry.expected);
  }
}

// Covers the short and long spelling of each flag, the default without a flag, and the two flags
// given together.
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
      // Flags go in front of --demo, and null slots are skipped because the parser expects real
      // strings. Each row has at most one flag, so the reversal that repeated insertion at the
      // front would cause does not matter.
      if (flag) arguments.insert(arguments.begin(), flag);
    }
    const Parsed parsed = Parse(arguments);
    ASSERT_TRUE(parsed.result.options) << parsed.err;
    EXPECT_EQ(parsed.result.options->existingOutput, entry.expected);
  }
  // The opposite flags are a usage error; neither the first nor the last one wins.
  const Parsed both = Parse({"-y", "-n", "--demo", "out.avi"});
  EXPECT_FALSE(both.result.options);
  EXPECT_EQ(both.result.exitCode, 2);
}

// Each numeric option at the ends of its range, as the run receives it.
TEST(CommandLine, NumbersAtTheEndsOfTheirRanges) {
  constexpr struct {
    const char* option;
    const char* value;
    // 64 bits wide because --frames and --skip reach 18446744073709551615, which is UINT64_MAX.
    uint64_t expected;
  } kCases[] = {
      {"--quality", "1", 1},           {"--quality", "100", 100},
      {"--quality", "007", 7},         {"--restart", "0", 0},
      {"--restart", "65535", 65535},   {"--threads", "1", 1},
      {"--threads", "256", 256},       {"--stride", "1", 1},
      {"--stride", "4294967295", 4294967295u},
      {"--frames", "1", 1},            {"--frames", "18446744073709551615", UINT64_MAX},
      {"--skip", "0", 0},              {"--skip", "18446744073709551615", UINT64_MAX},
      {"--start-number", "0", 0},      {"--start-number", "4294967295", 4294967295u},
      {"--slices", "1", 1},            {"--slices", "64", 64},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.option) + " " + entry.value);
    // The output is a numbered pattern because --start-number is refused for any other kind; the
    // remaining options accept it as well.
    const Parsed parsed = Parse({entry.option, entry.value, "in.raw", "out_%d.jpg"});
    ASSERT_TRUE(parsed.result.options) << parsed.err;
    const Options& options = *parsed.result.options;
    const std::string option = entry.option;
    // Widens whichever field the option set to one common type. The last branch stands for
    // --start-number, so a new option in the table must be added before it. For --frames an unset
    // limit reads as 0, which no row expects, so a lost value fails.
    const uint64_t value = option == "--quality"  ? uint64_t(options.quality)
                           : option == "--restart" ? options.restartRows
                           : option == "--threads" ? options.threads
                           : option == "--stride"  ? options.stride
                           : option == "--frames"  ? options.frameLimit.value_or(0)
                           : option == "--skip"    ? options.skip
                           : option == "--slices"  ? options.slices
                                                   : options.startNumber;
    EXPECT_EQ(value, entry.expected);
  }
}

// Both ends of the accepted range, in fraction and decimal form. The parsed rate comes out in
// lowest terms: 29.97 becomes 2997/100, 0.001 becomes 1/1000, and 1000000/1000 reduces to 1000/1.
TEST(CommandLine, FrameRatesFrom1In1000To1000PerSecond) {
  constexpr struct {
    const char* text;
    uint32_t numerator, denominator;
  } kCases[] = {{"1/1000", 1, 1000}, {"0.001", 1, 1000}, {"1000", 1000, 1},
                {"1000000/1000", 1000, 1}, {"29.97", 2997, 100}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.text);
    const Parsed parsed = Parse({"--fps", entry.text, "in.raw", "out.avi"});
    ASSERT_TRUE(parsed.result.options) << parsed.err;
    // The rate is itself optional, so it is checked before the two dereferences below.
    ASSERT_TRUE(parsed.result.options->rate);
    EXPECT_EQ(parsed.result.options->rate->numerator, entry.numerator);
    EXPECT_EQ(parsed.result.options->rate->denominator, entry.denominator);
  }
}

TEST(CommandLine, VersionPrintsTheProjectVersion) {
  const Parsed parsed = Parse({"--version"});
  // Empty options do not mean an error by themselves. Together with exit code 0 they mean that the
  // request was answered and there is nothing to encode.
  EXPECT_FALSE(parsed.result.options);
  EXPECT_EQ(parsed.result.exitCode, 0);
  EXPECT_EQ(parsed.out, std::string("mjpeg-encode ") + MJPEG_ENCODE_VERSION + "\n");
  EXPECT_EQ(parsed.err, "");
}

TEST(CommandLine, HelpExitsWithZeroAndShowsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Parsed parsed = Parse({flag});
    EXPECT_FALSE(parsed.result.options);
    EXPECT_EQ(parsed.result.exitCode, 0);
    // rfind with start position 0 can match at the very beginning and nowhere else, so a result of
    // 0 means that the text starts with these two lines.
    EXPECT_EQ(parsed.out.rfind("Usage: mjpeg-encode [options] INPUT OUTPUT\n"
                               "       mjpeg-encode --demo [options] OUTPUT\n", 0), 0u);
    // Checks that each word appears somewhere in the help, not where or in what sentence, so the
    // descriptions can be reworded without touching the test.
    for (const char* option : {"--threads", "--sampling", "--range", "--matrix", "--restart",
                               "--optimize-huffman", "--bottom-up", "yuv420p", "bgrx32", "--overwrite",
                               "--no-overwrite", "SIGTERM", "130", "--skip", "--start-number",
                               "--version", "--slices"}) {
      EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(parsed.err, "");
  }
}

// Each row must be refused with exit code 2, an explanation on the error stream and nothing on the
// output stream. Many rows sit one step outside a limit that the range tests above accept: 65536
// for --restart, 257 for --threads, 1/1001 and 1000.001 for --fps.
TEST(CommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
  // Not constexpr like the other tables, because the rows own vectors. The rows also fix which
  // error wins. "-1" for --restart is a whole number out of range, while "two" is not a number.
  // 99999999999999999999 is above UINT64_MAX and has to be reported as too large, not wrapped
  // around.
  const struct {
    std::vector<const char*> arguments;
    // Part of the expected text, so a row may give just the piece that matters, such as the
    // option's name when its value is empty.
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
      {{"--restart", "65536", "in", "out.avi"}, "--restart must be 0 to 65535"},
      {{"--restart", "-1", "in", "out.avi"}, "--restart must be 0 to 65535"},
      {{"--restart", "two", "in", "out.avi"}, "--restart takes a whole number, not 'two'"},
      {{"--slices", "0", "in", "out.avi"}, "--slices must be 1 to 64"},
      {{"--slices", "65", "in", "out.avi"}, "--slices must be 1 to 64"},
      {{"--size", "640by480", "in", "out.avi"}, "'640by480' is not a frame size such as 640x480"},
      {{"--size", "0x480", "in", "out.avi"}, "width and height must be 1 to 65500, not 0x480"},
      {{"--size", "640x1234567890", "in", "out.avi"},
       "width and height must be 1 to 65500, not 640x1234567890"},
      {{"--size", "x480", "in", "out.avi"}, "'x480' is not a frame size such as 640x480"},
      {{"--quality", "0", "in", "out.avi"}, "--quality must be 1 to 100"},
      {{"--quality", "101", "in", "out.avi"}, "--quality must be 1 to 100"},
      {{"--quality", "50.5", "in", "out.avi"}, "--quality takes a whole number, not '50.5'"},
      {{"--quality", "", "in", "out.avi"}, "--quality"},
      {{"--fps", "0", "in", "out.avi"}, "--fps must be from 1/1000 to 1000 frames per second"},
      {{"--fps", "0/1", "in", "out.avi"}, "--fps must be from 1/1000 to 1000 frames per second"},
      {{"--fps", "1/1001", "in", "out.avi"}, "--fps must be from 1/1000 to 1000 frames per second"},
      {{"--fps", "1000.001", "in", "out.avi"},
       "--fps must be from 1/1000 to 1000 frames per second"},
      {{"--fps", "fast", "in", "out.avi"},
       "--fps takes a frame rate such as 25, 29.97 or 30000/1001, not 'fast'"},
      {{"--fps", "-25", "in", "out.avi"},
       "--fps takes a frame rate such as 25, 29.97 or 30000/1001, not '-25'"},
      {{"--threads", "0", "in", "out.avi"}, "--threads must be 1 to 256"},
      {{"--threads", "257", "in", "out.avi"}, "--threads must be 1 to 256"},
      {{"--frames", "0", "in", "out.avi"}, "--frames must be at least 1"},
      {{"--frames", "-3", "in", "out.avi"}, "--frames must be at least 1"},
      {{"--frames", "99999999999999999999", "in", "out.avi"},
       "--frames must be at most 18446744073709551615"},
      {{"--frames", "1e3", "in", "out.avi"}, "--frames takes a whole number, not '1e3'"},
      {{"--stride", "0", "in", "out.avi"}, "--stride must be at least 1"},
      {{"--stride", "4294967296", "in", "out.avi"}, "--stride must be at most 4294967295"},
      {{"--skip", "-1", "in", "out.avi"}, "--skip must be at least 0"},
      {{"--skip", "some", "in", "out.avi"}, "--skip takes a whole number, not 'some'"},
      {{"--start-number", "4294967296", "in", "out_%d.jpg"},
       "--start-number must be at most 4294967295"},
      {{"--start-number", "5", "in", "out.avi"},
       "--start-number applies to numbered JPEG files (such as frame_%05d.jpg) only"},
      {{"--start-number", "5", "--frames", "1", "in", "out.jpg"},
       "--start-number applies to numbered JPEG files"},
      {{"in", "out.jpg"}, "'out.jpg' holds one frame: add --frames 1, or number the files"},
      {{"--frames", "2", "in", "out.JPEG"}, "'out.JPEG' holds one frame: add --frames 1"},
      {{"--demo", "out.jpg"}, "'out.jpg' holds one frame: add --frames 1"},
      {{"in", "take_%04d.avi"}, "'take_%04d.avi' numbers JPEG files: end it in .jpg or .jpeg"},
      {{"--bogus", "in", "out.avi"}, "--bogus"},
      {{"in.raw"}, "give an INPUT and an OUTPUT (or --demo OUTPUT)"},
      {{}, "give an INPUT and an OUTPUT (or --demo OUTPUT)"},
      {{"--demo", "in.raw", "out.avi"}, "--demo takes only an OUTPUT"},
      {{"in.raw", "out.mp4"}, "cannot tell what to write from the name 'out.mp4'"},
      {{"--demo", "frame_%d_%d.jpg"}, "is not a numbered file pattern"},
      {{"a", "b", "c"}, "give an INPUT and an OUTPUT (or --demo OUTPUT)"},
  };
  for (const auto& entry : kCases) {
    // Joins the arguments into a label for the failure output; an empty argument shows up as two
    // blanks in a row.
    std::string joined;
    for (const char* argument : entry.arguments) joined += std::string(argument) + " ";
    SCOPED_TRACE(joined);
    const Parsed parsed = Parse(entry.arguments);
    EXPECT_FALSE(parsed.result.options);
    EXPECT_EQ(parsed.result.exitCode, 2);
    // Every message starts with the program's name, so it can be told apart from other programs'
    // output in a pipeline.
    EXPECT_EQ(parsed.err.rfind("mjpeg-encode: ", 0), 0u) << parsed.err;
    EXPECT_NE(parsed.err.find(entry.message), std::string::npos) << parsed.err;
    // The leading line break requires the hint to stand on its own line after the message.
    EXPECT_NE(parsed.err.find("\nRun 'mjpeg-encode --help' for usage.\n"), std::string::npos);
    // Standard output stays empty on an error, so the explanation cannot be mistaken for requested
    // output.
    EXPECT_EQ(parsed.out, "");
  }
}

}  // namespace
}  // namespace mjpeg_encode
