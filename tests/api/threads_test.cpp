// Sessions on many threads at once: each thread encodes frames through its own
// sessions of mixed formats and sizes, under its own processor class, and
// every frame must come out byte-identical to the same work done on one
// thread, one frame after another. The classes are those this processor has.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "simd/processor_classes.h"
#include "support/frames.h"

namespace {

struct SessionCase {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  int32_t quality;
};

constexpr SessionCase kSessions[] = {
    {FormatBgrx32, 96, 64, 80},  {FormatBgr24, 81, 50, 60},     {FormatYuyv, 160, 33, 90},
    {FormatUyvy, 64, 64, 30},    {FormatYvuPlanar, 120, 90, 75}, {FormatYuvPlanar, 50, 17, 95},
    {FormatBgr24, 640, 48, 85},
};

constexpr int kThreads = 8;
constexpr int kSessionsPerThread = 3;
constexpr int kFramesPerSession = 4;

struct Frame {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
};

// The processor classes that the workers force in turn: every class this
// processor can run.
std::vector<mjpeg::CpuFeatures> RunnableClasses() {
  std::vector<mjpeg::CpuFeatures> classes;
  for (const mjpeg_test::ProcessorClass& processor : mjpeg_test::ProcessorClasses)
    if (mjpeg_test::RunsOnThisProcessor(processor.features)) classes.push_back(processor.features);
  return classes;
}

// All the work of worker `worker`: its sessions are opened together and fed
// in turn, one frame each, so that sessions of one thread interleave too.
std::vector<Frame> RunWorker(int worker, const std::vector<mjpeg::CpuFeatures>& classes) {
  mjpeg::ScopedCpuFeaturesOverride cpu(classes[worker % classes.size()]);
  std::vector<const SessionCase*> cases;
  std::vector<EncoderSession*> sessions;
  for (int s = 0; s < kSessionsPerThread; ++s) {
    const SessionCase& c = kSessions[(worker * kSessionsPerThread + s) % std::size(kSessions)];
    const EncoderParams params{c.width, c.height, mjpeg_test::TightStride(c.format, c.width),
                               c.quality};
    EncoderSession* session = nullptr;
    EXPECT_EQ(MJPEG_CreateEncoderSession(c.format, &params, nullptr, &session), ResultOk);
    cases.push_back(&c);
    sessions.push_back(session);
  }
  std::vector<Frame> frames;
  for (int f = 0; f < kFramesPerSession; ++f) {
    for (int s = 0; s < kSessionsPerThread; ++s) {
      const SessionCase& c = *cases[s];
      const uint32_t seed = static_cast<uint32_t>(worker * 1000 + s * 100 + f);
      const mjpeg_test::GuardedBuffer input = mjpeg_test::MakeFrame(
          c.format, c.width, c.height, mjpeg_test::TightStride(c.format, c.width), seed);
      Frame frame;
      frame.bytes.resize(2 * size_t{c.width} * c.height);
      const uint32_t inputLength = static_cast<uint32_t>(input.size());
      uint32_t outputLength = 0;
      frame.result = MJPEG_Encode(sessions[s], input.data(), &inputLength, frame.bytes.data(),
                                  &outputLength);
      frame.bytes.resize(frame.result == ResultOk ? outputLength : 0);
      frames.push_back(std::move(frame));
    }
  }
  for (EncoderSession*& session : sessions) MJPEG_DeleteEncoderSession(&session);
  return frames;
}

TEST(Threads, ConcurrentSessionsMatchSequentialEncoding) {
  const std::vector<mjpeg::CpuFeatures> classes = RunnableClasses();
  std::vector<std::vector<Frame>> sequential;
  for (int worker = 0; worker < kThreads; ++worker)
    sequential.push_back(RunWorker(worker, classes));

  std::vector<std::vector<Frame>> concurrent(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int worker = 0; worker < kThreads; ++worker) {
    threads.emplace_back([worker, &classes, &waiting, &concurrent] {
      // Start together so that the encodings overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      concurrent[worker] = RunWorker(worker, classes);
    });
  }
  for (std::thread& thread : threads) thread.join();

  int frames = 0;
  for (int worker = 0; worker < kThreads; ++worker) {
    SCOPED_TRACE(testing::Message() << "worker " << worker);
    ASSERT_EQ(concurrent[worker].size(), sequential[worker].size());
    for (size_t i = 0; i < sequential[worker].size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      EXPECT_EQ(sequential[worker][i].result, ResultOk);
      EXPECT_EQ(concurrent[worker][i].result, sequential[worker][i].result);
      EXPECT_EQ(concurrent[worker][i].bytes, sequential[worker][i].bytes);
      ++frames;
    }
  }
  std::printf("[ threads  ] %d threads, %d sessions each, %d frames encoded concurrently;"
              " processor classes forced: %d\n",
              kThreads, kSessionsPerThread, frames, static_cast<int>(classes.size()));
}

}  // namespace
