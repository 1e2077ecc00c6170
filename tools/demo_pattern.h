// The built-in moving test pattern: colour bars, a moving gradient and a
// frame counter, in any layout.
#pragma once

#include <mjpegx.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_source.h"

namespace mjpeg_encode {

// Frame `index` of the pattern as R, G, B bytes per pixel, rows top-down;
// `clock` (digits, ':' and '.'), when given, is drawn at the right of the
// counter's band.
std::vector<uint8_t> RenderDemoRgb(uint32_t width, uint32_t height, uint64_t index,
                                   const std::string& clock = std::string());

// How YUV and grey samples encode colours.
struct SampleColour {
  uint32_t range = MJPEG_RANGE_LIMITED;  // MJPEG_RANGE_LIMITED or MJPEG_RANGE_FULL
  uint32_t matrix = MJPEG_MATRIX_BT601;  // MJPEG_MATRIX_BT601 or MJPEG_MATRIX_BT709
};

// Stores a top-down R, G, B image in the layout of `geometry`, with rows of
// `geometry.stride` bytes for one-plane layouts and bottom-up rows when the
// geometry says so. YUV and grey samples take `colour`'s range and matrix;
// chroma is the average of the pixels it covers (those inside the frame).
void PackRgbFrame(const uint8_t* rgb, const FrameGeometry& geometry, const SampleColour& colour,
                  std::vector<uint8_t>* frame);

// `frameCount` frames of the pattern.
class DemoFrameSource : public FrameSource {
 public:
  DemoFrameSource(const FrameGeometry& geometry, const SampleColour& colour, uint64_t frameCount);
  const FrameGeometry& Geometry() const override { return geometry_; }
  std::optional<FrameRate> DeclaredRate() const override { return std::nullopt; }
  bool Next(std::vector<uint8_t>* frame) override;
  // Starts the pattern `count` frames later; the number of frames stays.
  bool Skip(uint64_t count, std::string* problem) override;
  std::optional<uint64_t> FramesLeft() const override { return frameCount_ - produced_; }
  const std::string& EndProblem() const override { return noProblem_; }
  // Draws the text `clock` gives into each frame from now on (a live
  // server's time of day); none by default.
  void ShowClock(std::function<std::string()> clock) { clock_ = std::move(clock); }

 private:
  FrameGeometry geometry_;
  SampleColour colour_;
  uint64_t frameCount_;
  uint64_t produced_ = 0;
  uint64_t first_ = 0;  // the pattern's number of the first frame
  std::string noProblem_;
  std::function<std::string()> clock_;
};

}  // namespace mjpeg_encode
