// Raw frames of one layout, back to back.
#include "frame_source.h"

namespace mjpeg_encode {

namespace {

std::string PartialFrameProblem(const InputStream& input, size_t got,
                                const FrameGeometry& geometry) {
  return input.Name() + " ends with " + std::to_string(got) +
         " bytes that do not make a whole frame (one " + geometry.layout->name + " " +
         std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + " frame is " +
         std::to_string(geometry.frameBytes) + " bytes)";
}

}  // namespace

bool FrameSource::NextBytes(FrameBytes* frame) {
  if (!Next(&frame->storage)) return false;
  frame->UseStorage();
  return true;
}

bool ReadWholeFrame(InputStream& input, const FrameGeometry& geometry,
                    std::vector<uint8_t>* frame, std::string* endProblem) {
  frame->resize(geometry.frameBytes);
  const size_t got = input.Read(frame->data(), frame->size());
  if (got == frame->size()) return true;
  if (input.Failed()) {
    *endProblem = input.Failure();
  } else if (got != 0) {
    *endProblem = PartialFrameProblem(input, got, geometry);
  }
  return false;
}

RawFrameSource::RawFrameSource(std::unique_ptr<InputStream> input, const FrameGeometry& geometry)
    : input_(std::move(input)), geometry_(geometry) {
  mapped_ = input_->MapRest(&mappedBytes_);
}

const uint8_t* RawFrameSource::NextMapped() {
  const size_t left = mappedBytes_ - mappedPosition_;
  if (left < geometry_.frameBytes) {
    if (left != 0) endProblem_ = PartialFrameProblem(*input_, left, geometry_);
    return nullptr;
  }
  const uint8_t* frame = mapped_ + mappedPosition_;
  mappedPosition_ += geometry_.frameBytes;
  return frame;
}

bool RawFrameSource::Next(std::vector<uint8_t>* frame) {
  if (mapped_ == nullptr) return ReadWholeFrame(*input_, geometry_, frame, &endProblem_);
  const uint8_t* bytes = NextMapped();
  if (bytes == nullptr) return false;
  frame->assign(bytes, bytes + geometry_.frameBytes);
  return true;
}

bool RawFrameSource::NextBytes(FrameBytes* frame) {
  if (mapped_ == nullptr) return FrameSource::NextBytes(frame);
  const uint8_t* bytes = NextMapped();
  if (bytes == nullptr) return false;
  frame->data = bytes;
  frame->size = geometry_.frameBytes;
  return true;
}

std::optional<uint64_t> RawFrameSource::FramesLeft() const {
  if (mapped_ != nullptr) return (mappedBytes_ - mappedPosition_) / geometry_.frameBytes;
  const auto bytes = input_->RemainingBytes();
  if (!bytes) return std::nullopt;
  return *bytes / geometry_.frameBytes;
}

}  // namespace mjpeg_encode
