// YUV4MPEG2 headers, frames and the ways a stream can end.
#include "y4m_stream.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

// Each row is parsed by ParseY4mHeader alone, with no stream behind it and no line end. The rows
// fix several rules: W and H may come in either order, a missing C field means yuv420p, F50:2 is
// reduced to 25:1, F0:0 counts as no rate, and the later of two XCOLORRANGE fields wins.
TEST(Y4mHeader, ReadsSizeRateSamplingAndRange) {
  // Stands for a missing range in the table. It must differ from MJPEG_RANGE_LIMITED and
  // MJPEG_RANGE_FULL, or a header without a range would pass for one that declares it.
  constexpr uint32_t kNoRange = 0;
  // The parser accepts sizes that are too large to encode, such as 99999x10000;
  // Y4mFrameSource::Open refuses those later. It does limit the digits: 1234567890 would fit a
  // uint32_t, yet its ten digits make a bad width field, while the nine digits of H123456789 in
  // the Open test get as far as the size check.
  constexpr struct {
    const char* line;
    uint32_t width, height;  // 0: refused
    uint32_t rateNumerator, rateDenominator;  // 0: no rate
    const char* layout;
    uint32_t range;  // kNoRange: none declared
    const char* error;
  } kCases[] = {
      {"YUV4MPEG2 W320 H240 F10:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 320, 240, 10, 1, "yuv420p",
       kNoRange, ""},
      {"YUV4MPEG2 W640 H480 F30000:1001 It A0:0 C420mpeg2", 640, 480, 30000, 1001, "yuv420p",
       kNoRange, ""},
      {"YUV4MPEG2 W64 H48 F25:1 C420paldv", 64, 48, 25, 1, "yuv420p", kNoRange, ""},
      {"YUV4MPEG2 W64 H48 C420", 64, 48, 0, 0, "yuv420p", kNoRange, ""},
      {"YUV4MPEG2 H48 W64 F0:0", 64, 48, 0, 0, "yuv420p", kNoRange, ""},
      {"YUV4MPEG2 W64 H48 F50:2", 64, 48, 25, 1, "yuv420p", kNoRange, ""},
      {"YUV4MPEG2 W33 H17 C422 XYSCSS=422 XCOLORRANGE=LIMITED", 33, 17, 0, 0, "yuv422p",
       MJPEG_RANGE_LIMITED, ""},
      {"YUV4MPEG2 W64 H48 C444 XYSCSS=444", 64, 48, 0, 0, "yuv444p", kNoRange, ""},
      {"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL", 64, 48, 25, 1, "gray",
       MJPEG_RANGE_FULL, ""},
      {"YUV4MPEG2 W64 H48 XCOLORRANGE=FULL C420jpeg", 64, 48, 0, 0, "yuv420p", MJPEG_RANGE_FULL,
       ""},
      {"YUV4MPEG2 W64 H48 XCOLORRANGE=FULL XCOLORRANGE=LIMITED", 64, 48, 0, 0, "yuv420p",
       MJPEG_RANGE_LIMITED, ""},
      {"YUV4MPEG2 W99999 H10000 C420", 99999, 10000, 0, 0, "yuv420p", kNoRange, ""},
      {"YUV4MPEG2 W64 H100000", 64, 100000, 0, 0, "yuv420p", kNoRange, ""},
      {"YUV4MPEG2 W1234567890 H48", 0, 0, 0, 0, "", kNoRange, "bad width field 'W1234567890'"},
      {"YUV4MPEG2 W64 H48 C411", 0, 0, 0, 0, "", kNoRange,
       "sampling 'C411' is not supported: only 8-bit C420 (C420jpeg, C420paldv, C420mpeg2), "
       "C422, C444 and Cmono input can be encoded; convert with ffmpeg -pix_fmt yuv420p"},
      {"YUV4MPEG2 W64 H48 C420p10 XYSCSS=420P10", 0, 0, 0, 0, "", kNoRange,
       "sampling 'C420p10' is not supported: only 8-bit C420 (C420jpeg, C420paldv, C420mpeg2), "
       "C422, C444 and Cmono input can be encoded; convert with ffmpeg -pix_fmt yuv420p"},
      {"YUV4MPEG2 W64 H48 C444alpha", 0, 0, 0, 0, "", kNoRange,
       "sampling 'C444alpha' is not supported: only 8-bit C420 (C420jpeg, C420paldv, C420mpeg2), "
       "C422, C444 and Cmono input can be encoded; convert with ffmpeg -pix_fmt yuv420p"},
      {"YUV4MPEG2 W64 H48 XCOLORRANGE=TV", 0, 0, 0, 0, "", kNoRange,
       "bad colour range field 'XCOLORRANGE=TV': use XCOLORRANGE=FULL or LIMITED"},
      {"YUV4MPEG2 H48", 0, 0, 0, 0, "", kNoRange, "the header gives no width (W)"},
      {"YUV4MPEG2 W64", 0, 0, 0, 0, "", kNoRange, "the header gives no height (H)"},
      {"YUV4MPEG2 W6x4 H48", 0, 0, 0, 0, "", kNoRange, "bad width field 'W6x4'"},
      {"YUV4MPEG2 W64 H", 0, 0, 0, 0, "", kNoRange, "bad height field 'H'"},
      {"YUV4MPEG2 W64 H48 F25", 0, 0, 0, 0, "", kNoRange, "bad frame rate field 'F25'"},
      {"YUV4MPEG2 W64 H48 F25:0", 0, 0, 0, 0, "", kNoRange, "bad frame rate field 'F25:0'"},
      {"YUV4MPEG W64 H48", 0, 0, 0, 0, "", kNoRange, "not a YUV4MPEG2 stream"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.line);
    std::string error;
    const auto header = ParseY4mHeader(entry.line, &error);
    // Width 0 can mark a refused row because no accepted row has it. Such a row checks the exact
    // error text and then moves on, since there is no header to look into.
    if (entry.width == 0) {
      EXPECT_FALSE(header);
      EXPECT_EQ(error, entry.error);
      continue;
    }
    // This has to stop the test, not just note a failure: the lines below dereference the header.
    // The parser's own message explains an unexpected refusal.
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->width, entry.width);
    EXPECT_EQ(header->height, entry.height);
    // Both a header without an F field and one with F0:0 must leave the rate empty, so a numerator
    // of 0 in the row expects no value at all rather than a rate of zero.
    EXPECT_EQ(header->rate.has_value(), entry.rateNumerator != 0);
    // The check above does not stop the test, so a rate that is wrongly missing must not be
    // dereferenced here.
    if (header->rate) {
      EXPECT_EQ(header->rate->numerator, entry.rateNumerator);
      EXPECT_EQ(header->rate->denominator, entry.rateDenominator);
    }
    ASSERT_NE(header->layout, nullptr);
    EXPECT_STREQ(header->layout->name, entry.layout);
    // A missing range becomes kNoRange, so one comparison covers both the declared and the
    // undeclared case.
    EXPECT_EQ(header->range.value_or(kNoRange), entry.range);
  }
}

