// Parallel encoding: input order kept, frames in flight bounded, and the run
// stopping cleanly at a failed frame or a refused delivery.
#include "ordered_encoder.h"

#include <gtest/gtest.h>

#include <mjpegx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace mjpeg_encode {
namespace {

// "Encodes" a frame into its bytes reversed, after an amount of busy work
// that varies from frame to frame so that workers finish out of order.
class ReversingEncoder : public FrameEncoder {
 public:
  // The number is compared with the index decoded from the frame's bytes. That index has 16 bits,
  // so UINT64_MAX matches no frame.
  explicit ReversingEncoder(uint64_t failingFrame) : failingFrame_(failingFrame) {}
  int32_t Encode(const std::vector<uint8_t>& frame, std::vector<uint8_t>* jpeg) override {
    // exchange sets the flag and returns its earlier value in one step. Getting true back means
    // that another thread is still inside Encode on this same object.
    EXPECT_FALSE(busy_.exchange(true)) << "one encoder used by two threads at once";
    // The low byte comes first: frame 300 arrives as 44 and 1, and 44 + 1 * 256 gives 300. The
    // frame must hold at least these two bytes.
    const uint64_t index = frame[0] | uint64_t{frame[1]} << 8;
    // Gives up the time slice 0 to 12 times, depending on the index. 7919 leaves 2 when divided by
    // 13, so frame 1 yields twice, frame 2 four times and frame 7 once.
    for (uint64_t i = 0; i < (index * 7919) % 13; ++i) std::this_thread::yield();
    jpeg->assign(frame.rbegin(), frame.rend());
    // Cleared before the result is chosen, so a failing frame does not leave the encoder marked as
    // busy.
    busy_ = false;
    return index == failingFrame_ ? MJPEG_ERROR_INTERNAL : MJPEG_OK;
  }

 private:
  uint64_t failingFrame_;
  // Atomic so that the check for simultaneous use is not itself a data race.
  std::atomic<bool> busy_{false};
};

// Also passed as the refused frame when each delivery is to be accepted, since no test frame has
// this number.
constexpr uint64_t kNoFailure = UINT64_MAX;

// What one run did, seen from the callbacks, next to what EncodeInOrder reports about itself; the
// tests compare the two.
struct RunRecord {
  OrderedRunEnd end;
  std::vector<uint64_t> delivered;  // frame numbers, in delivery order
  uint64_t framesRead = 0;
  uint64_t mostInFlight = 0;
};

// Runs EncodeInOrder over frames numbered from 0, with one encoder per thread. The number travels
// inside the frame's bytes, so the delivered order is read from the output itself and not from a
// counter.
RunRecord EncodeNumberedFrames(unsigned threads, size_t framesInFlight, uint64_t frames,
                         uint64_t failingFrame, uint64_t refusedFrame) {
  std::vector<std::unique_ptr<FrameEncoder>> encoders;
  for (unsigned i = 0; i < threads; ++i) encoders.push_back(std::make_unique<ReversingEncoder>(failingFrame));
  RunRecord run;
  // Both callbacks change run without a lock, which relies on EncodeInOrder never running them at
  // the same time. The returned end is stored after the run, when they are no longer called.
  run.end = EncodeInOrder(
      std::move(encoders), framesInFlight,
      [&](std::vector<uint8_t>* frame) {
        if (run.framesRead == frames) return false;
        // Low byte, high byte, then a marker. After the encoder's reversal the low byte is at
        // index 2 and the high byte at index 1, where the delivery callback looks for them. Two
        // bytes keep numbers up to 65535 distinct.
        frame->assign({static_cast<uint8_t>(run.framesRead), static_cast<uint8_t>(run.framesRead >> 8), 0xEE});
        ++run.framesRead;
        // Measured after the count went up, so the frame just read is included: the first frame
        // gives 1 - 0 = 1.
        run.mostInFlight = std::max(run.mostInFlight, run.framesRead - run.delivered.size());
        return true;
      },
      [&](const std::vector<uint8_t>& jpeg) {
        EXPECT_EQ(jpeg.size(), 3u);
        const uint64_t number = jpeg[2] | uint64_t{jpeg[1]} << 8;
        // The refused frame is not recorded, so the delivered list holds just the accepted ones.
        if (number == refusedFrame) return false;
        run.delivered.push_back(number);
        return true;
      });
  return run;
}

// The table includes fewer frames in flight than threads (8 and 3), an input without frames, and a
// limit of 0.
TEST(EncodeInOrder, DeliversInInputOrderWithBoundedFramesInFlight) {
  constexpr struct {
    unsigned threads;
    size_t framesInFlight;
    uint64_t frames;
  } kCases[] = {{1, 1, 20},   {1, 2, 20},  {2, 4, 300}, {4, 8, 300}, {4, 24, 300},
                {8, 16, 300}, {8, 3, 100}, {4, 8, 0},   {4, 8, 1},   {3, 0, 10}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::to_string(entry.threads) + " threads, " + std::to_string(entry.framesInFlight) +
                 " in flight, " + std::to_string(entry.frames) + " frames");
    const RunRecord run = EncodeNumberedFrames(entry.threads, entry.framesInFlight, entry.frames,
                                         kNoFailure, kNoFailure);
    std::vector<uint64_t> expected(entry.frames);
    for (uint64_t i = 0; i < entry.frames; ++i) expected[i] = i;
    EXPECT_EQ(run.delivered, expected);
    EXPECT_EQ(run.end.framesDelivered, entry.frames);
    EXPECT_FALSE(run.end.failedFrame);
    EXPECT_FALSE(run.end.stoppedByDelivery);
    // A limit of 0 works like 1, since otherwise nothing could ever be read: the row with 3
    // threads and limit 0 still delivers its 10 frames one at a time.
    EXPECT_LE(run.mostInFlight, std::max<size_t>(1, entry.framesInFlight));
  }
}

