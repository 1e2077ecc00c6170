// Raw frames of one layout, back to back.
#include "frame_source.h"

namespace mjpeg_encode {

bool ReadWholeFrame(InputStream& input, const FrameGeometry& geometry,
                    std::vector<uint8_t>* frame, std::string* endProblem) {
  frame->resize(geometry.frameBytes);
  const size_t got = input.Read(frame->data(), frame->size());
  if (got == frame->size()) return true;
  if (input.Failed()) {
    *endProblem = input.Failure();
  } else if (got != 0) {
    *endProblem = input.Name() + " ends with " + std::to_string(got) +
                  " bytes that do not make a whole frame (one " + geometry.layout->name + " " +
                  std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                  " frame is " + std::to_string(geometry.frameBytes) + " bytes)";
  }
  return false;
}

RawFrameSource::RawFrameSource(std::unique_ptr<InputStream> input, const FrameGeometry& geometry)
    : input_(std::move(input)), geometry_(geometry) {}

bool RawFrameSource::Next(std::vector<uint8_t>* frame) {
  return ReadWholeFrame(*input_, geometry_, frame, &endProblem_);
}

std::optional<uint64_t> RawFrameSource::FramesLeft() const {
  const auto bytes = input_->RemainingBytes();
  if (!bytes) return std::nullopt;
  return *bytes / geometry_.frameBytes;
}

}  // namespace mjpeg_encode
