// Where frames come from: raw frames of one layout, back to back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_rate.h"
#include "input_stream.h"
#include "raw_layout.h"

namespace mjpeg_encode {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual const FrameGeometry& Geometry() const = 0;
  // The rate the input declares, if it declares one.
  virtual std::optional<FrameRate> DeclaredRate() const = 0;
  // The range (MJPEG_RANGE_ value) the input declares, if it declares one.
  virtual std::optional<uint32_t> DeclaredRange() const { return std::nullopt; }
  // Fills `frame` with the next whole frame (Geometry().frameBytes bytes);
  // false at the end of the input.
  virtual bool Next(std::vector<uint8_t>* frame) = 0;
  // Passes over the next `count` frames; false, with `problem` set, when the
  // input ends before them or cannot be read.
  virtual bool Skip(uint64_t count, std::string* problem) = 0;
  // The frames still to come, when that is known in advance.
  virtual std::optional<uint64_t> FramesLeft() const = 0;
  // After Next returned false: why the input did not end cleanly (trailing
  // bytes, a read error, a malformed frame header); empty for a clean end.
  virtual const std::string& EndProblem() const = 0;
};

// Raw frames of `geometry`, back to back, up to the end of `input`.
class RawFrameSource : public FrameSource {
 public:
  RawFrameSource(std::unique_ptr<InputStream> input, const FrameGeometry& geometry);
  const FrameGeometry& Geometry() const override { return geometry_; }
  std::optional<FrameRate> DeclaredRate() const override { return std::nullopt; }
  bool Next(std::vector<uint8_t>* frame) override;
  bool Skip(uint64_t count, std::string* problem) override;
  std::optional<uint64_t> FramesLeft() const override;
  const std::string& EndProblem() const override { return endProblem_; }
  // True when the input is a regular file opened by its path, whose frames
  // ReadFrameByNumber reads.
  bool ReadsFramesByNumber() const { return input_->ReadsAtOffsets(); }
  // Reads frame `index` (0: the first after those skipped) from its place in the file; several
  // threads may call it at once, instead of Next. Ends as ReadWholeFrame does:
  // false at the end of the input, with `endProblem` telling about a partial
  // frame or a read error, and left empty when the input ends right before
  // the frame.
  bool ReadFrameByNumber(uint64_t index, std::vector<uint8_t>* frame,
                         std::string* endProblem) const;

 private:
  std::unique_ptr<InputStream> input_;
  FrameGeometry geometry_;
  uint64_t skipped_ = 0;  // frames passed over by Skip
  std::string endProblem_;
};

// Why an input that held `frames` whole frames (and then perhaps a read
// error, `failure`) could not pass over `count`.
std::string SkipProblem(const InputStream& input, uint64_t count, uint64_t frames,
                        const std::string& failure);

// Reads one frame of geometry.frameBytes from `input` into `frame`. False at
// the end of the input; then `endProblem` tells about a partial frame or a
// read error, and stays empty when the input ended exactly here.
bool ReadWholeFrame(InputStream& input, const FrameGeometry& geometry,
                    std::vector<uint8_t>* frame, std::string* endProblem);

}  // namespace mjpeg_encode