TEST(EncodeInOrder, StopsAtTheFirstFailedFrameAfterDeliveringEveryFrameBefore) {
  constexpr struct {
    unsigned threads;
    uint64_t failingFrame;
  } kCases[] = {{1, 0}, {1, 7}, {4, 0}, {4, 13}, {8, 99}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::to_string(entry.threads) + " threads, frame " + std::to_string(entry.failingFrame) + " fails");
    const RunRecord run = EncodeNumberedFrames(entry.threads, 2 * entry.threads, 100, entry.failingFrame, kNoFailure);
    // Has to stop the test on a mismatch, because the loop below indexes the list up to the
    // failing frame.
    ASSERT_EQ(run.delivered.size(), entry.failingFrame);
    for (uint64_t i = 0; i < entry.failingFrame; ++i) EXPECT_EQ(run.delivered[i], i);
    EXPECT_EQ(run.end.framesDelivered, entry.failingFrame);
    EXPECT_EQ(run.end.failedFrame, entry.failingFrame);
    EXPECT_EQ(run.end.failureCode, MJPEG_ERROR_INTERNAL);
    EXPECT_FALSE(run.end.stoppedByDelivery);
    // Reading must stop soon after the failure. With 4 threads and frame 13 failing, at most 13 +
    // 8 = 21 of the 100 frames may have been read.
    EXPECT_LE(run.framesRead, entry.failingFrame + 2 * entry.threads);
  }
}

TEST(EncodeInOrder, StopsWhenADeliveryIsRefused) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const RunRecord run = EncodeNumberedFrames(threads, 2 * threads, 50, kNoFailure, 20);
    // Frame 20 is refused, so frames 0 to 19 were accepted, which makes 20. A refusal is reported
    // separately from an encoding failure.
    EXPECT_EQ(run.delivered.size(), 20u);
    EXPECT_EQ(run.end.framesDelivered, 20u);
    EXPECT_TRUE(run.end.stoppedByDelivery);
    EXPECT_FALSE(run.end.failedFrame);
  }
}

