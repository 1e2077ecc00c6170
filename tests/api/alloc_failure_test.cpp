// Heap failure injection: every heap request that session creation or a frame
// makes is refused in turn, alone or with every later one, through the fixed
// interface (sessions) and the extended one (encoders). Each run must give
// the defined result, give back all memory it took, and leave the session or
// encoder able to encode the next frame exactly as a clean one does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "io/platform_heap.h"
#include "mjpeg.h"
#include "mjpegx.h"
#include "support/frames.h"
#include "support/test_random.h"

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

//----------------------------------------------------------------------------
// The extended interface

// Layouts, output samplings, restart intervals, segments, a quality change
// on the frame, a capacity too small for the frame's quality with the
// fitting flag (each attempt builds the image's stages anew), optimised
// Huffman tables (a second pass over the frame's blocks); one frame at the
// width limit; restart bands on threads (the refusals reach the calling
// thread's requests: its band compressors, the pool and the thread records at
// creation, its own bands' images in a frame).
struct EncoderCase {
  const char* name;
  uint32_t layout;
  uint32_t width;
  uint32_t height;
  uint32_t sampling;
  uint32_t restartRows;
  uint32_t flags;
  uint32_t segmentCount;  // of kSegments
  uint32_t frameQuality;  // 0: the configuration's (60)
  bool tight = false;     // capacity: 3/4 of the stream at the frame's quality, else the bound
  uint32_t threads = 0;
};

constexpr EncoderCase kEncoders[] = {
    {"Bgrx420", MJPEG_LAYOUT_BGRX, 40, 24, MJPEG_SAMPLING_420, 0, 0, 0, 0},
    {"Rgb24To444WithRestarts", MJPEG_LAYOUT_RGB24, 33, 18, MJPEG_SAMPLING_444, 1, 0, 0, 90},
    {"Yuyv422", MJPEG_LAYOUT_YUYV, 48, 17, MJPEG_SAMPLING_422, 0, 0, 2, 0},
    {"Uyvy420FittingATightCapacity", MJPEG_LAYOUT_UYVY, 30, 40, MJPEG_SAMPLING_DEFAULT, 0,
     MJPEG_FLAG_FIT_CAPACITY, 0, 0, true},
    {"Nv12WithRestarts", MJPEG_LAYOUT_NV12, 30, 40, MJPEG_SAMPLING_420, 2, 0, 1, 20},
    {"Yv12WithSegments", MJPEG_LAYOUT_YV12, 40, 34, MJPEG_SAMPLING_422, 0, 0, 2, 0},
    {"I444ToGray", MJPEG_LAYOUT_I444, 17, 9, MJPEG_SAMPLING_GRAY, 0, 0, 0, 100},
    {"Gray", MJPEG_LAYOUT_GRAY, 64, 16, MJPEG_SAMPLING_DEFAULT, 3, 0, 0, 0},
    {"I422AtWidthLimit", MJPEG_LAYOUT_I422, 65500, 2, MJPEG_SAMPLING_420, 0, 0, 0, 0},
    {"I420Optimized", MJPEG_LAYOUT_I420, 40, 34, MJPEG_SAMPLING_420, 0, MJPEG_FLAG_OPTIMIZE_HUFFMAN,
     0, 0},
    {"Bgr24To444OptimizedFittingWithRestarts", MJPEG_LAYOUT_BGR24, 33, 18, MJPEG_SAMPLING_444, 1,
     MJPEG_FLAG_OPTIMIZE_HUFFMAN | MJPEG_FLAG_FIT_CAPACITY, 1, 90, true},
    {"GrayOptimizedWithRestarts", MJPEG_LAYOUT_GRAY, 64, 16, MJPEG_SAMPLING_DEFAULT, 1,
     MJPEG_FLAG_OPTIMIZE_HUFFMAN, 0, 0},
    {"Bgrx420OnThreeThreads", MJPEG_LAYOUT_BGRX, 40, 50, MJPEG_SAMPLING_420, 0, 0, 1, 0, false,
     3},
    {"I420OnFourThreadsFittingATightCapacity", MJPEG_LAYOUT_I420, 64, 70, MJPEG_SAMPLING_420, 1,
     MJPEG_FLAG_FIT_CAPACITY, 0, 0, true, 4},
    {"Yuyv422OptimizedOnTwoThreads", MJPEG_LAYOUT_YUYV, 48, 33, MJPEG_SAMPLING_422, 1,
     MJPEG_FLAG_OPTIMIZE_HUFFMAN, 1, 80, false, 2},
};

