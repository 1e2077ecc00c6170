// The AVI writer: header fields, frame chunks with their indexes, RIFF parts
// past the part limit (OpenDML), and a file that reads as a consistent AVI
// whenever it is cut off.
#include "avi_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "avi_reader.h"
#include "support/decoders.h"

namespace mjpeg_encode {
namespace {

using mjpeg_encode_test::AviContents;
using mjpeg_encode_test::AviState;
using mjpeg_encode_test::ReadAvi;

std::vector<uint8_t> FakeFrame(size_t size, uint8_t seed) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
  return frame;
}

std::vector<uint8_t> ReadBack(std::FILE* file) {
  std::vector<uint8_t> bytes;
  std::rewind(file);
  uint8_t block[4096];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  return bytes;
}

// Bytes of a finished one-part file with frames of these sizes: the header,
// the frame chunks, ix00 (32 bytes and 8 a frame) and idx1 (8 and 16 a frame).
uint64_t FinishedSize(const std::vector<size_t>& sizes) {
  uint64_t bytes = kAviHeaderBytes + 32 + 8;
  for (size_t size : sizes) bytes += 8 + size + (size & 1) + 8 + 16;
  return bytes;
}

TEST(AviWriter, WritesEveryFrameWithItsIndexesAndTheStreamHeader) {
  constexpr struct {
    uint32_t width, height, rateNumerator, rateDenominator;
    uint32_t microsecondsPerFrame;
  } kStreams[] = {{640, 480, 30, 1, 33333}, {320, 240, 30000, 1001, 33367}, {1, 1, 10, 1, 100000},
                  {65500, 16, 25, 2, 80000}};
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
    EXPECT_EQ(avi.rate, stream.rateNumerator);
    EXPECT_EQ(avi.scale, stream.rateDenominator);
    EXPECT_EQ(avi.length, sizes.size());
    EXPECT_EQ(avi.bitmapWidth, stream.width);
    EXPECT_EQ(avi.bitmapHeight, stream.height);
    EXPECT_EQ(avi.compression, "MJPG");
    EXPECT_TRUE(avi.hasOdml);
    EXPECT_EQ(avi.odmlTotalFrames, sizes.size());
    ASSERT_EQ(avi.superIndex.size(), 1u);
    EXPECT_EQ(avi.superIndex[0].duration, sizes.size());
    EXPECT_EQ(avi.framesPerPart, std::vector<uint32_t>{5});
  }
}

// The stream header's frame rectangle holds signed 16-bit fields: larger
// sizes are clamped there (the bitmap header gives the whole size).
TEST(AviWriter, FrameRectangleClampsSizesPastItsFields) {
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
  EXPECT_EQ(bytes.size(), FinishedSize({}));
}

TEST(AviWriter, StartsANewRiffPartBeforeAFrameThatWouldTakeItsPartPastTheLimit) {
  EXPECT_EQ(kAviPartLimit, uint64_t{1} << 30);
  EXPECT_EQ(AviWriter(nullptr, {}).PartLimit(), kAviPartLimit);
  EXPECT_EQ(AviWriter(nullptr, {}, uint64_t{1} << 40).PartLimit(), uint64_t{1} << 31);
  const std::vector<size_t> sizes = {1000, 999, 1000, 1000, 1000};
  // A later part: RIFF, AVIX and the movi list (24 bytes), its frames and ix00.
  const auto laterPart = [](size_t frames) { return 24 + frames * (8 + 1000 + 8) + 32; };
  const struct {
    const char* name;
    uint64_t limit;
    std::vector<uint32_t> framesPerPart;
  } kCases[] = {
      {"room for all", FinishedSize(sizes), {5}},
      {"one byte short of the last frame", FinishedSize(sizes) - 1, {4, 1}},
      {"exactly three frames", FinishedSize({1000, 999, 1000}), {3, 2}},
      {"the odd frame's pad byte counts", FinishedSize({1000, 999}) - 1, {1, 4}},
      {"a later part of exactly two frames", laterPart(2), {1, 2, 2}},
      {"a part holds one frame larger than the limit", 100, {1, 1, 1, 1, 1}},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    AviWriter writer(file, {64, 48, {30, 1}}, entry.limit);
    ASSERT_TRUE(writer.Begin());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t size : sizes) {
      frames.push_back(FakeFrame(size, static_cast<uint8_t>(frames.size())));
      ASSERT_EQ(writer.AddFrame(frames.back().data(), size), AviWriter::AddResult::Written);
    }
    EXPECT_EQ(writer.PartCount(), entry.framesPerPart.size());
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(writer.PartCount(), entry.framesPerPart.size());
    const std::vector<uint8_t> bytes = ReadBack(file);
    std::fclose(file);
    AviContents avi;
    std::string error;
    ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
    EXPECT_EQ(avi.frames, frames);
    EXPECT_EQ(avi.framesPerPart, entry.framesPerPart);
    EXPECT_EQ(avi.totalFrames, entry.framesPerPart[0]);
    EXPECT_EQ(avi.odmlTotalFrames, sizes.size());
    EXPECT_EQ(avi.superIndex.size(), entry.framesPerPart.size());
    for (size_t part = 0; part < avi.partBytes.size(); ++part) {
      if (avi.framesPerPart[part] > 1) {
        EXPECT_LE(avi.partBytes[part], entry.limit) << "part " << part;
      }
    }
  }
}