// Interlaced streams are encoded frame by frame, with a warning that says so.
TEST(Y4mHeader, InterlacingGivesAWarning) {
  constexpr struct {
    const char* field;
    char interlacing;
    const char* warning;
  } kCases[] = {
      {"", 'p', ""},
      {" Ip", 'p', ""},
      {" I?", '?', ""},
      {" It", 't', "warning: 'in.y4m' is interlaced (top field first); each frame is encoded "
                   "whole, its two fields woven together as they arrive"},
      {" Ib", 'b', "warning: 'in.y4m' is interlaced (bottom field first); each frame is encoded "
                   "whole, its two fields woven together as they arrive"},
      {" Im", 'm', "warning: 'in.y4m' is interlaced (mixed field orders); each frame is encoded "
                   "whole, its two fields woven together as they arrive"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.field);
    std::string error;
    const auto header = ParseY4mHeader(std::string("YUV4MPEG2 W4 H2") + entry.field, &error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->interlacing, entry.interlacing);
    // The name is passed with its quotes already on, and the warning carries it exactly as given.
    EXPECT_EQ(InterlacingWarning(*header, "'in.y4m'"), entry.warning);
  }
}

// Copies the text byte for byte, line ends included. It builds whole streams as well as the frames
// that reads are compared with.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A 4x2 stream: 8 luma and 2 + 2 chroma bytes per frame.
constexpr size_t kFrameBytes = 12;
// One letter fills luma and chroma alike, so a frame is known by its letter, and a read that
// starts at the wrong offset shows up as foreign bytes from a FRAME line or a neighbouring frame.
std::string Frame(char fill) { return std::string(kFrameBytes, fill); }