// Workers that read their frames themselves, by number: each frame is read
// once and encoded from its own bytes, frames come out in input order, and
// the run ends at the first frame in input order that is not whole, with that
// frame's reason, even when the reads of later frames fail sooner.
TEST(EncodeInOrder, WorkersReadingTheirFramesEndAtTheFirstFrameThatIsNotWhole) {
  constexpr struct {
    unsigned threads;
    size_t framesInFlight;
    uint64_t wholeFrames;    // the frames the input holds whole
    uint64_t frameLimit;     // the frames `next` lets through
    const char* endProblem;  // why the input ends after its whole frames
  } kCases[] = {{4, 8, 50, 1000, "a partial frame"},
                {4, 8, 50, 1000, ""},
                {1, 2, 10, 1000, "a partial frame"},
                {8, 16, 0, 1000, "a partial frame"},
                {8, 3, 30, 1000, ""},
                {4, 8, 50, 20, ""},
                {4, 24, 50, 1000, "a partial frame"}};
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::to_string(entry.threads) + " threads, " + std::to_string(entry.framesInFlight) +
                 " in flight, " + std::to_string(entry.wholeFrames) + " whole frames, at most " +
                 std::to_string(entry.frameLimit) + ", end '" + entry.endProblem + "'");
    std::vector<std::unique_ptr<FrameEncoder>> encoders;
    for (unsigned i = 0; i < entry.threads; ++i) encoders.push_back(std::make_unique<ReversingEncoder>(kNoFailure));
    // One counter per frame, with room for reads past the end: 50 whole frames and 8 in flight
    // give 67. The size is fixed here because atomics cannot be moved, and at() below throws if an
    // index goes beyond it.
    std::vector<std::atomic<int>> timesRead(entry.wholeFrames + 2 * entry.framesInFlight + 1);
    uint64_t claimed = 0;
    std::vector<uint64_t> delivered;
    const OrderedRunEnd end = EncodeInOrder(
        std::move(encoders), entry.framesInFlight,
        [&](std::vector<uint8_t>* frame) {
          // When workers read for themselves, this callback just grants one more frame and gets an
          // empty buffer; the bytes come from the third callback.
          EXPECT_TRUE(frame->empty());
          if (claimed == entry.frameLimit) return false;
          ++claimed;
          return true;
        },
        [&](const std::vector<uint8_t>& jpeg) {
          EXPECT_EQ(jpeg.size(), 3u);
          delivered.push_back(jpeg[2] | uint64_t{jpeg[1]} << 8);
          return true;
        },
        [&](uint64_t index, std::vector<uint8_t>* frame, std::string* endProblem) {
          // Runs on the worker threads, several at a time, which is why the counters are atomic
          // and the frame is chosen by index instead of by a shared position.
          ++timesRead.at(index);
          if (index == entry.wholeFrames) {
            // The first frame that is not whole is read last.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            *endProblem = entry.endProblem;
            return false;
          }
          // These reads fail sooner and with another reason, which must not replace the reason of
          // the first frame that is not whole.
          if (index > entry.wholeFrames) {
            *endProblem = "a frame after the end";
            return false;
          }
          frame->assign({static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 0xEE});
          return true;
        });
    const uint64_t expectedFrames = std::min(entry.wholeFrames, entry.frameLimit);
    std::vector<uint64_t> expected(expectedFrames);
    for (uint64_t i = 0; i < expectedFrames; ++i) expected[i] = i;
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(end.framesDelivered, expectedFrames);
    // The input counts as ended when a read ran into its end. With a limit of 20 and 50 whole
    // frames, the limit stops the run first and this stays false.
    EXPECT_EQ(end.inputEnded, entry.frameLimit > entry.wholeFrames);
    EXPECT_EQ(end.endProblem, end.inputEnded ? entry.endProblem : "");
    EXPECT_FALSE(end.failedFrame);
    EXPECT_FALSE(end.stoppedByDelivery);
    // Frames past the expected ones may have been attempted, so their counters are left unchecked.
    for (uint64_t i = 0; i < expectedFrames; ++i) EXPECT_EQ(timesRead[i], 1) << "frame " << i;
  }
}

// With no worker to encode them, frames must not be taken from the input, so the first callback is
// never called.
TEST(EncodeInOrder, ReadsNothingWithoutEncoders) {
  const RunRecord run = EncodeNumberedFrames(0, 4, 10, kNoFailure, kNoFailure);
  EXPECT_EQ(run.framesRead, 0u);
  EXPECT_EQ(run.end.framesDelivered, 0u);
}

}  // namespace
}  // namespace mjpeg_encode
