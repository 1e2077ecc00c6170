// The AVI writer: header fields, frame chunks with their index, and the
// size limit that stops a file before it passes what classic AVI allows.
#include "avi_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "avi_reader.h"

namespace mjpeg_encode {
namespace {

using mjpeg_encode_test::AviContents;
using mjpeg_encode_test::ReadAvi;

// The content is no picture, just a byte pattern that runs through 256 values before it repeats,
// as 7 and 256 share no factor: from seed 0 it goes 0, 7, 14 and so on, and wraps past 255. A
// dropped, doubled or shifted byte therefore shows when frames are compared.
std::vector<uint8_t> FakeFrame(size_t size, uint8_t seed) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
  return frame;
}

std::vector<uint8_t> ReadBack(std::FILE* file) {
  std::vector<uint8_t> bytes;
  // The rewind also makes the switch from writing to reading, which a C stream needs between the
  // two, and sends out what is still buffered. The file stays open, so the caller closes it.
  std::rewind(file);
  uint8_t block[4096];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  return bytes;
}

// Bytes of a finished file with frames of these sizes.
uint64_t FinishedSize(const std::vector<size_t>& sizes) {
  // The 8 bytes are the header of the index chunk, which is there even when it lists nothing.
  uint64_t bytes = kAviHeaderBytes + 8;
  // A frame costs an 8-byte chunk header, its data, a pad byte if its size is odd, and a 16-byte
  // index entry. Sizes 1000 and 999 both come to 1024: 8 + 1000 + 0 + 16 and 8 + 999 + 1 + 16.
  for (size_t size : sizes) bytes += 8 + size + (size & 1) + 16;
  return bytes;
}

TEST(AviWriter, WritesEveryFrameWithItsIndexAndTheStreamHeader) {
  constexpr struct {
    uint32_t width, height, rateNumerator, rateDenominator;
    // Rounded to the nearest microsecond: 1000000 x 1001 / 30000 is 33366.67 and gives 33367,
    // while 1000000 / 30 is 33333.33 and gives 33333.
    uint32_t microsecondsPerFrame;
  } kStreams[] = {{640, 480, 30, 1, 33333}, {320, 240, 30000, 1001, 33367}, {1, 1, 10, 1, 100000},
                  {65500, 16, 25, 2, 80000}};
  // The odd sizes need a pad byte, which the chunk after them must be found behind; 4000 is the
  // largest and sets the lower bound for the suggested buffer size below.
  const std::vector<size_t> sizes = {623, 624, 1, 4000, 77};
  for (const auto& stream : kStreams) {
    SCOPED_TRACE(std::to_string(stream.width) + "x" + std::to_string(stream.height) + " at " +
                 std::to_string(stream.rateNumerator) + "/" + std::to_string(stream.rateDenominator));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    AviWriter writer(file, {stream.width, stream.height, {stream.rateNumerator, stream.rateDenominator}});
    ASSERT_TRUE(writer.Begin());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < sizes.size(); ++i) {
      frames.push_back(FakeFrame(sizes[i], static_cast<uint8_t>(i)));
      ASSERT_EQ(writer.AddFrame(frames.back().data(), frames.back().size()),
                AviWriter::AddResult::Written);
    }
    ASSERT_TRUE(writer.Finish());
    const std::vector<uint8_t> bytes = ReadBack(file);
    std::fclose(file);

    EXPECT_EQ(bytes.size(), FinishedSize(sizes));
    AviContents avi;
    std::string error;
    ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
    EXPECT_EQ(avi.frames, frames);
    EXPECT_EQ(avi.index[0].offset, 4u);  // counted from the movi list's type
    for (const auto& entry : avi.index) EXPECT_EQ(entry.flags, 0x10u);  // key frame
    EXPECT_EQ(avi.microsecondsPerFrame, stream.microsecondsPerFrame);
    EXPECT_EQ(avi.flags & 0x10u, 0x10u);  // has an index
    EXPECT_EQ(avi.totalFrames, sizes.size());
    EXPECT_EQ(avi.streams, 1u);
    EXPECT_GE(avi.suggestedBufferSize, 4000u);
    EXPECT_EQ(avi.width, stream.width);
    EXPECT_EQ(avi.height, stream.height);
    EXPECT_EQ(avi.streamType, "vids");
    EXPECT_EQ(avi.handler, "MJPG");
    // Rate over scale is the frame rate, so 30000/1001 is kept exactly here, while the
    // microseconds field is rounded.
    EXPECT_EQ(avi.rate, stream.rateNumerator);
    EXPECT_EQ(avi.scale, stream.rateDenominator);
    EXPECT_EQ(avi.length, sizes.size());
    EXPECT_EQ(avi.bitmapWidth, stream.width);
    EXPECT_EQ(avi.bitmapHeight, stream.height);
    EXPECT_EQ(avi.compression, "MJPG");
  }
}