// Next returns false at a clean end and at a damaged one alike; EndProblem is what tells them
// apart. Whole frames ahead of the damage must still be delivered.
TEST(Y4mFrameSource, DeliversWholeFramesAndTellsHowTheStreamEnded) {
  const std::string header = "YUV4MPEG2 W4 H2 F10:1 C420jpeg\n";
  // Frame numbers in the messages count from 0, so frame 1 is the second. In the partial frame row
  // substr(5) drops 5 of 12 bytes, which leaves the 7 that the message names. A complete FRAME
  // line with nothing after it is reported as missing samples, but "FRA" without a line end as a
  // bad FRAME line.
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
       "memory ends with 7 bytes that do not make a whole frame (one yuv420p 4x2 frame is 12 bytes)"},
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
    // Errors about a stream made from bytes call it "memory", which is why the expected messages
    // begin with that word.
    auto source = Y4mFrameSource::Open(InputStream::FromBytes(Bytes(header + entry.body)), &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->Geometry().layout->name, std::string("yuv420p"));
    EXPECT_EQ(source->Geometry().frameBytes, kFrameBytes);
    ASSERT_TRUE(source->DeclaredRate());
    EXPECT_EQ(source->DeclaredRate()->numerator, 10u);
    std::vector<uint8_t> frame;
    size_t frames = 0;
    while (source->Next(&frame)) {
      // The count is still that of the frames read before this one, so the first is expected to
      // hold 'a' and the second 'b'.
      EXPECT_EQ(frame, Bytes(Frame(static_cast<char>('a' + frames))));
      ++frames;
    }
    EXPECT_EQ(frames, entry.frames);
    // Asked only after Next has returned false, when the way the stream ended is known.
    EXPECT_EQ(source->EndProblem(), entry.endProblem);
  }
}

// --skip reads each skipped frame's FRAME line (parameters and all) and
// passes over its samples.
TEST(Y4mFrameSource, SkipsWholeFramesAndTellsWhereTheStreamEnded) {
  const std::string header = "YUV4MPEG2 W4 H2 F10:1 C420jpeg\n";
  // The first FRAME line carries parameters and is 11 bytes long, the second only 6. A skip that
  // jumped a fixed 18 bytes per frame would therefore land 5 bytes short of the second frame.
  const std::string twoFrames = "FRAME Ixyz\n" + Frame('a') + "FRAME\n" + Frame('b');
  // Cutting 4 bytes off twoFrames leaves 12 - 4 = 8 bytes of the second frame, so a skip of 2
  // fails inside it. A skip that ends exactly at the end of the stream succeeds; only going past
  // it is an error, and that message gives the number of whole frames found.
  const struct {
    const char* name;
    std::string body;
    uint64_t skip;
    const char* problem;  // "" when the frames were skipped
    const char* next;     // the frames read after them
  } kCases[] = {
      {"none", twoFrames, 0, "", "ab"},
      {"one", twoFrames, 1, "", "b"},
      {"all", twoFrames, 2, "", ""},
      {"past the end", twoFrames, 3, "--skip 3 passes the end of memory, which holds 2 whole frames", ""},
      {"into a partial frame", twoFrames.substr(0, twoFrames.size() - 4), 2,
       "memory ends with 8 bytes that do not make a whole frame", ""},
      {"onto a frame line alone", "FRAME\n" + Frame('a') + "FRAME\n", 2,
       "memory ends after the FRAME line of frame 1, before its samples", ""},
      {"onto garbage", "FRAME\n" + Frame('a') + "FRAMES\n" + Frame('b'), 2,
       "memory: YUV4MPEG2 frame 1 does not start with a FRAME line", ""},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::string error;
    auto source = Y4mFrameSource::Open(InputStream::FromBytes(Bytes(header + entry.body)), &error);
    ASSERT_NE(source, nullptr) << error;
    std::string problem;
    // Skip must return true exactly when it leaves the problem text empty.
    EXPECT_EQ(source->Skip(entry.skip, &problem), std::string(entry.problem).empty());
    EXPECT_EQ(problem, entry.problem);
    // Collects the first byte of each frame still readable, so "ab" means both frames were left.
    // After a failed skip nothing more may be delivered, even in the garbage row, where the bytes
    // of another frame follow the bad line.
    std::string next;
    std::vector<uint8_t> frame;
    while (source->Next(&frame)) next.push_back(static_cast<char>(frame[0]));
    EXPECT_EQ(next, entry.next);
  }
}

