// Raw input: whole frames, the bytes left over, and peeking at a signature.
#include "frame_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace mjpeg_encode {
namespace {

// A yuyv pixel takes 2 bytes, so a 4x2 frame is 4 * 2 * 2 = 16. The inputs lie on and beside
// multiples of that: 49 is three frames and 1 byte, 47 is two frames and 15 bytes.
TEST(RawFrameSource, DeliversWholeFramesAndReportsTrailingBytes) {
  std::string error;
  const FrameGeometry geometry = *MakeFrameGeometry(*FindRawLayout("yuyv"), 4, 2, 0, false, &error);
  ASSERT_EQ(geometry.frameBytes, 16u);
  constexpr struct {
    size_t inputBytes;
    size_t frames;
    const char* endProblem;
  } kCases[] = {
      {0, 0, ""},
      {16, 1, ""},
      {48, 3, ""},
      {49, 3, "memory ends with 1 bytes that do not make a whole frame (one yuyv 4x2 frame is 16 bytes)"},
      {47, 2, "memory ends with 15 bytes that do not make a whole frame (one yuyv 4x2 frame is 16 bytes)"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.inputBytes);
    std::vector<uint8_t> input(entry.inputBytes);
    // Each byte holds its own offset, so frame n starts with the value n * 16. The longest input
    // is 49 bytes, so the values do not wrap.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
    RawFrameSource source(InputStream::FromBytes(input), geometry);
    // The count rounds down: 47 bytes hold 2 whole frames, and the 15 left over are not counted.
    EXPECT_EQ(source.FramesLeft(), entry.inputBytes / 16);
    std::vector<uint8_t> frame;
    size_t frames = 0;
    // Next returns false both at a clean end and at a partial frame; EndProblem, asked after the
    // loop, tells the two apart.
    while (source.Next(&frame)) {
      ASSERT_EQ(frame.size(), 16u);
      EXPECT_EQ(frame[0], frames * 16);
      ++frames;
    }
    EXPECT_EQ(frames, entry.frames);
    EXPECT_EQ(source.EndProblem(), entry.endProblem);
  }
}

// Frames of a regular file read by number from several threads at once: each
// comes from its own place, counted from the start of the file even after a
// signature was peeked at, and a file cut short after it was opened ends at
// the partial frame as the copying reader reports it.
TEST(RawFrameSource, ReadsFramesOfAFileByNumberFromSeveralThreads) {
  std::string error;
  const FrameGeometry geometry = *MakeFrameGeometry(*FindRawLayout("yuyv"), 4, 2, 0, false, &error);
  constexpr uint64_t kFrames = 40;
  constexpr size_t kTrailingBytes = 5;
  // Wraps to 8 bits, but 31 is odd, so the 40 frames still start with different bytes: frame 9
  // starts with 279 - 256 = 23. A frame read from the wrong place is therefore noticed.
  auto frameByte = [](uint64_t frame, size_t at) { return static_cast<uint8_t>(frame * 31 + at); };
  std::vector<uint8_t> bytes;
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    for (size_t at = 0; at < 16; ++at) bytes.push_back(frameByte(frame, at));
  }
  bytes.insert(bytes.end(), kTrailingBytes, 0xEE);
  char path[] = "/tmp/mjpeg_encode_frames_XXXXXX";
  // mkstemp writes the real name over the X characters, so path has to be a writable array, and
  // later uses see the final name.
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(descriptor);
  auto partialProblem = [&](size_t got) {
    return "'" + std::string(path) + "' ends with " + std::to_string(got) +
           " bytes that do not make a whole frame (one yuyv 4x2 frame is 16 bytes)";
  };

