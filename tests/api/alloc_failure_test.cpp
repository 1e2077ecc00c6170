// Heap failure injection: every heap request that session creation or a frame
// makes is refused in turn, alone or with every later one. Each run must give
// the defined result, give back all memory it took, and leave the session
// able to encode the next frame exactly as a clean session does.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "io/platform_heap.h"
#include "mjpeg.h"
#include "support/frames.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MJPEG_TEST_HEAP_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MJPEG_TEST_HEAP_COUNT 1
#endif
#endif
#ifdef MJPEG_TEST_HEAP_COUNT
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using mjpeg::ArmHeapFailure;
using mjpeg::DisarmHeapFailure;
using mjpeg::HeapFailurePlan;
using mjpeg::HeapRequestCount;
using mjpeg_test::GuardedBuffer;

struct FrameCase {
  const char* name;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  int32_t quality;
};

// Short last stripes, odd sizes and one frame at the width limit.
constexpr FrameCase kFrames[] = {
    {"Bgrx32", FormatBgrx32, 40, 24, 75},
    {"Bgr24", FormatBgr24, 33, 18, 50},
    {"Yuyv", FormatYuyv, 48, 17, 90},
    {"Uyvy", FormatUyvy, 30, 40, 20},
    {"YvuPlanar", FormatYvuPlanar, 40, 34, 75},
    {"YuvPlanar", FormatYuvPlanar, 64, 16, 100},
    {"Bgr24AtWidthLimit", FormatBgr24, 65500, 2, 75},
    {"YuvPlanarAtWidthLimit", FormatYuvPlanar, 65500, 2, 75},
};

// Bytes the process has taken from the heap and not given back. Exact under
// the sanitizers, which replace malloc; the plain build's allocator keeps
// freed blocks in caches that count as in use, so there it reports 0 and the
// sanitizer build carries the check.
size_t HeapBytesInUse() {
#ifdef MJPEG_TEST_HEAP_COUNT
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// Disarms the heap seam however the test ends.
struct ArmedHeap {
  explicit ArmedHeap(const HeapFailurePlan& plan) { ArmHeapFailure(plan); }
  ~ArmedHeap() { DisarmHeapFailure(); }
};

struct Encoded {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
  int64_t keptBytes = 0;  // heap bytes the call took and did not give back
};

// The output buffer holds exactly what the frame may use; outputLength keeps
// a marker unless the call succeeds.
constexpr uint32_t kUntouchedLength = 0xDEADBEEF;

Encoded EncodeInto(EncoderSession* session, const FrameCase& frame,
                   const GuardedBuffer& input, uint32_t* outputLength) {
  Encoded encoded;
  GuardedBuffer output(2 * size_t{frame.width} * frame.height);
  const uint32_t inputLength = static_cast<uint32_t>(input.size());
  *outputLength = kUntouchedLength;
  const size_t before = HeapBytesInUse();
  encoded.result = MJPEG_Encode(session, input.data(), &inputLength, output.data(), outputLength);
  encoded.keptBytes = static_cast<int64_t>(HeapBytesInUse()) - static_cast<int64_t>(before);
  if (encoded.result == ResultOk) encoded.bytes.assign(output.data(), output.data() + *outputLength);
  return encoded;
}

Encoded Encode(EncoderSession* session, const FrameCase& frame, const GuardedBuffer& input) {
  uint32_t outputLength = 0;
  return EncodeInto(session, frame, input, &outputLength);
}

EncoderSession* CreateSession(const FrameCase& frame) {
  const EncoderParams params{frame.width, frame.height,
                             mjpeg_test::TightStride(frame.format, frame.width), frame.quality};
  EncoderSession* session = nullptr;
  EXPECT_EQ(MJPEG_CreateEncoderSession(frame.format, &params, nullptr, &session), ResultOk);
  return session;
}

constexpr bool kFailAfterModes[] = {false, true};

TEST(HeapFailure, SessionCreationReportsOutOfMemoryAndReleasesEverything) {
  // Allocation precedes the format check, so an unknown format fails the same way.
  constexpr uint32_t kFormats[] = {FormatBgrx32, FormatYuvPlanar, 6};
  const EncoderParams params{64, 48, 256, 75};
  int injected = 0;
  for (const uint32_t format : kFormats) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    EncoderSession* session = nullptr;
    uint64_t requests = 0;
    {
      ArmedHeap counting({});
      const int32_t expected = format <= FormatYuvPlanar ? ResultOk : ResultInvalidArgument;
      const size_t before = HeapBytesInUse();
      EXPECT_EQ(MJPEG_CreateEncoderSession(format, &params, nullptr, &session), expected);
      requests = HeapRequestCount();
      MJPEG_DeleteEncoderSession(&session);
      EXPECT_EQ(HeapBytesInUse(), before);
    }
    EXPECT_EQ(requests, 3u) << "a session is three heap blocks";
    for (uint64_t k = 1; k <= requests; ++k) {
      for (const bool failAfter : kFailAfterModes) {
        SCOPED_TRACE(testing::Message() << "refusing request " << k << (failAfter ? " and later" : ""));
        EncoderSession* const untouched = reinterpret_cast<EncoderSession*>(uintptr_t{0x5E55});
        session = untouched;
        const size_t before = HeapBytesInUse();
        int32_t result = 0;
        {
          ArmedHeap failing({k, failAfter});
          result = MJPEG_CreateEncoderSession(format, &params, nullptr, &session);
        }
        EXPECT_EQ(HeapBytesInUse(), before);
        EXPECT_EQ(result, ResultOutOfMemory);
        EXPECT_EQ(session, untouched);
        ++injected;
      }
    }
  }
  std::printf("[ injected ] %d refused heap requests during session creation\n", injected);
}

