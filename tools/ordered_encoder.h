// Frames encoded in parallel, one encoder per worker thread, handed on in
// input order with a bounded number of frames in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mjpeg_encode {

// Compresses one frame; returns the library's result code (MJPEG_OK on success).
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  virtual int32_t Encode(const std::vector<uint8_t>& frame, std::vector<uint8_t>* jpeg) = 0;
};

// Fills the vector with the next frame; false at the end of the input.
using NextFrame = std::function<bool(std::vector<uint8_t>*)>;
// Takes the next compressed frame in input order; false stops the run.
using DeliverFrame = std::function<bool(const std::vector<uint8_t>&)>;
// Fills the vector with frame `index` (0: the first), on a worker thread,
// several at once; false when the input ends before that frame is whole, with
// the reason in the string (left empty for a clean end).
using ReadFrame = std::function<bool(uint64_t index, std::vector<uint8_t>*, std::string*)>;

struct OrderedRunEnd {
  uint64_t framesDelivered = 0;
  std::optional<uint64_t> failedFrame;  // the first frame that did not encode
  int32_t failureCode = 0;              // its result code
  bool stoppedByDelivery = false;       // DeliverFrame returned false
  bool inputEnded = false;              // ReadFrame found the end at frame framesDelivered
  std::string endProblem;               // and why, when it did not end cleanly
};

// Runs one worker thread per encoder (none given: nothing runs). Reads frames with `next` and delivers
// them with `deliver`, both on the calling thread; at most `framesInFlight`
// frames are between the two at any time. Stops at the end of the input, at
// the first frame that fails to encode (every frame before it is delivered,
// none after it), or when `deliver` refuses a frame.
// With `read`, each worker reads the frames it encodes itself, into a buffer
// of its own; `next` then only says whether to go on to another frame and
// leaves the vector alone, and the input ends at the first frame, in input
// order, that `read` does not find whole.
OrderedRunEnd EncodeInOrder(std::vector<std::unique_ptr<FrameEncoder>> encoders,
                            size_t framesInFlight, const NextFrame& next,
                            const DeliverFrame& deliver, const ReadFrame& read = nullptr);

}  // namespace mjpeg_encode
