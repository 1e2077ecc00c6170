// Frames encoded in parallel, one encoder per worker thread, handed on in
// input order with a bounded number of frames in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mjpeg_encode {

// Compresses one frame; returns the library's result code (ResultOk on success).
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  virtual int32_t Encode(const std::vector<uint8_t>& frame, std::vector<uint8_t>* jpeg) = 0;
};

// Fills the vector with the next frame; false at the end of the input.
using NextFrame = std::function<bool(std::vector<uint8_t>*)>;
// Takes the next compressed frame in input order; false stops the run.
using DeliverFrame = std::function<bool(const std::vector<uint8_t>&)>;

struct OrderedRunEnd {
  uint64_t framesDelivered = 0;
  std::optional<uint64_t> failedFrame;  // the first frame that did not encode
  int32_t failureCode = 0;              // its result code
  bool stoppedByDelivery = false;       // DeliverFrame returned false
};

// Runs one worker thread per encoder (none given: nothing runs). Reads frames with `next` and delivers
// them with `deliver`, both on the calling thread; at most `framesInFlight`
// frames are between the two at any time. Stops at the end of the input, at
// the first frame that fails to encode (every frame before it is delivered,
// none after it), or when `deliver` refuses a frame.
OrderedRunEnd EncodeInOrder(std::vector<std::unique_ptr<FrameEncoder>> encoders,
                            size_t framesInFlight, const NextFrame& next,
                            const DeliverFrame& deliver);

}  // namespace mjpeg_encode
