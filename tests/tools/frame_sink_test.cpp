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

// Outputs here are scratch files, replaced when they exist.
const OutputRules kReplace{true, std::nullopt};

// Endings match in either case and need their dot, so "avi" and "jpg" alone are refused. A number
// conversion is accepted with a JPEG ending and refused with .avi, .mjpeg or none. A doubled
// percent sign is a literal one, so 100%%.jpg is a single JPEG while 100%%_%03d.jpg is a sequence.
TEST(OutputKind, FollowsTheOutputName) {
  constexpr struct {
    const char* name;
    // Held as int so that one column can carry either a kind or a refusal.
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
      {"FRAME_%04d.JPG", int(OutputKind::Sequence)},
      {"take_%04d.avi", -1},
      {"take_%04d.mjpeg", -1},
      {"take_%04d", -1},
      {"%d.jpg.png", -1},
      {"out.jpg", int(OutputKind::SingleJpeg)},
      {"still.JPEG", int(OutputKind::SingleJpeg)},
      {"100%%.jpg", int(OutputKind::SingleJpeg)},
      {"jpg", -1},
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
    // Refusal and error text go together: a refusal without a text, or a text beside a valid kind,
    // fails here.
    EXPECT_EQ(error.empty(), entry.kind != -1) << error;
  }
}

// The width is a minimum, so index 123456 under %05d keeps its six digits. Twenty digits, the
// widest accepted, hold the largest uint64_t, 18446744073709551615. The pattern parser does not
// judge the ending: x%020d passes here, though OutputKindOf refuses take_%04d.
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
  // Two failures that a caller can tell apart: a name without a conversion gives no pattern and no
  // error text, while a malformed pattern gives a text to show.
  std::string error;
  EXPECT_FALSE(ParseSequencePattern("plain.jpg", &error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(ParseSequencePattern("two_%d_%d.jpg", &error));
  EXPECT_EQ(error,
            "'two_%d_%d.jpg' is not a numbered file pattern: use one conversion, %d or %0Nd with "
            "N up to 20 such as %05d (and %% for a percent sign)");
}

// The frames have three different sizes, so bytes moved across a frame boundary would show. They
// are not JPEG data; the sinks pass on what they are given. The output is read back after Finish
// while the sink is still alive, so Finish itself has to bring the bytes to the file, not the
// destructor.
TEST(FrameSink, EachKindWritesTheFramesItWasGiven) {
  const std::vector<std::vector<uint8_t>> frames = {{1, 2, 3}, {4, 5}, {6}};
  const std::string base = mjpeg_test::TempPath("");
  const AviStreamInfo info{8, 8, {30, 1}};
  {
    SCOPED_TRACE("avi");
    std::string error;
    auto sink = OpenFrameSink(base + ".avi", info, kClassicAviLimit, kReplace, &error);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    mjpeg_encode_test::AviContents avi;
    ASSERT_TRUE(mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(base + ".avi"), &avi, &error))
        << error;
    // RIFF pads chunks of odd length to an even one, so the frames of 3 and 1 bytes also check
    // that the padding is not taken for frame data.
    EXPECT_EQ(avi.frames, frames);
    std::remove((base + ".avi").c_str());
  }
  {
    SCOPED_TRACE("stream");
    std::string error;
    auto sink = OpenFrameSink(base + ".mjpeg", info, kClassicAviLimit, kReplace, &error);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    // A stream is the frames joined end to end with nothing between them, so sizes 3, 2 and 1 give
    // six bytes and the frame boundaries are not recorded.
    EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(base + ".mjpeg"),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    std::remove((base + ".mjpeg").c_str());
  }
  {
    SCOPED_TRACE("sequence");
    std::string error;
    auto sink = OpenFrameSink(base + "_%03d.jpg", info, kClassicAviLimit, kReplace, &error);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    for (size_t i = 0; i < frames.size(); ++i) {
      // Spells out %03d for a one-digit index; this holds while there are at most ten frames.
      const std::string name = base + "_00" + std::to_string(i) + ".jpg";
      EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(name), frames[i]);
      std::remove(name.c_str());
    }
  }
  {
    SCOPED_TRACE("sequence from a start number");
    std::string error;
    // The last argument is the number of the first file. Starting at 98 makes the three names run
    // 98, 99, 100, across the point where an unpadded number gains a digit.
    auto sink = OpenFrameSink(base + "_%d.jpg", info, kClassicAviLimit, kReplace, &error, 98);
    ASSERT_NE(sink, nullptr) << error;
    for (const auto& frame : frames) ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string name = base + "_" + std::to_string(98 + i) + ".jpg";
      EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(name), frames[i]);
      std::remove(name.c_str());
    }
    // Frame 0 went to _98.jpg, so a file numbered 0 would mean that the start number was ignored
    // for some frame.
    EXPECT_FALSE(std::fopen((base + "_0.jpg").c_str(), "rb"));
  }
  {
    SCOPED_TRACE("one JPEG file");
    std::string error;
    auto sink = OpenFrameSink(base + ".jpg", info, kClassicAviLimit, kReplace, &error);
    ASSERT_NE(sink, nullptr) << error;
    ASSERT_TRUE(sink->Write(frames[0].data(), frames[0].size()));
    ASSERT_TRUE(sink->Finish()) << sink->Problem();
    EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(base + ".jpg"), frames[0]);
    std::remove((base + ".jpg").c_str());
  }
}

