// The file kind of the byte sink on real Windows handles: the bytes reach the
// file in order and the position follows them; a write that fails comes back
// short, and a handle without a position reports -1. Through the destination,
// a whole frame lands in the file, and either failure is the output error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "io/byte_sink.h"
#include "codec/destination.h"
#include "support/compressor_harness.h"
#include "support/decoders.h"
#include "win/file_handles.h"

namespace mjpeg_test {
namespace {

using mjpeg::ByteSink;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
  return bytes;
}

// A scratch file, removed at the end of the test.
class ScratchFile {
 public:
  ScratchFile() : path_(TempPath(".jpg")) {}
  ~ScratchFile() { RemoveFile(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FileSink, WritesInOrderAndTracksThePosition) {
  // Writes as the destination makes them: whole staging buffers and a rest.
  constexpr int32_t kWrites[] = {4096, 4096, 1, 0, 1000, 4096};
  ScratchFile file;
  const intptr_t handle = OpenFileHandle(file.path(), FileAccess::WriteNew);
  ASSERT_NE(handle, 0);
  ByteSink* const sink = mjpeg::CreateFileSink(handle);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->kind, mjpeg::SinkKindFile);
  EXPECT_EQ(sink->target, handle);

  std::vector<uint8_t> expected;
  uint32_t seed = 0;
  for (const int32_t size : kWrites) {
    SCOPED_TRACE(testing::Message() << "write of " << size << " after " << expected.size());
    const std::vector<uint8_t> block = Pattern(static_cast<size_t>(size), seed++);
    EXPECT_EQ(mjpeg::SinkWrite(sink, block.data(), size), size);
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(mjpeg::SinkPosition(sink), static_cast<int32_t>(expected.size()));
  }
  EXPECT_EQ(mjpeg::SinkFlush(sink), 1);
  EXPECT_EQ(mjpeg::CloseSink(sink), 1);
  EXPECT_FALSE(IsOpenHandle(handle)) << "closing the sink closes its handle";
  EXPECT_TRUE(ReadFileBytes(file.path()) == expected);
}

TEST(FileSink, ReadOnlyHandleTakesNothing) {
  ScratchFile file;
  ASSERT_TRUE(CloseFileHandle(OpenFileHandle(file.path(), FileAccess::WriteNew)));
  const intptr_t handle = OpenFileHandle(file.path(), FileAccess::ReadOnly);
  ASSERT_NE(handle, 0);
  ByteSink* const sink = mjpeg::CreateFileSink(handle);
  ASSERT_NE(sink, nullptr);
  const std::vector<uint8_t> block = Pattern(4096, 1);
  EXPECT_EQ(mjpeg::SinkWrite(sink, block.data(), 4096), 0);
  EXPECT_EQ(mjpeg::SinkPosition(sink), 0);
  EXPECT_EQ(mjpeg::CloseSink(sink), 1);
  EXPECT_TRUE(ReadFileBytes(file.path()).empty());
}

TEST(FileSink, PipeHasNoPosition) {
  Pipe pipe;
  ASSERT_TRUE(OpenPipe(&pipe));
  ByteSink* const sink = mjpeg::CreateFileSink(pipe.writeEnd);
  ASSERT_NE(sink, nullptr);
  const std::vector<uint8_t> block = Pattern(100, 2);
  EXPECT_EQ(mjpeg::SinkWrite(sink, block.data(), 100), 100);
  EXPECT_EQ(mjpeg::SinkPosition(sink), -1);
  EXPECT_EQ(mjpeg::CloseSink(sink), 1);
  EXPECT_TRUE(ReadUntilClosed(pipe.readEnd) == block);
  EXPECT_TRUE(CloseFileHandle(pipe.readEnd));
}

// The null handle is never open (a closed handle's value could be reused by
// the time the sink closes it).
TEST(FileSink, HandleThatIsNotOpenFailsEveryOperation) {
  ByteSink* const sink = mjpeg::CreateFileSink(0);
  ASSERT_NE(sink, nullptr);
  const std::vector<uint8_t> block = Pattern(16, 3);
  EXPECT_EQ(mjpeg::SinkWrite(sink, block.data(), 16), 0);
  EXPECT_EQ(mjpeg::SinkFlush(sink), 0);
  EXPECT_EQ(mjpeg::SinkPosition(sink), -1);
  EXPECT_EQ(mjpeg::CloseSink(sink), 0) << "nothing to close; the record is freed all the same";
}

//----------------------------------------------------------------------------
// Frames through the destination

struct FrameCase {
  const char* name;
  int width;
  int height;
  bool noisy;  // grain that makes the stream span many staging buffers
  int32_t quality;
  size_t minLength;  // the stream is at least this long
  size_t maxLength;  // and at most this long
};

constexpr FrameCase kFrameCases[] = {
    // Shorter than one staging buffer: written only when the frame finishes.
    {"one partial buffer", 48, 32, false, 75, 623, mjpeg::StagingBufferSize - 1},
    // Several full buffers and a rest.
    {"several buffers", 256, 128, true, 90, 3 * mjpeg::StagingBufferSize, 1 << 20},
};

YuvImage TestPlanes(const FrameCase& c) {
  YuvImage planes;
  planes.width = c.width;
  planes.height = c.height;
  const int chromaWidth = (c.width + 1) / 2, chromaHeight = (c.height + 1) / 2;
  uint32_t state = 12345;
  auto sample = [&](int x, int y, int slope) {
    state = state * 1103515245u + 12345u;
    const int grain = c.noisy ? static_cast<int>(state >> 24) : 0;
    return static_cast<uint8_t>(x * slope + y * 2 + grain);
  };
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) planes.y.push_back(sample(x, y, 3));
  for (int y = 0; y < chromaHeight; ++y)
    for (int x = 0; x < chromaWidth; ++x) {
      planes.cb.push_back(sample(x, y, 1));
      planes.cr.push_back(sample(y, x, 1));
    }
  return planes;
}

// Compresses the planes into `sink` on a fresh compressor with the front
// end's parameters; returns 0, or the code of the error that ended the frame.
int32_t CompressInto(ByteSink* sink, const YuvImage& planes, int32_t quality) {
  TestCompressor compressor;
  try {
    mjpeg::AttachSinkDestination(compressor.get(), sink);
    SetFrontEndParameters(compressor.get(), static_cast<uint32_t>(planes.width),
                          static_cast<uint32_t>(planes.height), quality);
    WriteImage(compressor.get(), planes);
    return 0;
  } catch (const RaisedError& error) {
    return error.code;
  }
}

TEST(FileSinkFrame, FileHoldsTheSameStreamAsMemory) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    const YuvImage planes = TestPlanes(c);
    const std::vector<uint8_t> inMemory = CompressPlanes(planes, c.quality);
    ASSERT_GE(inMemory.size(), c.minLength);
    ASSERT_LE(inMemory.size(), c.maxLength);

