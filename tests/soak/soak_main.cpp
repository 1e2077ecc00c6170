// Soak run: a long sequence of frames of varying format, size, quality and
// content (including failing ones) through sessions opened and closed in one
// process, printing the resident memory as it goes. Fails when the memory
// after the run is more than a small margin above the memory after warm-up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mjpeg.h"
#include "support/frames.h"
#include "support/test_random.h"

namespace {

// Encodes random frames through many short-lived sessions and fails when resident memory has grown
// by more than kAllowedGrowthKb. main runs episodes until enough frames are counted; each takes
// its parameters from PickSession, encodes 1 to 12 frames and deletes its session. Two memory
// readings decide the result, one after warm-up and one at the end. The episodes all draw from a
// single TestRandom, so an added or removed draw changes everything that follows it.
constexpr uint32_t kMaxWidth = 1280;
constexpr uint32_t kMaxHeight = 720;
constexpr uint32_t kWideWidth = 65500;
constexpr uint32_t kMaxStridePadding = 64;
constexpr long kAllowedGrowthKb = 4096;

struct Memory {
  long residentKb = 0;
  long peakKb = 0;
};

// Both labels are six characters long, hence the + 6; strtol then skips the blanks and stops
// before the unit, so "VmRSS:  5120 kB" gives 5120. If the file cannot be opened, both figures
// stay 0.
Memory ReadMemory() {
  Memory memory;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) memory.residentKb = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("VmHWM:", 0) == 0) memory.peakKb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return memory;
}

void PrintMemory(const char* when, uint64_t frames) {
  const Memory memory = ReadMemory();
  std::printf("%-10s frames %8llu  VmRSS %7ld kB  VmHWM %7ld kB\n", when,
              static_cast<unsigned long long>(frames), memory.residentKb, memory.peakKb);
  std::fflush(stdout);
}

using mjpeg_test::TestRandom;

// Gives 0 to bound - 1; bound must not be 0.
uint32_t Below(TestRandom& random, uint32_t bound) { return random.Next() % bound; }

struct Session {
  uint32_t format;
  EncoderParams params;
};