// Each sampling, odd sizes among them, gives frames of its layout's size and
// the range of the header.
TEST(Y4mFrameSource, FramesTakeTheLayoutOfTheSampling) {
  // Halved chroma sizes round up. At 5x3, luma takes 15 bytes; C420 adds two planes of 3x2, 27 in
  // all; C422 halves only the width and adds two of 3x3, 33 in all. C444 has three full planes,
  // 45, and Cmono only luma. A 1x1 frame still has one byte in each chroma plane, which makes 3.
  constexpr struct {
    const char* header;
    const char* layout;
    size_t frameBytes;
    bool declaresRange;
  } kCases[] = {
      {"YUV4MPEG2 W5 H3 C420jpeg\n", "yuv420p", 15 + 2 * 3 * 2, false},
      {"YUV4MPEG2 W5 H3 C422 XCOLORRANGE=LIMITED\n", "yuv422p", 15 + 2 * 3 * 3, true},
      {"YUV4MPEG2 W5 H3 C444\n", "yuv444p", 15 * 3, false},
      {"YUV4MPEG2 W5 H3 Cmono XCOLORRANGE=FULL\n", "gray", 15, true},
      {"YUV4MPEG2 W1 H1\n", "yuv420p", 3, false},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.header);
    const std::vector<uint8_t> frame(entry.frameBytes, 77);
    // The samples follow the FRAME line directly, with no separator, so the stream holds exactly
    // one frame.
    std::vector<uint8_t> stream = Bytes(std::string(entry.header) + "FRAME\n");
    stream.insert(stream.end(), frame.begin(), frame.end());
    std::string error;
    auto source = Y4mFrameSource::Open(InputStream::FromBytes(stream), &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_STREQ(source->Geometry().layout->name, entry.layout);
    EXPECT_EQ(source->Geometry().frameBytes, entry.frameBytes);
    EXPECT_EQ(source->DeclaredRange().has_value(), entry.declaresRange);
    std::vector<uint8_t> read;
    ASSERT_TRUE(source->Next(&read));
    EXPECT_EQ(read, frame);
    // A second read that fails without an end problem shows that the first one used up exactly
    // frameBytes. Too small a size would leave samples to be taken for a FRAME line, too large a
    // one would report a partial frame.
    EXPECT_FALSE(source->Next(&read));
    EXPECT_EQ(source->EndProblem(), "");
  }
}

// Open refuses what the parser refuses and also sizes the layout cannot take. W70000 is a valid
// field to the parser but lies above the limit of 65500, and width 0 fails the same check.
TEST(Y4mFrameSource, RefusesHeadersItCannotEncode) {
  // The last row would be a valid header if its line ended; only the missing newline makes it
  // incomplete.
  constexpr struct {
    const char* stream;
    const char* error;
  } kCases[] = {
      {"YUV4MPEG2 W70000 H2 C420\n",
       "memory: YUV4MPEG2 size 70000x2 does not fit yuv420p: width and height must be 1 to 65500"},
      {"YUV4MPEG2 W4 H123456789\n",
       "memory: YUV4MPEG2 size 4x123456789 does not fit yuv420p: width and height must be 1 to "
       "65500"},
      {"YUV4MPEG2 W0 H2\n",
       "memory: YUV4MPEG2 size 0x2 does not fit yuv420p: width and height must be 1 to 65500"},
      {"YUV4MPEG2 W4 H2 Ix\n", "memory: YUV4MPEG2 bad interlacing field 'Ix': use Ip, It, Ib, Im or I?"},
      {"YUV4MPEG2 W4 H2 C411\n",
       "memory: YUV4MPEG2 sampling 'C411' is not supported: only 8-bit C420 (C420jpeg, "
       "C420paldv, C420mpeg2), C422, C444 and Cmono input can be encoded; convert with ffmpeg "
       "-pix_fmt yuv420p"},
      {"YUV4MPEG2 W4 H2", "memory: YUV4MPEG2 the header line is incomplete"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.stream);
    std::string error;
    EXPECT_EQ(Y4mFrameSource::Open(InputStream::FromBytes(Bytes(entry.stream)), &error), nullptr);
    // Parser errors arrive with the stream's name and the format in front: the C411 text is the
    // one from the header test after "memory: YUV4MPEG2 ".
    EXPECT_EQ(error, entry.error);
  }
}

TEST(Y4mFrameSource, EstimatesTheFramesLeftFromTheStreamSize) {
  // The header has neither C nor F, so frames default to yuv420p with 12 bytes and no rate is
  // declared. Each frame takes 6 + 12 = 18 bytes with its FRAME line.
  std::string stream = "YUV4MPEG2 W4 H2\n";
  for (char fill : {'a', 'b', 'c'}) stream += "FRAME\n" + Frame(fill);
  std::string error;
  auto source = Y4mFrameSource::Open(InputStream::FromBytes(Bytes(stream)), &error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_FALSE(source->DeclaredRate());
  // After the header 54 bytes remain, and 54 / 18 = 3. Reading one frame leaves 36 bytes, so the
  // estimate must drop to 2.
  EXPECT_EQ(source->FramesLeft(), 3u);
  std::vector<uint8_t> frame;
  ASSERT_TRUE(source->Next(&frame));
  EXPECT_EQ(source->FramesLeft(), 2u);
}

}  // namespace
}  // namespace mjpeg_encode
