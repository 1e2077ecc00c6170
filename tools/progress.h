// The progress line on a terminal and the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace mjpeg_encode {

// "[#####-----]  120/300 frames   45.2 fps   0:04 left" when the total is
// known, "120 frames   45.2 fps   0:02 elapsed" otherwise.
std::string FormatProgressLine(uint64_t frames, std::optional<uint64_t> total,
                               double elapsedSeconds);

struct RunSummary {
  uint64_t frames = 0;
  uint64_t bytes = 0;          // compressed bytes of all frames
  uint64_t pixelsPerFrame = 0;
  double elapsedSeconds = 0;
};

// "31234 bytes per frame on average, 0.81 bits per pixel, 245.1 frames per
// second"; empty without frames.
std::string FormatFrameStatistics(const RunSummary& summary);

// Redraws the progress line on `terminal` (null: draws nothing) at most ten
// times a second.
class ProgressBar {
 public:
  ProgressBar(std::FILE* terminal, std::optional<uint64_t> total);
  void Update(uint64_t frames);
  // Removes the line.
  void Clear();
  double ElapsedSeconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* terminal_;
  std::optional<uint64_t> total_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  bool drawn_ = false;
};

}  // namespace mjpeg_encode