// Buffers big enough for every frame of the run, taken once so that the
// run's own allocations do not move the figures.
struct Buffers {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

Session PickSession(TestRandom& random, uint64_t episode) {
  Session s;
  s.format = static_cast<uint32_t>(episode % 6);
  // The first episodes encode the largest frames of each format, so that
  // warm-up reaches the run's peak working set.
  if (episode < 6) {
    s.params.width = kMaxWidth;
    s.params.height = kMaxHeight;
  } else if (Below(random, 16) == 0) {
    // Heights stay at 8 rows or fewer here, because main sizes the input buffer for no more than
    // that at this width.
    s.params.width = kWideWidth;
    s.params.height = 1 + Below(random, 8);
  } else {
    s.params.width = 1 + Below(random, kMaxWidth);
    s.params.height = 1 + Below(random, kMaxHeight);
  }
  s.params.stride = mjpeg_test::TightStride(s.format, s.params.width);
  // The padding is 0 to 63 bytes a row, within the kMaxStridePadding that main reserves for each
  // row. Higher formats keep the tight stride and skip this draw.
  if (s.format <= FormatBgr24 && Below(random, 4) == 0) {
    s.params.stride += static_cast<int32_t>(Below(random, kMaxStridePadding));
  }
  // EncodeEpisode exits when a session cannot be created, so creation has to accept both ends of
  // this range.
  s.params.quality = static_cast<int32_t>(Below(random, 102));  // 0 and 101 included
  return s;
}

// Each frame adds one to frames and to exactly one of ok, refused and failed; bytes grows only
// with the ok ones.
struct Tally {
  uint64_t frames = 0, ok = 0, refused = 0, failed = 0, bytes = 0;
};

void EncodeEpisode(TestRandom& random, uint64_t episode, Buffers& buffers, Tally& tally) {
  const Session s = PickSession(random, episode);
  EncoderSession* session = nullptr;
  if (MJPEG_CreateEncoderSession(s.format, &s.params, nullptr, &session) != ResultOk) {
    std::fprintf(stderr, "session creation failed in episode %llu\n",
                 static_cast<unsigned long long>(episode));
    std::exit(1);
  }
  const size_t frameBytes =
      mjpeg_test::FrameBytes(s.format, s.params.width, s.params.height, s.params.stride);
  const uint32_t framesInSession = 1 + Below(random, 12);
  for (uint32_t f = 0; f < framesInSession; ++f) {
    // One draw decides both oddities: 0 gives noise and 1 gives short input, so the two never meet
    // in one frame.
    const uint32_t kind = Below(random, 16);
    const auto content = kind == 0 ? mjpeg_test::FrameContent::Noise : mjpeg_test::FrameContent::Smooth;
    mjpeg_test::FillFrame(s.format, s.params.width, s.params.height, s.params.stride, random.Next(),
                          content, buffers.input.data());
    // Now and then a frame one byte short of what it needs.
    const uint32_t inputLength = static_cast<uint32_t>(frameBytes - (kind == 1 ? 1 : 0));
    uint32_t outputLength = 0;
    const int32_t result = MJPEG_Encode(session, buffers.input.data(), &inputLength,
                                        buffers.output.data(), &outputLength);
    ++tally.frames;
    if (result == ResultOk) {
      ++tally.ok;
      tally.bytes += outputLength;
    } else if (result == ResultInvalidArgument) {
      ++tally.refused;
    } else {
      ++tally.failed;
    }
  }
  MJPEG_DeleteEncoderSession(&session);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  Buffers buffers;
  // Wide frames, stride padding and the largest ordinary frame at 4 bytes a pixel are added up,
  // which covers either kind of frame. Writing the zeros touches the memory, so it is already
  // resident at the first reading.
  buffers.input.assign(size_t{kWideWidth} * 8 * 4 + size_t{kMaxHeight} * kMaxStridePadding +
                           size_t{kMaxWidth} * kMaxHeight * 4, 0);
  buffers.output.assign(2 * size_t{kWideWidth} * 8 + 2 * size_t{kMaxWidth} * kMaxHeight, 0);

  std::printf("%s\n", mjpeg_test::SeedNote().c_str());
  PrintMemory("start", 0);
  TestRandom random(mjpeg_test::TestSeed());
  Tally tally;
  // The six large episodes encode at most 6 * 12 = 72 frames, so a minimum of 100 puts the warm-up
  // reading after all of them. The default 20000 frames give 1000.
  const uint64_t warmUp = std::max<uint64_t>(frames / 20, 100);
  Memory afterWarmUp;
  uint64_t nextReport = frames / 10;
  // The count is checked between episodes only, so a run can pass its target by up to 11 frames.
  for (uint64_t episode = 0; tally.frames < frames; ++episode) {
    EncodeEpisode(random, episode, buffers, tally);
    // A resident size of 0 means that the reading has not been taken yet.
    if (afterWarmUp.residentKb == 0 && tally.frames >= warmUp) {
      afterWarmUp = ReadMemory();
      PrintMemory("warm", tally.frames);
    }
    // Below 10 frames the step is 0, and the second test then turns these reports off instead of
    // printing one for every episode.
    if (tally.frames >= nextReport && nextReport != 0) {
      PrintMemory("running", tally.frames);
      nextReport += frames / 10;
    }
  }
  PrintMemory("end", tally.frames);
  const Memory end = ReadMemory();
  std::printf("frames %llu: %llu encoded (%llu bytes), %llu refused, %llu failed\n",
              static_cast<unsigned long long>(tally.frames), static_cast<unsigned long long>(tally.ok),
              static_cast<unsigned long long>(tally.bytes),
              static_cast<unsigned long long>(tally.refused),
              static_cast<unsigned long long>(tally.failed));
  const long growth = end.residentKb - afterWarmUp.residentKb;
  std::printf("resident memory after warm-up %ld kB, at the end %ld kB: %+ld kB (limit %ld kB)\n",
              afterWarmUp.residentKb, end.residentKb, growth, kAllowedGrowthKb);
  // Only memory growth sets the exit code here; refused and failed frames are just printed.
  return growth <= kAllowedGrowthKb ? 0 : 1;
}
