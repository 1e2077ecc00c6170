// The progress line and the closing summary.
#include "progress.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

TEST(Progress, LineShowsFramesRateAndTimeLeftWhenTheTotalIsKnown) {
  constexpr struct {
    uint64_t frames;
    uint64_t total;  // 0: unknown
    double elapsed;
    const char* line;
  } kCases[] = {
      {0, 300, 0, "[------------------------] 0/300 frames   0.0 fps   -:-- left"},
      {120, 300, 2.0, "[#########---------------] 120/300 frames   60.0 fps   0:03 left"},
      {300, 300, 10.0, "[########################] 300/300 frames   30.0 fps   0:00 left"},
      {1, 100000, 1.0, "[------------------------] 1/100000 frames   1.0 fps   27:46:39 left"},
      {45, 0, 1.5, "45 frames   30.0 fps   0:02 elapsed"},
      {7200, 0, 3600, "7200 frames   2.0 fps   1:00:00 elapsed"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.line);
    const std::optional<uint64_t> total =
        entry.total == 0 ? std::nullopt : std::optional<uint64_t>(entry.total);
    EXPECT_EQ(FormatProgressLine(entry.frames, total, entry.elapsed), entry.line);
  }
}

TEST(Progress, SummaryGivesBytesPerFrameBitsPerPixelAndRate) {
  constexpr struct {
    RunSummary summary;
    const char* text;
  } kCases[] = {
      {{60, 60 * 38400, 640 * 480, 0.5},
       "38400 bytes per frame on average, 1.00 bits per pixel, 120.0 frames per second"},
      {{3, 3 * 9600 + 2, 320 * 240, 0.0}, "9601 bytes per frame on average, 1.00 bits per pixel"},
      {{0, 0, 320 * 240, 1.0}, ""},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(FormatFrameStatistics(entry.summary), entry.text);
  }
}

}  // namespace
}  // namespace mjpeg_encode
