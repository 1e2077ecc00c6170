// The built-in moving test pattern: colour bars, a moving gradient and a
// frame counter, in any of the six layouts.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_source.h"

namespace mjpeg_encode {

// Frame `index` of the pattern as R, G, B bytes per pixel, rows top-down.
std::vector<uint8_t> RenderDemoRgb(uint32_t width, uint32_t height, uint64_t index);

// Stores a top-down R, G, B image in the layout of `geometry`: bottom-up rows
// of `stride` bytes for the RGB layouts, studio-range YCbCr with averaged
// chroma for the YUV layouts.
void PackRgbFrame(const uint8_t* rgb, const FrameGeometry& geometry, std::vector<uint8_t>* frame);

// `frameCount` frames of the pattern.
class DemoFrameSource : public FrameSource {
 public:
  DemoFrameSource(const FrameGeometry& geometry, uint64_t frameCount);
  const FrameGeometry& Geometry() const override { return geometry_; }
  std::optional<FrameRate> DeclaredRate() const override { return std::nullopt; }
  bool Next(std::vector<uint8_t>* frame) override;
  std::optional<uint64_t> FramesLeft() const override { return frameCount_ - produced_; }
  const std::string& EndProblem() const override { return noProblem_; }

 private:
  FrameGeometry geometry_;
  uint64_t frameCount_;
  uint64_t produced_ = 0;
  std::string noProblem_;
};

}  // namespace mjpeg_encode