TEST(AviWriter, ClosesAPartAfterItsSecondsFillTheirShareOfTheSuperIndex) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  AviWriter writer(file, {16, 16, {1, 1}});  // an ix00 of a second for every frame
  ASSERT_TRUE(writer.Begin());
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < 2 * kAviPartSeconds + 88; ++i) {
    frames.push_back(FakeFrame(20 + i % 7, static_cast<uint8_t>(i)));
    ASSERT_EQ(writer.AddFrame(frames.back().data(), frames.back().size()), AviWriter::AddResult::Written);
  }
  ASSERT_TRUE(writer.Finish());
  const std::vector<uint8_t> bytes = ReadBack(file);
  std::fclose(file);
  AviContents avi;
  std::string error;
  // The reader refuses an ix00 that the super index does not list: those of
  // the seconds must have become JUNK.
  ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
  EXPECT_EQ(avi.frames, frames);
  const std::vector<uint32_t> parts = {kAviPartSeconds, kAviPartSeconds, 88};
  EXPECT_EQ(avi.framesPerPart, parts);
  EXPECT_EQ(avi.superIndex.size(), 3u);
}

TEST(AviWriter, StopsCompleteWhenTheSuperIndexIsFull) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  AviWriter writer(file, {16, 16, {30, 1}}, 1);  // a part for each frame
  ASSERT_TRUE(writer.Begin());
  const std::vector<uint8_t> frame = FakeFrame(10, 5);
  for (size_t i = 0; i < kAviMaxParts; ++i) {
    ASSERT_EQ(writer.AddFrame(frame.data(), frame.size()), AviWriter::AddResult::Written) << i;
  }
  EXPECT_EQ(writer.AddFrame(frame.data(), frame.size()), AviWriter::AddResult::IndexFull);
  EXPECT_EQ(writer.FrameCount(), kAviMaxParts);
  ASSERT_TRUE(writer.Finish());
  const std::vector<uint8_t> bytes = ReadBack(file);
  std::fclose(file);
  AviContents avi;
  std::string error;
  ASSERT_TRUE(ReadAvi(bytes, &avi, &error)) << error;
  EXPECT_EQ(avi.frames.size(), kAviMaxParts);
  EXPECT_EQ(avi.superIndex.size(), kAviMaxParts);
}

// The file as the system holds it after each frame (the writer's buffer not
// flushed: what a killed process leaves) reads as a consistent AVI of a
// prefix of the frames, short of at most a second of them.
TEST(AviWriter, AFileCutOffAfterAnyFrameKeepsAllButItsLastSecond) {
  const struct {
    const char* name;
    FrameRate rate;
    uint64_t partLimit;
    uint32_t checkpointFrames;
  } kCases[] = {
      {"30 fps in one part", {30, 1}, kAviPartLimit, 30},
      {"29.97 fps in parts of some 12 frames", {30000, 1001}, 12000, 30},
      {"10 fps in parts of a frame or two", {10, 1}, 1200, 10},
      {"a frame every 2 seconds", {1, 2}, 5000, 1},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    const std::string path = mjpeg_test::TempPath(".avi");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    AviWriter writer(file, {32, 16, entry.rate}, entry.partLimit);
    EXPECT_EQ(writer.CheckpointFrames(), entry.checkpointFrames);
    ASSERT_TRUE(writer.Begin());
    std::vector<std::vector<uint8_t>> frames;
    size_t partsSeen = 1;
    for (size_t i = 0; i < 95; ++i) {
      frames.push_back(FakeFrame(300 + i * 37 % 700, static_cast<uint8_t>(i)));
      ASSERT_EQ(writer.AddFrame(frames.back().data(), frames.back().size()),
                AviWriter::AddResult::Written);
      AviContents avi;
      std::string error;
      ASSERT_TRUE(ReadAvi(mjpeg_encode_test::ReadFileBytes(path), &avi, &error,
                          AviState::Interrupted)) << "after frame " << i << ": " << error;
      ASSERT_LE(avi.frames.size(), frames.size());
      ASSERT_GE(avi.frames.size() + entry.checkpointFrames, frames.size()) << "after frame " << i;
      ASSERT_TRUE(std::equal(avi.frames.begin(), avi.frames.end(), frames.begin()));
      partsSeen = std::max(partsSeen, avi.framesPerPart.size());
    }
    EXPECT_EQ(partsSeen, writer.PartCount());
    ASSERT_TRUE(writer.Finish());
    std::fclose(file);
    AviContents avi;
    std::string error;
    ASSERT_TRUE(ReadAvi(mjpeg_encode_test::ReadFileBytes(path), &avi, &error)) << error;
    EXPECT_EQ(avi.frames, frames);
    std::remove(path.c_str());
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
  EXPECT_FALSE(begun && added && finished);
  EXPECT_EQ(writer.Failure(), "No space left on device");
}

}  // namespace
}  // namespace mjpeg_encode