constexpr uint8_t kSegmentPayload[] = {'m', 'j', 'p', 'e', 'g', 0xFF, 0x00, 0xD9};
constexpr MJPEG_Segment kSegments[] = {
    {0xE1, sizeof kSegmentPayload, kSegmentPayload},
    {0xFE, 0, nullptr},
};

constexpr uint32_t kConfigQuality = 60;

MJPEG_Config ConfigOf(const EncoderCase& c) {
  MJPEG_Config config{};
  config.size = sizeof config;
  config.width = c.width;
  config.height = c.height;
  config.layout = c.layout;
  config.sampling = c.sampling;
  config.quality = kConfigQuality;
  config.restartRows = c.restartRows;
  config.flags = c.flags;
  config.segmentCount = c.segmentCount;
  config.segments = c.segmentCount > 0 ? kSegments : nullptr;
  config.threads = c.threads;
  return config;
}

// A compact frame of fixed content, with its plane description.
struct ExtendedFrame {
  GuardedBuffer bytes;
  MJPEG_Frame frame{};
};

ExtendedFrame MakeExtendedFrame(const EncoderCase& c) {
  const MJPEG_Config config = ConfigOf(c);
  size_t size = 0;
  EXPECT_EQ(MJPEG_CompactFrameSize(&config, &size), MJPEG_OK);
  ExtendedFrame made{GuardedBuffer(size), {}};
  mjpeg_test::TestRandom random(0x5EED + c.width);
  for (uint8_t& byte : made.bytes) byte = random.Byte();
  EXPECT_EQ(MJPEG_FillFrame(&config, made.bytes.data(), made.bytes.size(), &made.frame), MJPEG_OK);
  made.frame.quality = c.frameQuality;
  return made;
}

struct EncoderDeleter {
  void operator()(MJPEG_Encoder* encoder) const { MJPEG_DeleteEncoder(encoder); }
};
using EncoderHandle = std::unique_ptr<MJPEG_Encoder, EncoderDeleter>;

EncoderHandle CreateEncoder(const EncoderCase& c) {
  const MJPEG_Config config = ConfigOf(c);
  MJPEG_Encoder* encoder = nullptr;
  EXPECT_EQ(MJPEG_CreateEncoder(&config, &encoder), MJPEG_OK);
  return EncoderHandle(encoder);
}

// The stream of a frame through `encoder` into a buffer of `capacity`
// bytes; `result` keeps a marker unless the call succeeds.
constexpr MJPEG_Encoded kUntouchedResult = {0xDEADBEEF, 0xDEADBEEF};

struct FrameResult {
  int32_t code = 0;
  std::vector<uint8_t> bytes;
  uint32_t quality = 0;
  bool resultUntouched = false;
};

FrameResult EncodeExtended(MJPEG_Encoder* encoder, const MJPEG_Frame& frame, size_t capacity) {
  GuardedBuffer output(capacity);
  MJPEG_Encoded encoded = kUntouchedResult;
  FrameResult result;
  result.code = MJPEG_EncodeFrame(encoder, &frame, output.data(), output.size(), &encoded);
  result.resultUntouched =
      encoded.length == kUntouchedResult.length && encoded.quality == kUntouchedResult.quality;
  if (result.code == MJPEG_OK) {
    result.bytes.assign(output.data(), output.data() + encoded.length);
    result.quality = encoded.quality;
  }
  return result;
}

void PrintTo(const EncoderCase& c, std::ostream* out) {
  *out << c.name << " " << c.width << "x" << c.height;
}