  auto input = InputStream::Open(path, &error);
  ASSERT_NE(input, nullptr) << error;
  // The peek may move the position in the file, which must not shift the frames read by number
  // below.
  EXPECT_FALSE(input->StartsWith("YUV4MPEG2 "));
  // Const, so the threads can call only const methods on the source they share without a lock.
  const RawFrameSource source(std::move(input), geometry);
  ASSERT_TRUE(source.ReadsFramesByNumber());
  constexpr unsigned kThreads = 4;
  // Sized before the threads start, so each thread assigns to its own elements and the vector does
  // not grow under them.
  std::vector<std::vector<uint8_t>> read(kFrames);
  std::vector<std::thread> threads;
  for (unsigned thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop changes it; the rest can be captured
    // by reference since the threads are joined before it goes out of scope.
    threads.emplace_back([&, thread] {
      std::vector<uint8_t> frame;  // one buffer per thread, reused
      for (uint64_t step = thread; step < kFrames; step += kThreads) {
        // The threads take every fourth frame, backwards: thread 0 reads 39, 35 and so on, thread
        // 1 reads 38, 34. No frame follows the one before it in the file, so a reader that relied
        // on a shared position would fail.
        const uint64_t index = kFrames - 1 - step;  // from the last frame back
        std::string problem;
        // A failed read leaves its element empty, which the size check after the join reports with
        // the frame number.
        if (source.ReadFrameByNumber(index, &frame, &problem)) read[index] = frame;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    ASSERT_EQ(read[frame].size(), 16u);
    for (size_t at = 0; at < 16; ++at) EXPECT_EQ(read[frame][at], frameByte(frame, at));
  }

  // The order matters, since a truncation lasts for the later rows; the whole-file rows come
  // first. Frame 40 starts at byte 640 of 645 and finds 5 bytes, while frame 41 starts past the
  // end. Cut to 40 bytes, the file holds frame 1 in bytes 16 to 31, has 8 bytes for frame 2 from
  // byte 32, and none for frame 3 from byte 48.
  constexpr struct {
    uint64_t truncatedTo;  // 0: the whole file
    uint64_t frame;
    bool whole;
    size_t partialBytes;  // 0: a clean end
  } kEnds[] = {{0, kFrames, false, kTrailingBytes}, {0, kFrames + 1, false, 0},
               {40, 1, true, 0}, {40, 2, false, 8}, {40, 3, false, 0}};
  for (const auto& entry : kEnds) {
    SCOPED_TRACE("frame " + std::to_string(entry.frame) + " of a file of " +
                 std::to_string(entry.truncatedTo) + " bytes");
    if (entry.truncatedTo != 0) {
      // The file shrinks while the source has it open, so the size seen at opening cannot decide
      // whether a frame is whole.
      ASSERT_EQ(truncate(path, static_cast<off_t>(entry.truncatedTo)), 0);
    }
    std::vector<uint8_t> frame;
    std::string problem;
    EXPECT_EQ(source.ReadFrameByNumber(entry.frame, &frame, &problem), entry.whole);
    EXPECT_EQ(problem, entry.partialBytes == 0 ? "" : partialProblem(entry.partialBytes));
  }
  std::remove(path);
}

// --skip on each kind of input: bytes in memory, a regular file (sought
// over, then read in sequence, or by number from the first frame after those
// skipped) and a pipe (read over). Four frames and five bytes more.
TEST(RawFrameSource, SkipsWholeFramesOfEachKindOfInput) {
  std::string error;
  const FrameGeometry geometry = *MakeFrameGeometry(*FindRawLayout("yuyv"), 4, 2, 0, false, &error);
  std::vector<uint8_t> bytes;
  // Each frame is filled with its own number, so its content tells which one was read.
  for (uint8_t frame = 0; frame < 4; ++frame) bytes.insert(bytes.end(), 16, frame);
  bytes.insert(bytes.end(), 5, 0xEE);
  char path[] = "/tmp/mjpeg_encode_skip_XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(descriptor);

  // Skipping all 4 frames is allowed and leaves just the 5 extra bytes; skipping 5 is refused and
  // leaves no frame to read. UINT64_MAX * 16 overflows 64 bits, and has to be refused like any
  // other count past the end.
  constexpr struct {
    uint64_t skip;
    bool skipped;
    uint64_t firstFrame;  // the frame read next
  } kCases[] = {{0, true, 0}, {1, true, 1}, {3, true, 3}, {4, true, 4}, {5, false, 4},
                {UINT64_MAX, false, 4}};
  // File and FileByNumber open the same file and differ in how the frames are read after the skip.
  enum class Kind { Memory, File, FileByNumber, Pipe };
#ifdef _WIN32
  constexpr Kind kKinds[] = {Kind::Memory, Kind::File, Kind::FileByNumber};  // no /dev/fd there
#else
  constexpr Kind kKinds[] = {Kind::Memory, Kind::File, Kind::FileByNumber, Kind::Pipe};
#endif
  for (const Kind kind : kKinds) {
    for (const auto& entry : kCases) {
      SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", --skip " + std::to_string(entry.skip));
      std::unique_ptr<InputStream> input;
      int pipeEnds[2] = {-1, -1};
      if (kind == Kind::Memory) {
        input = InputStream::FromBytes(bytes);
      } else if (kind == Kind::File || kind == Kind::FileByNumber) {
        input = InputStream::Open(path, &error);
      } else {
#ifndef _WIN32
        ASSERT_EQ(pipe(pipeEnds), 0);
        // The 69 bytes fit in the pipe's buffer, so this write does not wait for a reader. The
        // write end is closed next, or the reader would wait for more instead of seeing the end.
        ASSERT_EQ(write(pipeEnds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(pipeEnds[1]);
        input = InputStream::Open("/dev/fd/" + std::to_string(pipeEnds[0]), &error);
#endif
      }
      ASSERT_NE(input, nullptr) << error;
      // Taken now because input is moved into the source below, and the expected message needs the
      // name.
      const std::string name = input->Name();
      EXPECT_FALSE(input->StartsWith("YUV4MPEG2 "));
      RawFrameSource source(std::move(input), geometry);
      std::string problem;
      EXPECT_EQ(source.Skip(entry.skip, &problem), entry.skipped);
      EXPECT_EQ(problem, entry.skipped ? ""
                                       : "--skip " + std::to_string(entry.skip) + " passes the end of " +
                                             name + ", which holds 4 whole frames");
      // A pipe's length is not known before it is read, so the count is checked for the other
      // kinds alone.
      if (kind != Kind::Pipe) {
        EXPECT_EQ(source.FramesLeft(), 4 - entry.firstFrame);
      }
      std::vector<uint8_t> frame;
      uint64_t next = entry.firstFrame;
      std::string endProblem;
      if (kind == Kind::FileByNumber) {
        // Numbers count from the first frame after those skipped: with --skip 1, number 0 gives
        // frame 1. After a refused skip firstFrame is 4, so number 0 has to find no whole frame.
        while (source.ReadFrameByNumber(next - entry.firstFrame, &frame, &endProblem)) {
          EXPECT_EQ(frame, std::vector<uint8_t>(16, static_cast<uint8_t>(next)));
          ++next;
        }
      } else {
        while (source.Next(&frame)) {
          EXPECT_EQ(frame, std::vector<uint8_t>(16, static_cast<uint8_t>(next)));
          ++next;
        }
        endProblem = source.EndProblem();
      }
      EXPECT_EQ(next, 4u);
      // The leftover bytes are checked after a successful skip; a refused one has already given
      // its own problem.
      if (entry.skipped) {
        EXPECT_NE(endProblem.find(" ends with 5 bytes that do not make a whole frame"),
                  std::string::npos) << endProblem;
      }
      // The read end stays open until here because the /dev/fd name refers to it; -1 marks the
      // kinds without a pipe.
      if (pipeEnds[0] >= 0) close(pipeEnds[0]);
    }
  }
  std::remove(path);
}

// A signature longer than the 5-byte stream simply does not match, and neither peek uses up bytes:
// all 5 still count as remaining. Asking for 8 then gives 5, and that short read at the end is not
// a failure.
TEST(InputStream, PeekedBytesAreReadAgain) {
  auto stream = InputStream::FromBytes({'Y', 'U', 'V', '4', 'x'});
  EXPECT_FALSE(stream->StartsWith("YUV4MPEG2 "));
  EXPECT_TRUE(stream->StartsWith("YUV"));
  EXPECT_EQ(stream->RemainingBytes(), 5u);
  uint8_t bytes[8] = {};
  EXPECT_EQ(stream->Read(bytes, 8), 5u);
  EXPECT_EQ(std::string(bytes, bytes + 5), "YUV4x");
  EXPECT_EQ(stream->RemainingBytes(), 0u);
  EXPECT_FALSE(stream->Failed());
}

// A file that cannot be opened gives a null stream and a message with its name and the system's
// reason. For a regular file the remaining count is known at once and falls with each read, here
// from 10 to 6.
TEST(InputStream, OpensFilesAndNamesTheOnesItCannot) {
  std::string error;
  EXPECT_EQ(InputStream::Open("/nonexistent/clip.yuv", &error), nullptr);
  EXPECT_EQ(error, "cannot read '/nonexistent/clip.yuv': No such file or directory");

  char path[] = "/tmp/mjpeg_encode_input_XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, "0123456789", 10), 10);
  close(descriptor);
  auto stream = InputStream::Open(path, &error);
  ASSERT_NE(stream, nullptr) << error;
  EXPECT_EQ(stream->RemainingBytes(), 10u);
  uint8_t bytes[4];
  EXPECT_EQ(stream->Read(bytes, 4), 4u);
  EXPECT_EQ(stream->RemainingBytes(), 6u);
  std::remove(path);
}

}  // namespace
}  // namespace mjpeg_encode
