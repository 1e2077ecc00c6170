// Destination: staging in 4096-byte pieces, the final partial piece, and the
// output error for a sink that takes less or cannot tell its position.
#include "codec/destination.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <vector>

#include <gtest/gtest.h>

#include "codec/compress_context.h"
#include "io/byte_sink.h"
#include "support/compressor_harness.h"

namespace {

using namespace mjpeg;
using mjpeg_test::CatchRaised;
using mjpeg_test::TestCompressor;

// The i / 251 term breaks the 256-byte period of i * 7. Without it all 4096-byte pieces would hold
// equal bytes, and a piece lost or sent twice would go unseen. With it byte 0 is 0 and byte 4096
// is 16.
uint8_t StreamByte(size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

// Stores bytes the way the compressor's writers do: the byte that fills the
// staging buffer hands it on at once.
void PutBytes(CompressContext* context, size_t first, size_t count,
              int* bufferFullCalls) {
  Destination* destination = context->destination;
  for (size_t i = first; i < first + count; ++i) {
    *destination->nextByte++ = StreamByte(i);
    // The buffer goes out on the byte that fills it, not on the one after, so exactly 4096 bytes
    // cost one call and leave nothing staged for onFinish. The loop relies on onBufferFull to
    // reset nextByte and bytesFree before the next byte is stored.
    if (--destination->bytesFree == 0) {
      ++*bufferFullCalls;
      EXPECT_TRUE(destination->onBufferFull(context));
    }
  }
}

// A compressor whose sink destination is started over a memory sink of
// `capacity` bytes; the buffer has 8 more bytes of 0xEE after the capacity.
struct StartedMemoryDestination {
  explicit StartedMemoryDestination(int32_t capacity)
      : buffer(size_t(capacity) + 8, 0xEE), sink(CreateMemorySink(buffer.data(), capacity)) {
    // Attaching comes first because it sets context->destination, which the next line reads.
    AttachSinkDestination(context, sink);
    context->destination->onStart(context);
  }
  ~StartedMemoryDestination() { CloseSink(sink); }
  // A copy would close the same sink a second time, and its context would still point into the
  // other object's compressor.
  StartedMemoryDestination(const StartedMemoryDestination&) = delete;
  StartedMemoryDestination& operator=(const StartedMemoryDestination&) = delete;

  // Declaration order matters here: the sink is created over buffer.data(), and context is taken
  // from compressor, so buffer and compressor must each be initialized before the member that uses
  // them.
  std::vector<uint8_t> buffer;
  ByteSink* sink;
  TestCompressor compressor;
  CompressContext* context = compressor.get();
};

TEST(DestinationTest, AttachingTakesOnePermanentRecord) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  uint8_t buffer[16];
  ByteSink* sink = CreateMemorySink(buffer, 16);
  AttachSinkDestination(context, sink);
  Destination* destination = context->destination;
  ASSERT_NE(destination, nullptr);
  EXPECT_NE(context->memory->smallPools[PermanentPool], nullptr);
  // Attaching takes nothing from the image pool; the staging buffer comes from there at onStart.
  EXPECT_EQ(context->memory->smallPools[ImagePool], nullptr);
  EXPECT_EQ(destination->onStart, SinkDestinationStart);
  EXPECT_EQ(destination->onBufferFull, SinkDestinationBufferFull);
  EXPECT_EQ(destination->onFinish, SinkDestinationFinish);
  EXPECT_EQ(destination->sink, sink);

  // Attaching again must reuse the record and replace just its sink, so the total stays the same.
  const int32_t total = context->memory->totalAllocated;
  AttachSinkDestination(context, nullptr);
  EXPECT_EQ(context->destination, destination);
  EXPECT_EQ(destination->sink, nullptr);
  EXPECT_EQ(context->memory->totalAllocated, total);

  destination->onStart(context);
  EXPECT_EQ(destination->bytesFree, 4096u);
  EXPECT_EQ(destination->nextByte, destination->stagingBuffer);
  EXPECT_EQ(context->memory->smallPools[ImagePool]->used, 4096u);
  // The destination's sink is null by now, so the sink is closed through the local pointer.
  CloseSink(sink);
}

TEST(DestinationTest, StreamsReachTheSinkWholeAndInOrder) {
  struct Case {
    size_t streamBytes;
    int32_t capacity;
    int expectedBufferFullCalls;
  };
  // The counts are whole 4096-byte pieces: 4095 bytes wait for onFinish, 4096 leave nothing for
  // it, and 3 * 4096 + 17 make three calls with 17 bytes left over.
  constexpr Case kCases[] = {
      {0, 100, 0},          {1, 100, 0},          {4095, 5000, 0},
      {4096, 4096, 1},      {4097, 5000, 1},      {3 * 4096, 3 * 4096, 3},
      {3 * 4096 + 17, 20000, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.streamBytes);
    StartedMemoryDestination rig(c.capacity);
    CompressContext* context = rig.context;
    int bufferFullCalls = 0;
    PutBytes(context, 0, c.streamBytes, &bufferFullCalls);
    EXPECT_EQ(bufferFullCalls, c.expectedBufferFullCalls);
    context->destination->onFinish(context);
    EXPECT_EQ(SinkPosition(rig.sink), static_cast<int32_t>(c.streamBytes));
    for (size_t i = 0; i < c.streamBytes; ++i)
      ASSERT_EQ(rig.buffer[i], StreamByte(i)) << "byte " << i;
    // Nothing may be written after the stream. The index is valid even when the stream fills the
    // capacity, thanks to the 8 spare bytes.
    EXPECT_EQ(rig.buffer[c.streamBytes], 0xEE);
  }
}

TEST(DestinationTest, ShortWritesRaiseTheOutputError) {
  struct Case {
    const char* name;
    size_t streamBytes;
    int32_t capacity;
    bool raisedByBufferFull;
  };
  // With 5000 bytes of room the first buffer fits and the second finds 904 bytes left. In the
  // third case onFinish has 100 bytes for 99 places.
  constexpr Case kCases[] = {
      {"second full buffer", 2 * 4096, 5000, true},
      {"first full buffer", 4096, 4095, true},
      {"final partial buffer", 4096 + 100, 4096 + 99, false},
      {"no room at all", 10, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StartedMemoryDestination rig(c.capacity);
    CompressContext* context = rig.context;
    int bufferFullCalls = 0;
    const int32_t code = CatchRaised([&] {
                           PutBytes(context, 0, c.streamBytes, &bufferFullCalls);
                           // Reached when PutBytes returned without raising, so it fails a case
                           // whose error was due at a full buffer.
                           EXPECT_FALSE(c.raisedByBufferFull);
                           context->destination->onFinish(context);
                         }).code;
    EXPECT_EQ(code, ErrOutputWrite);
    // A short write still stores what fits, so the sink ends exactly at its capacity.
    EXPECT_EQ(SinkPosition(rig.sink), c.capacity);
    for (int32_t i = 0; i < c.capacity; ++i)
      ASSERT_EQ(rig.buffer[size_t(i)], StreamByte(size_t(i))) << "byte " << i;
    for (size_t i = size_t(c.capacity); i < rig.buffer.size(); ++i)
      ASSERT_EQ(rig.buffer[i], 0xEE) << "byte " << i << " past the capacity";
  }
}

#ifndef _WIN32
// The file kind on POSIX file descriptors; its Windows twin on real file
// handles is tested in tests/win.
TEST(DestinationTest, FileSinkFailuresRaiseTheOutputError) {
  struct Case {
    const char* name;
    size_t streamBytes;
    bool pipeInsteadOfReadOnlyFile;
  };
  // 4096 bytes are written inside PutBytes, while 10 stay staged until onFinish. The pipe accepts
  // its 10 bytes but has no file position to report.
  constexpr Case kCases[] = {
      {"write refused at a full buffer", 4096, false},
      {"write refused at the finish", 10, false},
      {"no position at the finish", 10, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    int readEnd = -1;
    const std::string path = mjpeg_test::TempPath(".bin");
    if (c.pipeInsteadOfReadOnlyFile) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      readEnd = ends[0];
      fd = ends[1];
    } else {
      // The file is created first, then reopened read-only: opening succeeds, and writing fails
      // whatever the user's permissions.
      close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      fd = open(path.c_str(), O_RDONLY);
    }
    ASSERT_GE(fd, 0);
    ByteSink* sink = CreateFileSink(fd);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    AttachSinkDestination(context, sink);
    context->destination->onStart(context);
    int bufferFullCalls = 0;
    EXPECT_EQ(CatchRaised([&] {
                PutBytes(context, 0, c.streamBytes, &bufferFullCalls);
                context->destination->onFinish(context);
              }).code,
              ErrOutputWrite);
    CloseSink(sink);
    // The read end stays open until the finish is over; closed earlier, it would make the write
    // itself fail instead of the position query.
    if (readEnd >= 0) close(readEnd);
    unlink(path.c_str());
  }
}

#endif  // _WIN32

}  // namespace