// Opening succeeds even though the directory is missing, because the file is created by the first
// Write. The failure therefore appears in Write's result and in Problem, not in the error of
// OpenFrameSink. For a sequence the message has to name the numbered file, frame_000.jpg, rather
// than the pattern.
TEST(FrameSink, NamesTheOutputItCannotWriteAtTheFirstFrame) {
  const AviStreamInfo info{8, 8, {30, 1}};
  const uint8_t byte = 0;
  constexpr struct {
    const char* name;
    const char* written;  // the file the first frame goes to
  } kCases[] = {{"/nonexistent/out.avi", "/nonexistent/out.avi"},
                {"/nonexistent/out.mjpeg", "/nonexistent/out.mjpeg"},
                {"/nonexistent/frame_%03d.jpg", "/nonexistent/frame_000.jpg"}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::string error;
    auto sink = OpenFrameSink(entry.name, info, kClassicAviLimit, kReplace, &error);
    ASSERT_NE(sink, nullptr) << error;
    EXPECT_FALSE(sink->Write(&byte, 1));
    EXPECT_EQ(sink->Problem(),
              std::string("cannot write '") + entry.written + "': No such file or directory");
  }
}

// Each kind of file output under each rule, over a file that exists
// already: a sink that gets no frame leaves it as it was; one that gets a
// frame replaces it with -y only, and never writes the input.
TEST(FrameSink, CreatesItsFilesWithTheFirstFrameUnderTheRules) {
  const AviStreamInfo info{8, 8, {30, 1}};
  const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
  // The JPEG start and end markers with nothing between them. They are as long as the old content,
  // so a replaced stream or image differs by its bytes and not by its size.
  const uint8_t frame[] = {0xFF, 0xD8, 0xFF, 0xD9};
  enum Rule { kNoReplace, kReplaceAll, kInputIsIt };
  constexpr struct {
    const char* suffix;  // the first file of the output is base + suffix
    const char* first;
    Rule rule;
    bool written;
  } kCases[] = {
      {".avi", ".avi", kNoReplace, false},          {".avi", ".avi", kReplaceAll, true},
      {".avi", ".avi", kInputIsIt, false},          {".mjpeg", ".mjpeg", kNoReplace, false},
      {".mjpeg", ".mjpeg", kReplaceAll, true},      {".mjpeg", ".mjpeg", kInputIsIt, false},
      {"_%02d.jpg", "_00.jpg", kNoReplace, false},  {"_%02d.jpg", "_00.jpg", kReplaceAll, true},
      {"_%02d.jpg", "_00.jpg", kInputIsIt, false},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.suffix) + " rule " + std::to_string(entry.rule));
    const std::string base = mjpeg_test::TempPath("");
    const std::string first = base + entry.first;
    {
      std::FILE* file = std::fopen(first.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fwrite(before.data(), 1, before.size(), file);
      std::fclose(file);
    }
    OutputRules rules;
    // The input case turns replacing on as well, so its refusal can come only from the input rule
    // and shows that this rule outranks -y.
    rules.replaceExisting = entry.rule != kNoReplace;
    if (entry.rule == kInputIsIt) rules.input = IdentifyPath(first);
    std::string error;
    {
      // The inner scope destroys the idle sink before the file is read, so the check covers its
      // destructor as well as Finish.
      auto idle = OpenFrameSink(base + entry.suffix, info, kClassicAviLimit, rules, &error);
      ASSERT_NE(idle, nullptr) << error;
      EXPECT_TRUE(idle->Finish());
    }
    EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(first), before);
    auto sink = OpenFrameSink(base + entry.suffix, info, kClassicAviLimit, rules, &error);
    ASSERT_NE(sink, nullptr) << error;
    EXPECT_EQ(sink->Write(frame, sizeof frame), entry.written) << sink->Problem();
    // Finish succeeds after a refused Write too, and has to leave Problem in place, since its text
    // is compared below.
    EXPECT_TRUE(sink->Finish()) << sink->Problem();
    if (entry.written) {
      // Inequality is enough here, because the new content depends on the kind: an AVI wraps the
      // frame in headers and an index, while the others hold the bare frame.
      EXPECT_NE(mjpeg_encode_test::ReadFileBytes(first), before);
    } else {
      EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(first), before);
      EXPECT_EQ(sink->Problem(), entry.rule == kInputIsIt ? OutputIsInputText(first)
                                                          : ExistingOutputText(first));
    }
    std::remove(first.c_str());
  }
}