    ScratchFile file;
    const intptr_t handle = OpenFileHandle(file.path(), FileAccess::WriteNew);
    ASSERT_NE(handle, 0);
    ByteSink* const sink = mjpeg::CreateFileSink(handle);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(CompressInto(sink, planes, c.quality), 0);
    EXPECT_EQ(mjpeg::SinkPosition(sink), static_cast<int32_t>(inMemory.size()));
    EXPECT_EQ(mjpeg::CloseSink(sink), 1);

    const std::vector<uint8_t> inFile = ReadFileBytes(file.path());
    EXPECT_TRUE(inFile == inMemory) << "file of " << inFile.size() << " bytes, memory of "
                                    << inMemory.size();
    RgbImage decoded;
    ASSERT_TRUE(DecodeWithStb(inFile.data(), inFile.size(), &decoded));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
  }
}

// A handle opened for reading only: WriteFile fails, the count comes back
// short, and the frame ends with the output error, at the first full buffer
// or when the frame finishes.
TEST(FileSinkFrame, FailedWriteIsTheOutputError) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    ScratchFile file;
    ASSERT_TRUE(CloseFileHandle(OpenFileHandle(file.path(), FileAccess::WriteNew)));
    const intptr_t handle = OpenFileHandle(file.path(), FileAccess::ReadOnly);
    ASSERT_NE(handle, 0);
    ByteSink* const sink = mjpeg::CreateFileSink(handle);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(CompressInto(sink, TestPlanes(c), c.quality), mjpeg::ErrOutputWrite);
    EXPECT_EQ(mjpeg::CloseSink(sink), 1);
    EXPECT_TRUE(ReadFileBytes(file.path()).empty());
  }
}

// A pipe takes every byte but has no position: the whole stream goes
// through, and the finish reports the output error.
TEST(FileSinkFrame, HandleWithoutPositionIsTheOutputError) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    const YuvImage planes = TestPlanes(c);
    Pipe pipe;
    ASSERT_TRUE(OpenPipe(&pipe));
    ByteSink* const sink = mjpeg::CreateFileSink(pipe.writeEnd);
    ASSERT_NE(sink, nullptr);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = ReadUntilClosed(pipe.readEnd); });
    EXPECT_EQ(CompressInto(sink, planes, c.quality), mjpeg::ErrOutputWrite);
    EXPECT_EQ(mjpeg::CloseSink(sink), 1);
    reader.join();
    EXPECT_TRUE(CloseFileHandle(pipe.readEnd));
    EXPECT_TRUE(received == CompressPlanes(planes, c.quality));
  }
}

}  // namespace
}  // namespace mjpeg_test
