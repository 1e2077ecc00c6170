// Byte sink: the memory kind cut at its capacity, the file kind on a real
// file descriptor, failures of each, and unknown kinds.
#include "io/byte_sink.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/compressor_harness.h"
#include "support/decoders.h"

namespace {

using namespace mjpeg;

// The values run 1, 2, ... 255, 0, 1, ... because uint8_t wraps, so the pattern repeats every 256
// bytes and index 255 holds 0.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

#ifndef _WIN32
// The file kind on POSIX file descriptors; its Windows twin on real file
// handles is tested in tests/win.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  uint8_t chunk[4096];
  ssize_t n;
  // A failed open skips the loop and a read error ends it, so either yields an empty or short
  // result rather than a failure of its own; the caller's comparison with the expected bytes has
  // to catch it.
  while (fd >= 0 && (n = read(fd, chunk, sizeof(chunk))) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  if (fd >= 0) close(fd);
  return bytes;
}
#endif  // _WIN32

TEST(ByteSinkTest, MemorySinkCutsWritesAtItsCapacity) {
  struct Write {
    int32_t n;
    int32_t taken;
  };
  struct Case {
    int32_t capacity;
    Write writes[3];
  };
  // Each write takes the smaller of its size and the room left: with capacity 10, 3 bytes fit, 0
  // changes nothing, and 20 is cut to 7. A negative size takes 0 and leaves the full capacity for
  // the next write.
  constexpr Case kCases[] = {
      {5000, {{4096, 4096}, {4096, 904}, {1, 0}}},
      {8192, {{4096, 4096}, {4096, 4096}, {7, 0}}},
      {10, {{3, 3}, {0, 0}, {20, 7}}},
      {0, {{1, 0}, {4096, 0}, {0, 0}}},
      {100, {{-5, 0}, {100, 100}, {1, 0}}},
  };
  const std::vector<uint8_t> data = Counting(4096);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.capacity);
    // The 16 extra bytes lie beyond the capacity given to the sink, so a write past its end shows
    // up as a changed 0xEE.
    std::vector<uint8_t> buffer(size_t(c.capacity) + 16, 0xEE);
    ByteSink* sink = CreateMemorySink(buffer.data(), c.capacity);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->kind, SinkKindMemory);
    EXPECT_EQ(sink->target, reinterpret_cast<intptr_t>(buffer.data()));
    std::vector<uint8_t> expected;
    for (const Write& w : c.writes) {
      EXPECT_EQ(SinkWrite(sink, data.data(), w.n), w.taken);
      // Every write restarts at the beginning of data, so the expected content is a chain of
      // prefixes: for capacity 10, 1 2 3 followed by 1 to 7.
      expected.insert(expected.end(), data.begin(), data.begin() + w.taken);
      EXPECT_EQ(SinkPosition(sink), static_cast<int32_t>(expected.size()));
    }
    EXPECT_EQ(sink->written, static_cast<int32_t>(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    for (size_t i = expected.size(); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written";
    EXPECT_EQ(SinkFlush(sink), 1);
    EXPECT_EQ(CloseSink(sink), 1);
  }
}

TEST(ByteSinkTest, MemorySinkWithoutMemoryIsNull) {
  uint8_t buffer[4];
  // In force until the test ends, so it covers the creation below. The buffer itself is valid and
  // cannot be the cause of the null.
  mjpeg_test::ScopedHeapFailure refuse(1);
  EXPECT_EQ(CreateMemorySink(buffer, 4), nullptr);
}

#ifndef _WIN32
TEST(ByteSinkTest, FileSinkWritesThroughTheDescriptor) {
  const std::string path = mjpeg_test::TempPath(".bin");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ByteSink* sink = CreateFileSink(fd);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->kind, SinkKindFile);
  const std::vector<uint8_t> data = Counting(5000);
  EXPECT_EQ(SinkPosition(sink), 0);
  EXPECT_EQ(SinkWrite(sink, data.data(), 4096), 4096);
  EXPECT_EQ(SinkWrite(sink, data.data() + 4096, 904), 904);
  EXPECT_EQ(SinkPosition(sink), 5000);
  EXPECT_EQ(sink->written, 0);  // only the memory kind counts
  EXPECT_EQ(SinkFlush(sink), 1);
  EXPECT_EQ(CloseSink(sink), 1);
  EXPECT_EQ(ReadFile(path), data);
  unlink(path.c_str());
}

TEST(ByteSinkTest, FileSinkFailuresAreReported) {
  const std::string path = mjpeg_test::TempPath(".bin");
  const int created = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(created, 0);
  close(created);
  const uint8_t data[16] = {1, 2, 3};

  // Writing to a read-only descriptor fails, which the sink reports as 0 bytes taken, not as a
  // negative count. The descriptor is still valid, so closing succeeds.
  const int readOnly = open(path.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  ByteSink* sink = CreateFileSink(readOnly);
  EXPECT_EQ(SinkWrite(sink, data, 16), 0);
  EXPECT_EQ(CloseSink(sink), 1);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The read end must stay open until the write is done, since writing to a pipe without a reader
  // raises SIGPIPE.
  sink = CreateFileSink(pipeEnds[1]);
  EXPECT_EQ(SinkWrite(sink, data, 16), 16);
  EXPECT_EQ(SinkPosition(sink), -1);  // a pipe has no position
  EXPECT_EQ(CloseSink(sink), 1);
  close(pipeEnds[0]);

  sink = CreateFileSink(-1);
  EXPECT_EQ(SinkWrite(sink, data, 16), 0);
  EXPECT_EQ(SinkFlush(sink), 0);
  EXPECT_EQ(SinkPosition(sink), -1);
  EXPECT_EQ(CloseSink(sink), 0);  // the record is freed all the same
  unlink(path.c_str());
}

#endif  // _WIN32

TEST(ByteSinkTest, UnknownKindDoesNothing) {
  uint8_t buffer[8] = {};
  const uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ByteSink* sink = CreateMemorySink(buffer, 8);
  // The kind of a working memory sink is overwritten, so only the kind can make the calls fail.
  // Position gives 0 here, unlike the -1 of a failing file sink.
  for (int32_t kind : {0, 3, -1}) {
    SCOPED_TRACE(kind);
    sink->kind = kind;
    EXPECT_EQ(SinkWrite(sink, data, 8), 0);
    EXPECT_EQ(SinkFlush(sink), 0);
    EXPECT_EQ(SinkPosition(sink), 0);
    EXPECT_EQ(CloseSink(sink), 0);  // and keeps the record
  }
  EXPECT_EQ(sink->written, 0);
  EXPECT_EQ(buffer[0], 0);
  // Closing under an unknown kind keeps the record, so the real kind must be restored for this
  // last close to free it.
  sink->kind = SinkKindMemory;
  EXPECT_EQ(CloseSink(sink), 1);
}

}  // namespace
