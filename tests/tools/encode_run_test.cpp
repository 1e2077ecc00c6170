// Whole runs of the tool in process: each way a run can end, with its exit
// status, its message and the output it leaves (every whole frame, in a
// complete file).
#include "encode_run.h"

#include <gtest/gtest.h>

#include <mjpegx.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "avi_reader.h"
#include "demo_pattern.h"
#include "encoder_config.h"
#include "support/decoders.h"

namespace mjpeg_encode {
namespace {

// These sizes are also written out in the header line of Y4mStream and in expected messages, such
// as the 4608 bytes of an i420 frame: 64 x 48 x 3 / 2. A change here has to be made there too.
constexpr uint32_t kWidth = 64, kHeight = 48;

// Frames of the demo pattern in `layout`, with the library's default colours.
std::vector<uint8_t> DemoFrames(const char* layout, uint64_t count, uint32_t width = kWidth,
                                uint32_t height = kHeight, bool bottomUp = false,
                                uint32_t range = MJPEG_RANGE_DEFAULT,
                                uint32_t matrix = MJPEG_MATRIX_DEFAULT) {
  std::string error;
  const RawLayout& raw = *FindRawLayout(layout);
  const FrameGeometry geometry = *MakeFrameGeometry(raw, width, height, 0, bottomUp, &error);
  // Defaults are turned into an actual range and matrix before packing. The range is looked up by
  // layout, as what the default means can differ between layouts; the matrix is not.
  const SampleColour colour{EffectiveRange(raw.layout, range), EffectiveMatrix(matrix)};
  std::vector<uint8_t> bytes, frame;
  for (uint64_t i = 0; i < count; ++i) {
    // PackRgbFrame leaves just the new frame in the vector, so one buffer serves the whole loop.
    // Frame i holds the pattern's frame i, which is what decoded frames are compared with later.
    PackRgbFrame(RenderDemoRgb(width, height, i).data(), geometry, colour, &frame);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

// An i420 frame of noise, which at quality 100 takes more than 2 x width x
// height bytes, the fixed interface's output buffer.
std::vector<uint8_t> NoiseFrame() {
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
  uint32_t state = 12345;
  for (uint8_t& byte : frame) {
    // A linear congruential generator, in unsigned arithmetic that wraps at 32 bits. The fixed
    // start value makes the noise the same in each run.
    state = state * 1103515245u + 12345u;
    // Takes bits 23 to 30, since the low bits of such a generator repeat after short periods: the
    // lowest one just alternates.
    byte = static_cast<uint8_t>(state >> 23);
  }
  return frame;
}

// The header line comes once, then each frame as a FRAME line and its I420 planes. A nonzero
// `trailingBytes`, which must be below 4608 to make a cut frame, adds a FRAME line and that many
// bytes. `interlacing` is the header's field for it: Ip is progressive, It is top field first.
std::vector<uint8_t> Y4mStream(uint64_t frames, size_t trailingBytes,
                               const std::string& interlacing = "Ip") {
  const std::string header = "YUV4MPEG2 W64 H48 F25:1 " + interlacing + " A1:1 C420jpeg\n";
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

// Runs the command line parser and then the encoder in this process. When parsing gives no
// options, its exit code is returned and the encoder is not started. The part limit is set in the
// parsed options, past the command line, so that a test can ask for parts of a few kilobytes. Text
// for the normal output stream is not returned.
RunResult RunTool(std::vector<std::string> arguments, uint64_t aviPartLimit = kAviPartLimit) {
  arguments.insert(arguments.begin(), "mjpeg-encode");
  std::vector<const char*> argv;
  // The pointers go into the strings of `arguments`, so the list must not change from here on; the
  // program name has to be put in front before this loop for that reason.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream out, err;
  RunResult result;
  ParsedCommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  if (!parsed.options) {
    result.exitCode = parsed.exitCode;
    result.messages = err.str();
    return result;
  }
  parsed.options->aviPartLimit = aviPartLimit;
  result.exitCode = RunEncoder(*parsed.options, err, nullptr);
  result.messages = err.str();
  return result;
}

// The frames of a complete AVI file, each decoded with stb_image and checked
// to be of the frame size.
std::vector<mjpeg_test::RgbImage> DecodedAviFrames(const std::string& path, uint32_t width = kWidth,
                                                   uint32_t height = kHeight) {
  mjpeg_encode_test::AviContents avi;
  std::string error;
  // An unreadable file is recorded as a test failure and gives an empty list, so callers can go on
  // without frames to look at.
  if (!mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(path), &avi, &error)) {
    ADD_FAILURE() << path << ": " << error;
    return {};
  }
  // The OpenDML header's total must count the frames of all RIFF parts.
  EXPECT_EQ(avi.odmlTotalFrames, avi.frames.size());
  std::vector<mjpeg_test::RgbImage> images;
  for (const auto& frame : avi.frames) {
    mjpeg_test::RgbImage image;
    // A frame that fails to decode is recorded as a failure but still gets its place in the list,
    // so positions keep matching frame numbers.
    EXPECT_TRUE(mjpeg_test::DecodeWithStb(frame.data(), frame.size(), &image));
    EXPECT_EQ(image.width, int(width));
    EXPECT_EQ(image.height, int(height));
    images.push_back(std::move(image));
  }
  return images;
}

size_t DecodableAviFrames(const std::string& path) { return DecodedAviFrames(path).size(); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the data has left its
  // buffer before the tool opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(RunEncoder, EachWayARunEndsGivesItsStatusMessageAndOutput) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // In this table status 2 goes with options that are incomplete or do not fit each other or the
  // input, and status 1 with input that is missing, too short for --skip or cut inside a frame. A
  // cut input still leaves an AVI file with the whole frames; the other failures leave no file.
  // Several cases sit right at a limit: 4607 trailing bytes are one short of a frame, stride 255
  // is one short of 64 x 4, and width 65501 is one past 65500.
  const struct {
    const char* name;
    std::vector<uint8_t> input;
    const char* inputName;  // in the scratch folder; "" for --demo
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // a part of the messages; "" for none at all
    int aviFrames;        // -1: no output file; -2: two frames of 33x17
  } kCases[] = {
      {"demo", {}, "", {"--demo", "--frames", "5", "--size", size}, 0, "", 5},
      {"raw frames", DemoFrames("uyvy", 3), "clip.yuv", {"--format", "uyvy", "--size", size}, 0, "", 3},
      {"frame limit", DemoFrames("bgr24", 3), "clip.rgb",
       {"--format", "bgr24", "--size", size, "--frames", "2"}, 0, "", 2},
      {"YUV4MPEG2", Y4mStream(4, 0), "clip.y4m", {}, 0, "", 4},
      {"the demo from a later frame", {}, "", {"--demo", "--frames", "3", "--size", size, "--skip", "40"},
       0, "", 3},
      {"raw frames after those skipped", DemoFrames("uyvy", 3), "clip.yuv",
       {"--format", "uyvy", "--size", size, "--skip", "2", "--threads", "2"}, 0, "", 1},
      {"YUV4MPEG2 frames after those skipped", Y4mStream(4, 0), "clip.y4m", {"--skip", "3"}, 0, "", 1},
      {"--skip past the end of raw frames", DemoFrames("i420", 3), "clip.yuv",
       {"--format", "i420", "--size", size, "--skip", "4"}, 1,
       "clip.yuv', which holds 3 whole frames", -1},
      {"--skip past the end of YUV4MPEG2", Y4mStream(2, 0), "clip.y4m", {"--skip", "3"}, 1,
       "--skip 3 passes the end of '", -1},
      {"YUV4MPEG2 recognised without its name", Y4mStream(2, 0), "clip.raw", {}, 0, "", 2},
      {"interlaced YUV4MPEG2", Y4mStream(2, 0, "It"), "clip.y4m", {}, 0,
       "clip.y4m' is interlaced (top field first); each frame is encoded whole", 2},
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
       "ends with 1000 bytes that do not make a whole frame (one yuv420p 64x48 frame is 4608 "
       "bytes); the 3 whole frames before them were written", 3},
      {"a frame of noise at quality 100 fits its output buffer",
       Join({DemoFrames("i420", 2), NoiseFrame(), DemoFrames("i420", 3)}), "clip.yuv",
       {"--format", "i420", "--size", size, "--quality", "100", "--threads", "4"}, 0, "", 6},
      {"odd sizes", DemoFrames("nv12", 2, 33, 17), "clip.yuv",
       {"--format", "nv12", "--size", "33x17", "--restart", "1", "--optimize-huffman"}, 0, "", -2},
      {"raw input without a size", DemoFrames("i420", 1), "clip.yuv", {"--format", "i420"}, 2,
       "raw input needs --format (bgr0, rgb0, bgra, rgba, bgr24, rgb24, yuyv422, uyvy422, nv12, "
       "nv21, yuv420p, yvu420p, yuv422p, yuv444p, gray, bgrx32, yuyv, uyvy, i420, yv12) and "
       "--size WxH", -1},
      {"a size that does not fit", DemoFrames("i420", 1), "clip.yuv",
       {"--format", "i420", "--size", "65501x48"}, 2,
       "size 65501x48 does not fit i420: width and height must be 1 to 65500", -1},
      {"a stride shorter than a row", DemoFrames("bgrx32", 1), "clip.rgb",
       {"--format", "bgrx32", "--size", size, "--stride", "255"}, 2,
       "stride 255 is shorter than one bgrx32 row of 256 bytes", -1},
      {"a stride for planes", DemoFrames("i420", 1), "clip.yuv",
       {"--format", "i420", "--size", size, "--stride", "64"}, 2,
       "--stride applies to the one-plane layouts (RGB, yuyv422, uyvy422, gray) only, not to i420",
       -1},
      {"--range for RGB input", DemoFrames("rgb24", 1), "clip.rgb",
       {"--format", "rgb24", "--size", size, "--range", "limited"}, 2,
       "--range applies to YUV and gray input, not to rgb24 (RGB input is always full range)", -1},
      {"--matrix for gray input", DemoFrames("gray", 1), "clip.y",
       {"--format", "gray", "--size", size, "--matrix", "bt709"}, 2,
       "--matrix applies to YUV input only, not to gray", -1},
      {"--demo bottom-up in a YUV layout", {}, "", {"--demo", "--format", "yuyv", "--bottom-up"}, 2,
       "--bottom-up applies to the RGB layouts only, not to yuyv", -1},
      {"YUV4MPEG2 with another layout", Y4mStream(1, 0), "clip.y4m", {"--format", "yuyv"}, 2,
       "--format yuyv does not match the YUV4MPEG2 input, which is yuv420p", -1},
      {"YUV4MPEG2 with the same layout by another name", Y4mStream(2, 0), "clip.y4m",
       {"--format", "i420"}, 0, "", 2},
      {"YUV4MPEG2 with a stride", Y4mStream(1, 0), "clip.y4m", {"--stride", "64"}, 2,
       "--stride applies to raw input only", -1},
      {"YUV4MPEG2 bottom-up", Y4mStream(1, 0), "clip.y4m", {"--bottom-up"}, 2,
       "--bottom-up applies to raw RGB input only", -1},
      {"YUV4MPEG2 with another size", Y4mStream(1, 0), "clip.y4m", {"--size", "32x32"}, 2,
       "--size does not match the YUV4MPEG2 header, which says 64x48", -1},
      {"a missing input", {}, "missing.yuv", {"--format", "i420", "--size", size}, 1,
       "cannot read '", -1},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    const std::string output = mjpeg_test::TempPath(".avi");
    std::vector<std::string> arguments = entry.arguments;
    // With --quiet a run that goes well prints no summary, so cases can ask for no message at all.
    arguments.push_back("--quiet");
    std::string input;
    if (std::string(entry.inputName).empty()) {
      arguments.push_back(output);
    } else {
      // The name goes at the end of the scratch path, so messages that quote the path can be
      // matched by its tail, and the tool sees the file ending that the case is about.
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
      // Searching backwards from position 0 finds the text only at the very start, so this checks
      // that the messages open with the tool's name.
      EXPECT_EQ(result.messages.rfind("mjpeg-encode: ", 0), 0u) << result.messages;
    }
    if (entry.aviFrames == -1) {
      // A run that is refused or finds no frame to encode must not leave an empty file behind.
      EXPECT_FALSE(Exists(output));
    } else if (entry.aviFrames == -2) {
      EXPECT_EQ(DecodedAviFrames(output, 33, 17).size(), 2u);
    } else {
      EXPECT_EQ(DecodableAviFrames(output), size_t(entry.aviFrames));
    }
    std::remove(output.c_str());
    if (!input.empty()) std::remove(input.c_str());
  }
}

// The three names ask for an AVI file, an MJPEG stream and numbered JPEG files. They lie in a
// folder that does not exist, so the system refuses to create them, and the message has to carry
// both the path and the system's reason.
TEST(RunEncoder, AnUnwritableOutputFailsBeforeAnyFrame) {
  for (const char* output : {"/nonexistent/out.avi", "/nonexistent/out.mjpeg", "/nonexistent/f_%03d.jpg"}) {
    SCOPED_TRACE(output);
    const RunResult result = RunTool({"--demo", "--frames", "3", "--quiet", output});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.messages.find("cannot write '/nonexistent/"), std::string::npos) << result.messages;
    EXPECT_NE(result.messages.find("No such file or directory"), std::string::npos) << result.messages;
  }
}

TEST(RunEncoder, AnAviPastItsPartLimitGoesOnInMoreRiffParts) {
  const std::string output = mjpeg_test::TempPath(".avi");
  // Room for a few of the demo's frames (about 2 KB each at this size) in a part.
  constexpr uint64_t kPartLimit = 8000;
  const RunResult result = RunTool({"--demo", "--frames", "30", "--size", "64x48", "--quiet",
                                    "--threads", "3", output}, kPartLimit);
  EXPECT_EQ(result.exitCode, 0) << result.messages;
  // DecodableAviFrames also checks the total in the OpenDML header, so the count has to hold
  // across the parts.
  EXPECT_EQ(DecodableAviFrames(output), 30u);
  mjpeg_encode_test::AviContents avi;
  std::string error;
  ASSERT_TRUE(mjpeg_encode_test::ReadAvi(mjpeg_encode_test::ReadFileBytes(output), &avi, &error))
      << error;
  // At about 2 KB a frame some 4 at most fit into 8000 bytes, so 30 frames need about 8 parts. The
  // bound of 5 leaves room for smaller frames.
  EXPECT_GE(avi.framesPerPart.size(), 5u);
  std::remove(output.c_str());
}

// The same pixels with each row padded to a longer stride.
std::vector<uint8_t> PaddedRows(const std::vector<uint8_t>& tight, size_t rowBytes, size_t stride) {
  std::vector<uint8_t> padded;
  // Works on several frames in a row, since just rows are counted, but needs a one-plane layout,
  // whole rows and a stride of at least `rowBytes`: the subtraction below is unsigned and would
  // wrap.
  for (size_t row = 0; row * rowBytes < tight.size(); ++row) {
    padded.insert(padded.end(), tight.begin() + row * rowBytes, tight.begin() + (row + 1) * rowBytes);
    // The filler is not zero, so that padding taken for pixels would show as a different picture.
    padded.insert(padded.end(), stride - rowBytes, 0xA5);
  }
  return padded;
}

TEST(RunEncoder, RowsPaddedToAStrideEncodeLikeCompactRows) {
  // Paddings of 1, 2, 3 and 6 bytes make strides that are no multiple of 4, two of them odd: bgr24
  // rows of 192 bytes padded by 1 give a stride of 193.
  constexpr struct {
    const char* layout;
    size_t rowBytes;
    size_t padding;
    bool bottomUp;
  } kCases[] = {{"bgrx32", kWidth * 4, 4, false}, {"bgrx32", kWidth * 4, 64, false},
                {"bgr24", kWidth * 3, 1, false},  {"rgb24", kWidth * 3, 16, true},
                {"rgba", kWidth * 4, 12, true},   {"yuyv422", kWidth * 2, 6, false},
                {"uyvy", kWidth * 2, 2, false},   {"gray", kWidth, 3, false}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::string(entry.layout) + " padded by " + std::to_string(entry.padding) +
                 (entry.bottomUp ? " bottom-up" : ""));
    const size_t stride = entry.rowBytes + entry.padding;
    const std::vector<uint8_t> compact = DemoFrames(entry.layout, 3, kWidth, kHeight, entry.bottomUp);
    const std::string compactInput = mjpeg_test::TempPath(".raw"), paddedInput = mjpeg_test::TempPath(".raw");
    const std::string compactOutput = mjpeg_test::TempPath(".avi"), paddedOutput = mjpeg_test::TempPath(".avi");
    WriteFile(compactInput, compact);
    WriteFile(paddedInput, PaddedRows(compact, entry.rowBytes, stride));
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::vector<std::string> arguments = {"--quiet", "--format", entry.layout, "--size", size};
    // Both runs are told the row order the frames were packed in. bgrx32 gets no flag, as the
    // layout itself holds the bottom row first.
    if (entry.bottomUp) arguments.push_back("--bottom-up");
    std::vector<std::string> compactRun = arguments, paddedRun = arguments;
    compactRun.insert(compactRun.end(), {compactInput, compactOutput});
    paddedRun.insert(paddedRun.end(), {"--stride", std::to_string(stride), paddedInput, paddedOutput});
    EXPECT_EQ(RunTool(compactRun).exitCode, 0);
    const RunResult padded = RunTool(paddedRun);
    EXPECT_EQ(padded.exitCode, 0) << padded.messages;
    EXPECT_EQ(DecodableAviFrames(paddedOutput), 3u);
    // Whole files are compared, so headers and index have to agree as well as each frame's JPEG
    // data.
    EXPECT_EQ(mjpeg_encode_test::ReadFileBytes(paddedOutput), mjpeg_encode_test::ReadFileBytes(compactOutput));
    for (const std::string& path : {compactInput, paddedInput, compactOutput, paddedOutput}) std::remove(path.c_str());
  }
}

// Per-plane PSNR, in dB, of two RGB images compared as full-range YCbCr
// averaged over 2x2 pixels: the errors of a wrong orientation, range, matrix
// or chroma order stay whole, the blur of chroma subsampling at sharp colour
// edges mostly goes.
struct PlanePsnr {
  double y, cb, cr;
};
PlanePsnr ComparePictures(const mjpeg_test::RgbImage& a, const mjpeg_test::RgbImage& b) {
  // Averages blocks of 2x2 luma samples, stepping by 2 in both directions. At an odd width or
  // height the last block has 2 samples or 1, so `count` holds how many were really summed.
  auto luma2x2 = [](const mjpeg_test::YuvImage& planes) {
    const int w = planes.width, h = planes.height;
    std::vector<uint8_t> means;
    for (int y = 0; y < h; y += 2) {
      for (int x = 0; x < w; x += 2) {
        int sum = 0, count = 0;
        for (int dy = 0; dy < 2 && y + dy < h; ++dy) {
          for (int dx = 0; dx < 2 && x + dx < w; ++dx, ++count) {
            sum += planes.y[size_t(y + dy) * w + x + dx];
          }
        }
        // Adding half the count rounds to nearest: samples 10, 11, 11, 11 give (43 + 2) / 4 = 11,
        // where plain division would give 10.
        means.push_back(static_cast<uint8_t>((sum + count / 2) / count));
      }
    }
    return means;
  };
  mjpeg_test::YuvImage planesA, planesB;
  mjpeg_test::RgbToYcbcr(a, &planesA);
  mjpeg_test::RgbToYcbcr(b, &planesB);
  // Luma alone goes through the averaging step here; the chroma planes from RgbToYcbcr are
  // compared as they come.
  return {mjpeg_test::Psnr(luma2x2(planesA), luma2x2(planesB)),
          mjpeg_test::Psnr(planesA.cb, planesB.cb), mjpeg_test::Psnr(planesA.cr, planesB.cr)};
}

// Every layout, odd and one-pixel sizes, each range and matrix: the demo
// pattern packed as the layout holds it, encoded by the tool and decoded by
// stb_image, is the pattern, upright and in its colours. The rows that pack
// the frames one way and tell the tool another show that the bounds catch a
// flipped picture, a washed-out or a too harsh one, and swapped chroma.
TEST(RunEncoder, EachLayoutDecodesToThePatternUprightInItsColours) {
  // For 8-bit samples 35 dB is a root mean square error of about 4.5 levels (255 / 10^(35/20)) and
  // 22 dB one of about 20. Chroma is given more room since it loses more at colour edges.
  constexpr double kLumaBound = 35, kChromaBound = 22;
  constexpr uint32_t kDefault = 0;
  // `range` and `matrix` decide how the input is packed; what the tool hears of them stands in
  // `told`. Where the two agree, the picture must come out right. In the last rows they disagree
  // on purpose, with layouts whose frames have the same number of bytes, so the run still ends
  // with status 0 and the error shows in the picture alone.
  constexpr struct {
    const char* layout;     // --format
    uint32_t width, height;
    bool bottomUp;          // how the frames are packed
    uint32_t range, matrix;
    const char* told;       // what the tool is told besides --format and --size
    bool matches;
    const char* packedAs = nullptr;  // the layout the frames are packed in, when not --format
  } kCases[] = {
      {"bgr0", 64, 48, false, kDefault, kDefault, "", true},
      {"rgb0", 64, 48, false, kDefault, kDefault, "", true},
      {"bgra", 64, 48, false, kDefault, kDefault, "", true},
      {"rgba", 64, 48, false, kDefault, kDefault, "", true},
      {"bgr24", 64, 48, false, kDefault, kDefault, "", true},
      {"rgb24", 64, 48, false, kDefault, kDefault, "", true},
      {"bgrx32", 64, 48, false, kDefault, kDefault, "", true},
      {"yuyv422", 64, 48, false, kDefault, kDefault, "", true},
      {"uyvy422", 64, 48, false, kDefault, kDefault, "", true},
      {"nv12", 64, 48, false, kDefault, kDefault, "", true},
      {"nv21", 64, 48, false, kDefault, kDefault, "", true},
      {"yuv420p", 64, 48, false, kDefault, kDefault, "", true},
      {"yvu420p", 64, 48, false, kDefault, kDefault, "", true},
      {"yuv422p", 64, 48, false, kDefault, kDefault, "", true},
      {"yuv444p", 64, 48, false, kDefault, kDefault, "", true},
      {"gray", 64, 48, false, kDefault, kDefault, "", true},
      {"yuyv", 64, 48, false, kDefault, kDefault, "", true},
      {"i420", 64, 48, false, kDefault, kDefault, "", true},
      {"yv12", 64, 48, false, kDefault, kDefault, "", true},
      {"rgb24", 33, 17, false, kDefault, kDefault, "", true},
      {"bgra", 33, 17, true, kDefault, kDefault, "--bottom-up", true},
      {"yuyv422", 33, 17, false, kDefault, kDefault, "", true},
      {"uyvy422", 33, 17, false, kDefault, kDefault, "", true},
      {"nv21", 33, 17, false, kDefault, kDefault, "", true},
      {"yuv420p", 33, 17, false, kDefault, kDefault, "", true},
      {"yuv422p", 33, 17, false, kDefault, kDefault, "", true},
      {"yuv444p", 33, 17, false, kDefault, kDefault, "", true},
      {"gray", 33, 17, false, kDefault, kDefault, "", true},
      {"bgr0", 1, 1, false, kDefault, kDefault, "", true},
      {"yuyv422", 1, 1, false, kDefault, kDefault, "", true},
      {"nv12", 1, 1, false, kDefault, kDefault, "", true},
      {"yuv420p", 1, 1, false, kDefault, kDefault, "", true},
      {"yuv420p", 64, 48, false, MJPEG_RANGE_FULL, kDefault, "--range full", true},
      {"nv12", 33, 17, false, MJPEG_RANGE_FULL, kDefault, "--range full", true},
      {"gray", 64, 48, false, MJPEG_RANGE_LIMITED, kDefault, "--range limited", true},
      {"yuv422p", 64, 48, false, kDefault, MJPEG_MATRIX_BT709, "--matrix bt709", true},
      {"yuyv422", 64, 48, false, kDefault, MJPEG_MATRIX_BT709, "--matrix bt709", true},
      {"yuv444p", 33, 17, false, MJPEG_RANGE_FULL, MJPEG_MATRIX_BT709,
       "--range full --matrix bt709", true},
      {"yuv420p", 64, 48, false, kDefault, kDefault, "--sampling 444", true},
      {"rgb24", 64, 48, false, kDefault, kDefault, "--sampling 422 --restart 1", true},
      {"nv12", 64, 48, false, kDefault, kDefault, "--optimize-huffman", true},
      {"bgr24", 64, 48, false, kDefault, kDefault, "--slices 3", true},
      {"yuyv422", 33, 40, false, kDefault, kDefault, "--slices 2 --restart 1", true},
      // Told otherwise: flipped, washed out, too harsh, chroma swapped.
      {"rgb24", 64, 48, false, kDefault, kDefault, "--bottom-up", false},
      {"yuv420p", 64, 48, false, kDefault, kDefault, "--range full", false},
      {"yuv420p", 64, 48, false, MJPEG_RANGE_FULL, kDefault, "--range limited", false},
      {"nv21", 64, 48, false, kDefault, kDefault, "", false, "nv12"},
      {"yvu420p", 64, 48, false, kDefault, kDefault, "", false, "yuv420p"},
      {"bgr24", 64, 48, false, kDefault, kDefault, "", false, "rgb24"},
  };
  for (const auto& entry : kCases) {
    const std::string size = std::to_string(entry.width) + "x" + std::to_string(entry.height);
    SCOPED_TRACE(std::string(entry.layout) + " " + size + (entry.bottomUp ? " bottom-up" : "") +
                 " range " + std::to_string(entry.range) + " matrix " +
                 std::to_string(entry.matrix) + ", told '" + entry.told + "'");
    constexpr uint64_t kFrames = 2;
    const std::string input = mjpeg_test::TempPath(".raw"), output = mjpeg_test::TempPath(".avi");
    // The bytes follow `packedAs` while the command line names `layout`, which is how the swapped
    // cases tell the tool a wrong layout.
    WriteFile(input, DemoFrames(entry.packedAs ? entry.packedAs : entry.layout, kFrames,
                                entry.width, entry.height, entry.bottomUp, entry.range,
                                entry.matrix));
    // High quality keeps the loss of compression small, so that the bounds measure orientation and
    // colour rather than quantisation.
    std::vector<std::string> arguments = {"--quiet", "--quality", "95", "--format", entry.layout,
                                          "--size", size, "--threads", "2"};
    // `told` is split at blanks into separate arguments; an empty text adds none.
    std::istringstream told(entry.told);
    for (std::string word; told >> word;) arguments.push_back(word);
    arguments.insert(arguments.end(), {input, output});
    const RunResult result = RunTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.messages;
    // A failed run may have left no file to read; its failure is recorded above, and the empty
    // list skips the picture checks.
    const std::vector<mjpeg_test::RgbImage> decoded =
        result.exitCode == 0 ? DecodedAviFrames(output, entry.width, entry.height)
                             : std::vector<mjpeg_test::RgbImage>();
    EXPECT_EQ(decoded.size(), result.exitCode == 0 ? kFrames : 0);
    // A gray picture has lost the pattern's colours, so just its luma can be compared.
    const bool grey = std::string(entry.layout) == "gray";
    for (uint64_t i = 0; i < decoded.size(); ++i) {
      mjpeg_test::RgbImage pattern;
      pattern.width = int(entry.width);
      pattern.height = int(entry.height);
      pattern.rgb = RenderDemoRgb(entry.width, entry.height, i);
      const PlanePsnr psnr = ComparePictures(decoded[i], pattern);
      // Chroma out of bounds is enough for a mismatch, which is how swapped Cb and Cr are caught
      // while luma is still right.
      const bool match = psnr.y >= kLumaBound &&
                         (grey || (psnr.cb >= kChromaBound && psnr.cr >= kChromaBound));
      // The check works both ways: a picture that should match has to, and one that was packed
      // otherwise than told must miss a bound in both of its frames.
      if (match != entry.matches) {
        ADD_FAILURE() << "frame " << i << ": PSNR y " << psnr.y << " cb " << psnr.cb << " cr "
                      << psnr.cr << " dB, bounds " << kLumaBound << "/" << kChromaBound;
      }
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
  }
}

TEST(RunEncoder, SummarySaysWhatWasWritten) {
  const std::string output = mjpeg_test::TempPath(".mjpeg");
  // No --quiet here, since the summary is what is tested. The layout bgrx32 and quality 75 in the
  // expected text are defaults, as the command line gives neither.
  const RunResult result = RunTool({"--demo", "--frames", "4", "--size", "64x48", "--fps", "12.5", output});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.messages.rfind("mjpeg-encode: wrote 4 frames (64x48 bgrx32, quality 75, 12.5 fps) to '" +
                                      output + "'\nmjpeg-encode: ", 0), 0u) << result.messages;
  // Sizes and speed vary with the encoder and the machine, so these parts are checked by their
  // wording alone, without their numbers.
  EXPECT_NE(result.messages.find(" bytes per frame on average, "), std::string::npos);
  EXPECT_NE(result.messages.find(" bits per pixel, "), std::string::npos);
  EXPECT_NE(result.messages.find(" frames per second\n"), std::string::npos);
  std::remove(output.c_str());
}

}  // namespace
}  // namespace mjpeg_encode