TEST(HeapFailure, RefusedFramesMakeNoHeapRequest) {
  const FrameCase& frame = kFrames[0];
  EncoderSession* session = CreateSession(frame);
  ASSERT_NE(session, nullptr);
  const GuardedBuffer input =
      mjpeg_test::MakeFrame(frame.format, frame.width, frame.height,
                            mjpeg_test::TightStride(frame.format, frame.width), 1);
  const GuardedBuffer tooShort(input.data(), input.size() - 1);
  uint32_t outputLength = 0;
  ArmedHeap failing({1, true});
  EXPECT_EQ(EncodeInto(session, frame, tooShort, &outputLength).result, ResultInvalidArgument);
  EXPECT_EQ(outputLength, kUntouchedLength);
  EXPECT_EQ(HeapRequestCount(), 0u);
  DisarmHeapFailure();
  MJPEG_DeleteEncoderSession(&session);
}

void PrintTo(const FrameCase& frame, std::ostream* out) {
  *out << frame.name << " " << frame.width << "x" << frame.height;
}

class FrameHeapFailure : public testing::TestWithParam<FrameCase> {};

// The first request of a frame is its byte sink (ResultInvalidArgument when
// refused); all later ones belong to the compressor (ResultEncodeFailed). A
// refused request for a small pool piece may be retried with less spare room,
// and then the frame succeeds with more requests and the same bytes.
TEST_P(FrameHeapFailure, EveryRequestOfAFrame) {
  const FrameCase& frame = GetParam();
  const GuardedBuffer input =
      mjpeg_test::MakeFrame(frame.format, frame.width, frame.height,
                            mjpeg_test::TightStride(frame.format, frame.width), 7);

  EncoderSession* clean = CreateSession(frame);
  ASSERT_NE(clean, nullptr);
  const Encoded reference = Encode(clean, frame, input);
  MJPEG_DeleteEncoderSession(&clean);
  ASSERT_EQ(reference.result, ResultOk);

  EncoderSession* session = CreateSession(frame);
  ASSERT_NE(session, nullptr);
  uint64_t requests = 0;
  {
    ArmedHeap counting({});
    const Encoded counted = Encode(session, frame, input);
    requests = HeapRequestCount();
    EXPECT_EQ(counted.bytes, reference.bytes);
    EXPECT_EQ(counted.keptBytes, 0);
  }
  ASSERT_GE(requests, 2u);

  int recovered = 0;
  for (uint64_t k = 1; k <= requests + 1; ++k) {
    for (const bool failAfter : kFailAfterModes) {
      SCOPED_TRACE(testing::Message() << "refusing request " << k << " of " << requests
                                      << (failAfter ? " and every later one" : ""));
      uint32_t outputLength = 0;
      Encoded encoded;
      uint64_t made = 0;
      {
        ArmedHeap failing({k, failAfter});
        encoded = EncodeInto(session, frame, input, &outputLength);
        made = HeapRequestCount();
      }
      EXPECT_EQ(encoded.keptBytes, 0) << "the frame kept memory";

      if (k > requests) {
        EXPECT_EQ(encoded.result, ResultOk);
      } else if (k == 1) {
        EXPECT_EQ(encoded.result, ResultInvalidArgument);
        EXPECT_EQ(made, 1u);
      } else if (failAfter || encoded.result != ResultOk) {
        EXPECT_EQ(encoded.result, ResultEncodeFailed);
      }
      if (encoded.result == ResultOk) {
        EXPECT_EQ(encoded.bytes, reference.bytes);
        if (k <= requests) {
          EXPECT_GT(made, requests) << "a recovered frame retries";
          ++recovered;
        }
      } else {
        EXPECT_EQ(outputLength, kUntouchedLength);
      }
      EXPECT_EQ(Encode(session, frame, input).bytes, reference.bytes)
          << "the session did not recover";
    }
  }
  std::printf("[ injected ] %s: %llu heap requests per frame, %llu refusals, %d recovered by retry\n",
              frame.name, static_cast<unsigned long long>(requests),
              static_cast<unsigned long long>(2 * requests), recovered);
  MJPEG_DeleteEncoderSession(&session);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FrameHeapFailure, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
