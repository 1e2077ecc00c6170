// Raw frames of one layout, back to back.
#include "frame_source.h"

namespace mjpeg_encode {

namespace {

// Why the input ended `got` bytes into a frame: a read failure, a partial
// frame, or nothing when no byte of the frame was there.
void DescribeFrameEnd(const InputStream& input, const FrameGeometry& geometry, size_t got,
                      const std::string& failure, std::string* endProblem) {
  // A read failure takes precedence over the byte count, so an error in the middle of a frame is
  // not reported as a truncated input. When neither applies, `endProblem` is left as it was.
  if (!failure.empty()) {
    *endProblem = failure;
  } else if (got != 0) {
    *endProblem = input.Name() + " ends with " + std::to_string(got) +
                  " bytes that do not make a whole frame (one " + geometry.layout->name + " " +
                  std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                  " frame is " + std::to_string(geometry.frameBytes) + " bytes)";
  }
}

}  // namespace

bool ReadWholeFrame(InputStream& input, const FrameGeometry& geometry,
                    std::vector<uint8_t>* frame, std::string* endProblem) {
  // The caller's buffer can be reused from frame to frame. After a false return it may hold a
  // partial frame followed by old bytes, so its contents count only on true.
  frame->resize(geometry.frameBytes);
  const size_t got = input.Read(frame->data(), frame->size());
  if (got == frame->size()) return true;
  DescribeFrameEnd(input, geometry, got, input.Failure(), endProblem);
  return false;
}

std::string SkipProblem(const InputStream& input, uint64_t count, uint64_t frames,
                        const std::string& failure) {
  if (!failure.empty()) return failure;
  return "--skip " + std::to_string(count) + " passes the end of " + input.Name() +
         ", which holds " + std::to_string(frames) + (frames == 1 ? " whole frame" : " whole frames");
}

RawFrameSource::RawFrameSource(std::unique_ptr<InputStream> input, const FrameGeometry& geometry)
    : input_(std::move(input)), geometry_(geometry) {}

bool RawFrameSource::Next(std::vector<uint8_t>* frame) {
  return ReadWholeFrame(*input_, geometry_, frame, &endProblem_);
}

bool RawFrameSource::Skip(uint64_t count, std::string* problem) {
  const uint64_t frameBytes = geometry_.frameBytes;
  // The product is capped where it would wrap: at 460800 bytes a frame, a count of 10^14 asks for
  // UINT64_MAX bytes. A finite input then falls short and is reported, instead of a small wrapped
  // count appearing to succeed.
  const uint64_t bytes = count > UINT64_MAX / frameBytes ? UINT64_MAX : count * frameBytes;
  const uint64_t passed = input_->Skip(bytes);
  // Whole frames only: 1000000 bytes passed at 460800 each count as 2. The sum also shifts the
  // offsets in ReadFrameByNumber, so Skip has to be finished before threads start calling that.
  skipped_ += passed / frameBytes;
  if (passed == bytes) return true;
  *problem = SkipProblem(*input_, count, skipped_, input_->Failure());
  return false;
}

bool RawFrameSource::ReadFrameByNumber(uint64_t index, std::vector<uint8_t>* frame,
                                       std::string* endProblem) const {
  frame->resize(geometry_.frameBytes);
  // The reason stays in a local string, since calls running in parallel must not write to a shared
  // member.
  std::string failure;
  const size_t got =
      input_->ReadAt((skipped_ + index) * geometry_.frameBytes, frame->data(), frame->size(), &failure);
  if (got == frame->size()) return true;
  DescribeFrameEnd(*input_, geometry_, got, failure, endProblem);
  return false;
}

std::optional<uint64_t> RawFrameSource::FramesLeft() const {
  const auto bytes = input_->RemainingBytes();
  if (!bytes) return std::nullopt;
  // A partial frame at the end is rounded away here; Next reports it when it gets there.
  return *bytes / geometry_.frameBytes;
}

}  // namespace mjpeg_encode