// The stream header's frame rectangle holds signed 16-bit fields: larger
// sizes are clamped there (the bitmap header gives the whole size).
TEST(AviWriter, FrameRectangleClampsSizesPastItsFields) {
  // 32767, the largest signed 16-bit value, passes as it is; 32768 is the first size that is
  // clamped to it.
  constexpr struct {
    uint32_t width, height;
    uint32_t right, bottom;
  } kCases[] = {{1, 1, 1, 1}, {640, 480, 640, 480}, {32767, 32768, 32767, 32767},
                {65500, 40000, 32767, 32767}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::to_string(entry.width) + "x" + std::to_string(entry.height));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    AviWriter writer(file, {entry.width, entry.height, {30, 1}});
    ASSERT_TRUE(writer.Begin());
    ASSERT_TRUE(writer.Finish());
    const std::vector<uint8_t> bytes = ReadBack(file);
    std::fclose(file);
    AviContents avi;
    std::string error;
    ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
    EXPECT_EQ(avi.frameRight, entry.right);
    EXPECT_EQ(avi.frameBottom, entry.bottom);
    EXPECT_EQ(avi.bitmapWidth, entry.width);
    EXPECT_EQ(avi.bitmapHeight, entry.height);
  }
}

TEST(AviWriter, AFileWithNoFramesIsComplete) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  AviWriter writer(file, {16, 16, {30, 1}});
  ASSERT_TRUE(writer.Begin());
  ASSERT_TRUE(writer.Finish());
  const std::vector<uint8_t> bytes = ReadBack(file);
  std::fclose(file);
  AviContents avi;
  std::string error;
  ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
  EXPECT_EQ(avi.totalFrames, 0u);
  EXPECT_EQ(bytes.size(), kAviHeaderBytes + 8);
}

TEST(AviWriter, RefusesTheFrameThatWouldTakeTheFinishedFilePastTheLimit) {
  EXPECT_EQ(kClassicAviLimit, uint64_t{1} << 30);
  // A null file will do here, as the writer is just asked for its default limit and not begun.
  EXPECT_EQ(AviWriter(nullptr, {}).SizeLimit(), kClassicAviLimit);
  const std::vector<size_t> sizes = {1000, 999, 1000, 1000, 1000};
  // Each frame here takes 1024 bytes of the finished file. In the pad byte case the limit is
  // header + 8 + 2047: the second frame would fit as 1024 + 1023 if its pad byte were left out,
  // but with it the two come to 2048, so one frame is written.
  const struct {
    const char* name;
    uint64_t limit;
    size_t framesWritten;
  } kCases[] = {
      {"room for all", FinishedSize(sizes), 5},
      {"one byte short of the last frame", FinishedSize(sizes) - 1, 4},
      {"exactly three frames", FinishedSize({1000, 999, 1000}), 3},
      {"the odd frame's pad byte counts", FinishedSize({1000, 999}) - 1, 1},
      {"not even the first frame", FinishedSize({1000}) - 1, 0},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    AviWriter writer(file, {64, 48, {30, 1}}, entry.limit);
    ASSERT_TRUE(writer.Begin());
    size_t written = 0;
    for (size_t size : sizes) {
      const std::vector<uint8_t> frame = FakeFrame(size, 1);
      const AviWriter::AddResult result = writer.AddFrame(frame.data(), frame.size());
      // A refusal is no failure: the frames before it stay, and Finish must still make a complete
      // file within the limit.
      if (result == AviWriter::AddResult::WouldPassLimit) break;
      ASSERT_EQ(result, AviWriter::AddResult::Written);
      ++written;
    }
    EXPECT_EQ(written, entry.framesWritten);
    EXPECT_EQ(writer.FrameCount(), entry.framesWritten);
    ASSERT_TRUE(writer.Finish());
    const std::vector<uint8_t> bytes = ReadBack(file);
    std::fclose(file);
    EXPECT_LE(bytes.size(), entry.limit);
    AviContents avi;
    std::string error;
    ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
    EXPECT_EQ(avi.frames.size(), entry.framesWritten);
    EXPECT_EQ(avi.totalFrames, entry.framesWritten);
  }
}

TEST(AviWriter, ReportsAFullDevice) {
  std::FILE* file = std::fopen("/dev/full", "wb");
  if (file == nullptr) GTEST_SKIP() << "no /dev/full";
  AviWriter writer(file, {64, 48, {30, 1}});
  const std::vector<uint8_t> frame = FakeFrame(100000, 3);
  const bool begun = writer.Begin();
  const bool added = begun && writer.AddFrame(frame.data(), frame.size()) ==
                                  AviWriter::AddResult::Written;
  const bool finished = added && writer.Finish();
  std::fclose(file);
  // Stdio may hold data back, so the error can surface in any of the three calls; the test asks
  // that one of them reports it, and that the reason is there to be read from Failure.
  EXPECT_FALSE(begun && added && finished);
  EXPECT_EQ(writer.Failure(), "No space left on device");
}

}  // namespace
}  // namespace mjpeg_encode
