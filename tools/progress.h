// The progress line on a terminal and the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace mjpeg_encode {

constexpr int kDefaultColumns = 80;

// "[#####-----] 120/300 frames   45.2 fps   0:04 left" when the total is
// known, "120 frames   45.2 fps   0:02 elapsed" otherwise, in fewer than
// `columns` characters: a narrower line shortens the bar, then leaves out
// the bar, the rate and the time, and cuts what is left.
std::string FormatProgressLine(uint64_t frames, std::optional<uint64_t> total,
                               double elapsedSeconds, int columns = kDefaultColumns);

// The width of the terminal `terminal` writes to; kDefaultColumns when
// unknown.
int TerminalColumns(std::FILE* terminal);

struct RunSummary {
  uint64_t frames = 0;
  uint64_t bytes = 0;          // compressed bytes of all frames
  uint64_t pixelsPerFrame = 0;
  double elapsedSeconds = 0;
};

// "31234 bytes per frame on average, 0.81 bits per pixel, 245.1 frames per
// second"; empty without frames.
std::string FormatFrameStatistics(const RunSummary& summary);

// Redraws the progress line in place on `terminal` (null: draws nothing) at
// most ten times a second, fitted to the terminal's width then (`columns`,
// when not 0).
class ProgressBar {
 public:
  ProgressBar(std::FILE* terminal, std::optional<uint64_t> total, int columns = 0);
  void Update(uint64_t frames);
  // Removes the line.
  void Clear();
  double ElapsedSeconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* terminal_;
  std::optional<uint64_t> total_;
  int columns_;
  int drawnColumns_ = 0;  // the width the line was drawn for
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  bool drawn_ = false;
};

}  // namespace mjpeg_encode