TEST(FrameSink, AnAviThatWouldPassItsLimitStopsAndStaysComplete) {
  const std::string path = mjpeg_test::TempPath(".avi");
  const std::vector<uint8_t> frame(1000, 0xAB);
  // Room for exactly two frames: the headers, 8 bytes for the header of the index chunk, and for
  // each frame an 8-byte chunk header, 1000 bytes of data and a 16-byte index entry. That is 1024
  // bytes a frame, with no padding since 1000 is even. A file that just reaches the limit is
  // allowed, so the second Write must succeed.
  const uint64_t limit = kAviHeaderBytes + 8 + 2 * (8 + 1000 + 16);
  std::string error;
  auto sink = OpenFrameSink(path, {8, 8, {30, 1}}, limit, kReplace, &error);
  ASSERT_NE(sink, nullptr) << error;
  ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
  ASSERT_TRUE(sink->Write(frame.data(), frame.size()));
  // A third frame would need 1024 bytes more. The message calls it frame 2 because frames count
  // from zero; the 2 frames kept are 0 and 1.
  EXPECT_FALSE(sink->Write(frame.data(), frame.size()));
  EXPECT_EQ(sink->Problem(),
            "stopped before frame 2: '" + path + "' would pass the " + std::to_string(limit) +
                "-byte limit that classic AVI players accept; it holds the 2 frames before. Write "
                "a .mjpeg stream or numbered JPEG files for longer recordings, or lower --quality");
  // The sink must still be finished after the refusal: ReadAvi has to find a complete file with
  // the two accepted frames.
  ASSERT_TRUE(sink->Finish()) << sink->Problem();
  mjpeg_encode_test::AviContents avi;
  ASSERT_TRUE(mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(path), &avi, &error)) << error;
  EXPECT_EQ(avi.frames.size(), 2u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace mjpeg_encode
