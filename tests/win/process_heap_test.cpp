// The library's memory is the process heap: a session's blocks show up among
// its busy blocks, and every block goes back to it, after a frame, after a
// failed frame and when the session is deleted; through the DLL and through
// the static library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/platform_heap.h"
#include "support/frames.h"
#include "win/encoder_dll.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace mjpeg_test {
namespace {

// Bytes of all busy blocks of the process heap.
int64_t ProcessHeapBytesInUse() {
  const HANDLE heap = GetProcessHeap();
  int64_t bytes = 0;
  PROCESS_HEAP_ENTRY entry;
  std::memset(&entry, 0, sizeof entry);
  HeapLock(heap);
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
  }
  HeapUnlock(heap);
  return bytes;
}

TEST(ProcessHeap, BlocksAreProcessHeapBlocks) {
  constexpr size_t kSizes[] = {1, 16, 4096, 1 << 20};
  for (const size_t size : kSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    void* const block = mjpeg::HeapAllocate(size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, block));
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, block), size);
    std::memset(block, 0xA5, size);
    mjpeg::HeapRelease(block);
  }
  mjpeg::HeapRelease(nullptr);
}

// Busy bytes of the process heap, relative to the start of a format's turn.
struct HeapSteps {
  int64_t withSessions;
  int64_t afterFrame;
  int64_t afterFailedFrame;
  int64_t afterDeletion;
};

// For every format, one session of a size that encodes and one whose output
// cannot hold the header; each encodes one frame.
std::vector<HeapSteps> EncodeAndFail(const EncoderEntryPoints& entry) {
  constexpr uint32_t kFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                   FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
  std::vector<HeapSteps> steps;
  for (const uint32_t format : kFormats) {
    const int32_t stride = TightStride(format, 96);
    const GuardedBuffer frame = MakeFrame(format, 96, 64, stride, format + 5);
    const uint32_t inputLength = static_cast<uint32_t>(frame.size());
    std::vector<uint8_t> output(2 * 96 * 64);
    uint32_t outputLength = 0;
    const EncoderParams params = {96, 64, stride, 75};
    const EncoderParams tinyParams = {8, 8, TightStride(format, 8), 75};
    EncoderSession* session = nullptr;
    EncoderSession* tiny = nullptr;
    HeapSteps step{};

    const int64_t atStart = ProcessHeapBytesInUse();
    EXPECT_EQ(entry.createEncoderSession(format, &params, nullptr, &session), ResultOk);
    EXPECT_EQ(entry.createEncoderSession(format, &tinyParams, nullptr, &tiny), ResultOk);
    step.withSessions = ProcessHeapBytesInUse() - atStart;
    EXPECT_EQ(entry.encode(session, frame.data(), &inputLength, output.data(), &outputLength),
              ResultOk);
    step.afterFrame = ProcessHeapBytesInUse() - atStart;
    EXPECT_EQ(entry.encode(tiny, frame.data(), &inputLength, output.data(), &outputLength),
              ResultEncodeFailed);
    step.afterFailedFrame = ProcessHeapBytesInUse() - atStart;
    entry.deleteEncoderSession(&session);
    entry.deleteEncoderSession(&tiny);
    step.afterDeletion = ProcessHeapBytesInUse() - atStart;
    steps.push_back(step);
  }
  return steps;
}

// The first pass only warms up: on its first exceptions (a failed frame ends
// in one) the C++ runtime inside the DLL or the program keeps a few blocks of
// its own for good.
void ExpectEveryBlockReturned(const EncoderEntryPoints& entry) {
  EncodeAndFail(entry);
  const std::vector<HeapSteps> steps = EncodeAndFail(entry);
  for (size_t format = 0; format < steps.size(); ++format) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    const HeapSteps& step = steps[format];
    EXPECT_GT(step.withSessions, 0) << "the sessions live on the process heap";
    EXPECT_EQ(step.afterFrame, step.withSessions);
    EXPECT_EQ(step.afterFailedFrame, step.withSessions);
    EXPECT_EQ(step.afterDeletion, 0);
  }
}

TEST(ProcessHeap, DllGivesBackEveryBlock) {
  const EncoderDll dll;
  ASSERT_TRUE(dll.complete());
  ExpectEveryBlockReturned(dll.entryPoints());
}

TEST(ProcessHeap, StaticLibraryGivesBackEveryBlock) {
  ExpectEveryBlockReturned(StaticLibraryEntryPoints());
}

}  // namespace
}  // namespace mjpeg_test