class EncoderHeapFailure : public testing::TestWithParam<EncoderCase> {
 protected:
  void SetUp() override {
    const EncoderCase& c = GetParam();
    made_ = MakeExtendedFrame(c);
    const MJPEG_Config config = ConfigOf(c);
    ASSERT_EQ(MJPEG_MaxFrameSize(&config, &capacity_), MJPEG_OK);
    const EncoderHandle clean = CreateEncoder(c);
    ASSERT_NE(clean, nullptr);
    FrameResult first = EncodeExtended(clean.get(), made_.frame, capacity_);
    ASSERT_EQ(first.code, MJPEG_OK) << MJPEG_ResultText(first.code);
    if (c.tight) {
      capacity_ = first.bytes.size() * 3 / 4;
      first = EncodeExtended(clean.get(), made_.frame, capacity_);
      ASSERT_EQ(first.code, MJPEG_OK) << MJPEG_ResultText(first.code);
      ASSERT_LT(first.quality, c.frameQuality == 0 ? kConfigQuality : c.frameQuality);
    }
    reference_ = first.bytes;
    // A clean encoder's later frames are its first one again.
    EXPECT_EQ(Encode(clean.get()).bytes, reference_);
  }

  FrameResult Encode(MJPEG_Encoder* encoder) const {
    return EncodeExtended(encoder, made_.frame, capacity_);
  }

  // The encoder goes on as a clean one does: its next two frames are the
  // reference.
  void ExpectRecovered(MJPEG_Encoder* encoder) const {
    for (int next = 0; next < 2; ++next) {
      const FrameResult after = Encode(encoder);
      EXPECT_EQ(after.code, MJPEG_OK) << MJPEG_ResultText(after.code);
      EXPECT_EQ(after.bytes, reference_) << "the encoder did not recover";
    }
  }

  ExtendedFrame made_;
  size_t capacity_ = 0;
  std::vector<uint8_t> reference_;
};

// Every request of MJPEG_CreateEncoder refused: MJPEG_ERROR_OUT_OF_MEMORY with
// the handle untouched and every byte given back; or, when the pool did
// without the refused piece (a smaller one retried), an encoder that encodes
// the reference.
TEST_P(EncoderHeapFailure, EveryRequestOfCreation) {
  const EncoderCase& c = GetParam();
  const MJPEG_Config config = ConfigOf(c);
  uint64_t requests = 0;
  {
    ArmedHeap counting({});
    const EncoderHandle counted = CreateEncoder(c);
    requests = HeapRequestCount();
    ASSERT_NE(counted, nullptr);
  }
  ASSERT_GE(requests, 2u);

  int recovered = 0;
  for (uint64_t k = 1; k <= requests + 1; ++k) {
    for (const bool failAfter : kFailAfterModes) {
      SCOPED_TRACE(testing::Message() << "refusing request " << k << " of " << requests
                                      << (failAfter ? " and every later one" : ""));
      MJPEG_Encoder* const untouched = reinterpret_cast<MJPEG_Encoder*>(uintptr_t{0x5E55});
      MJPEG_Encoder* encoder = untouched;
      const size_t before = HeapBytesInUse();
      int32_t result = 0;
      {
        ArmedHeap failing({k, failAfter});
        result = MJPEG_CreateEncoder(&config, &encoder);
      }
      if (k > requests) {
        EXPECT_EQ(result, MJPEG_OK);
      } else if (failAfter || result != MJPEG_OK) {
        EXPECT_EQ(result, MJPEG_ERROR_OUT_OF_MEMORY) << MJPEG_ResultText(result);
      }
      if (result != MJPEG_OK) {
        EXPECT_EQ(encoder, untouched);
        EXPECT_EQ(HeapBytesInUse(), before) << "a refused creation kept memory";
        continue;
      }
      if (k <= requests) ++recovered;
      const EncoderHandle created(encoder);
      ExpectRecovered(created.get());
    }
  }
  std::printf(
      "[ injected ] %s: %llu heap requests per encoder, %llu refusals, %d recovered by "
      "retry\n",
      c.name, static_cast<unsigned long long>(requests),
      static_cast<unsigned long long>(2 * requests), recovered);
}

