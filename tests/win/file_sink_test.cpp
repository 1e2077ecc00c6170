// The file kind of the byte sink on real Windows handles: the bytes reach the
// file in order and the position follows them; a write that fails comes back
// short, and a handle without a position reports -1.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_sink.h"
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

TEST(FileSink, ClosedHandleFailsEveryOperation) {
  ScratchFile file;
  const intptr_t handle = OpenFileHandle(file.path(), FileAccess::WriteNew);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(CloseFileHandle(handle));
  ByteSink* const sink = mjpeg::CreateFileSink(handle);
  ASSERT_NE(sink, nullptr);
  const std::vector<uint8_t> block = Pattern(16, 3);
  EXPECT_EQ(mjpeg::SinkWrite(sink, block.data(), 16), 0);
  EXPECT_EQ(mjpeg::SinkFlush(sink), 0);
  EXPECT_EQ(mjpeg::SinkPosition(sink), -1);
  EXPECT_EQ(mjpeg::CloseSink(sink), 0) << "the handle was not closed; the record is freed";
}

}  // namespace
}  // namespace mjpeg_test