// Every request of a frame refused, on an encoder's first frame (which builds
// the image's stages) and on a later one: MJPEG_ERROR_OUT_OF_MEMORY with
// *result untouched, or MJPEG_OK with the reference's bytes when the pool did
// without the refused piece; then the encoder encodes the
// reference, and once deleted it has given back every byte.
TEST_P(EncoderHeapFailure, EveryRequestOfAFrame) {
  const EncoderCase& c = GetParam();
  for (const bool laterFrame : {false, true}) {
    SCOPED_TRACE(laterFrame ? "a later frame" : "the first frame");
    uint64_t requests = 0;
    {
      const EncoderHandle encoder = CreateEncoder(c);
      ASSERT_NE(encoder, nullptr);
      if (laterFrame) {
        ASSERT_EQ(Encode(encoder.get()).code, MJPEG_OK);
      }
      ArmedHeap counting({});
      EXPECT_EQ(Encode(encoder.get()).bytes, reference_);
      requests = HeapRequestCount();
    }

    int recovered = 0;
    for (uint64_t k = 1; k <= requests + 1; ++k) {
      for (const bool failAfter : kFailAfterModes) {
        SCOPED_TRACE(testing::Message() << "refusing request " << k << " of " << requests
                                        << (failAfter ? " and every later one" : ""));
        const size_t before = HeapBytesInUse();
        {
          const EncoderHandle encoder = CreateEncoder(c);
          ASSERT_NE(encoder, nullptr);
          if (laterFrame) {
            ASSERT_EQ(Encode(encoder.get()).code, MJPEG_OK);
          }
          FrameResult refused;
          {
            ArmedHeap failing({k, failAfter});
            refused = Encode(encoder.get());
          }
          if (k > requests) {
            EXPECT_EQ(refused.code, MJPEG_OK);
          } else if (failAfter || refused.code != MJPEG_OK) {
            EXPECT_EQ(refused.code, MJPEG_ERROR_OUT_OF_MEMORY) << MJPEG_ResultText(refused.code);
          }
          if (refused.code == MJPEG_OK) {
            EXPECT_EQ(refused.bytes, reference_);
            if (k <= requests) ++recovered;
          } else {
            EXPECT_TRUE(refused.resultUntouched) << "*result written on failure";
          }
          ExpectRecovered(encoder.get());
        }
        EXPECT_EQ(HeapBytesInUse(), before) << "the encoder kept memory after its deletion";
      }
    }
    std::printf("[ injected ] %s, %s: %llu heap requests, %llu refusals, %d recovered by retry\n",
                c.name, laterFrame ? "later frame" : "first frame",
                static_cast<unsigned long long>(requests),
                static_cast<unsigned long long>(2 * requests), recovered);
  }
}

// A frame refused for its arguments asks the heap for nothing, and leaves
// *result as it was.
TEST(EncoderHeapFailureRefused, FramesMakeNoHeapRequest) {
  const EncoderCase& c = kEncoders[0];
  const ExtendedFrame made = MakeExtendedFrame(c);
  const EncoderHandle encoder = CreateEncoder(c);
  ASSERT_NE(encoder, nullptr);
  MJPEG_Frame shortStride = made.frame;
  shortStride.stride[0] = 4 * c.width - 1;
  MJPEG_Frame missingPlane = made.frame;
  missingPlane.plane[0] = nullptr;
  MJPEG_Frame badQuality = made.frame;
  badQuality.quality = 101;
  struct Refused {
    const char* name;
    const MJPEG_Frame* frame;
    int32_t expected;
  };
  const Refused kRefused[] = {
      {"a short stride", &shortStride, MJPEG_ERROR_STRIDE},
      {"a missing plane", &missingPlane, MJPEG_ERROR_NULL_POINTER},
      {"a quality above 100", &badQuality, MJPEG_ERROR_QUALITY},
  };
  for (const Refused& refused : kRefused) {
    SCOPED_TRACE(refused.name);
    ArmedHeap failing({1, true});
    const FrameResult result = EncodeExtended(encoder.get(), *refused.frame, 4096);
    EXPECT_EQ(result.code, refused.expected) << MJPEG_ResultText(result.code);
    EXPECT_TRUE(result.resultUntouched);
    EXPECT_EQ(HeapRequestCount(), 0u);
  }
}

std::string EncoderCaseName(const testing::TestParamInfo<EncoderCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncoderHeapFailure, testing::ValuesIn(kEncoders),
                         EncoderCaseName);

}  // namespace
