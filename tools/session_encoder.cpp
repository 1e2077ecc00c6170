// A FrameEncoder over one library session.
#include "session_encoder.h"

#include <mjpeg.h>

namespace mjpeg_encode {

namespace {

// Owns one library session and one output buffer and uses both again for each frame. The session
// passed to the constructor is deleted in the destructor, which is why copying is ruled out: two
// copies would delete the same session. As each Encode overwrites the same buffer, an object can
// serve only one thread at a time.
class SessionEncoder : public FrameEncoder {
 public:
  // The output buffer is left uninitialised: the library writes it, and its
  // pages are touched, as far as a frame reaches, by the worker that encodes.
  SessionEncoder(EncoderSession* session, uint32_t outputBytes)
      : session_(session), output_(new uint8_t[outputBytes]) {}
  ~SessionEncoder() override { MJPEG_DeleteEncoderSession(&session_); }
  SessionEncoder(const SessionEncoder&) = delete;
  SessionEncoder& operator=(const SessionEncoder&) = delete;

  int32_t Encode(const std::vector<uint8_t>& frame, std::vector<uint8_t>* jpeg) override {
    const uint32_t inputLength = static_cast<uint32_t>(frame.size());
    uint32_t outputLength = 0;
    const int32_t result =
        MJPEG_Encode(session_, frame.data(), &inputLength, output_.get(), &outputLength);
    // Copies just the bytes the library reports, not the whole buffer, which is 614,400 bytes for
    // 640x480. After a failure `jpeg` keeps its old content, so callers must check the result
    // first.
    if (result == ResultOk) jpeg->assign(output_.get(), output_.get() + outputLength);
    return result;
  }

 private:
  EncoderSession* session_;
  std::unique_ptr<uint8_t[]> output_;  // 2 * width * height bytes, as the library requires
};

}  // namespace

// Gives all `count` encoders or none. If the third session fails, clear() destroys the first two
// encoders, and their destructors close the sessions already open.
std::vector<std::unique_ptr<FrameEncoder>> CreateSessionEncoders(const FrameGeometry& geometry,
                                                                 int quality, unsigned count,
                                                                 std::string* error) {
  std::vector<std::unique_ptr<FrameEncoder>> encoders;
  // The braces zero every field, so those not set below reach the library as 0.
  EncoderParams params{};
  params.width = geometry.width;
  params.height = geometry.height;
  params.stride = static_cast<int32_t>(geometry.stride);
  params.quality = quality;
  for (unsigned i = 0; i < count; ++i) {
    EncoderSession* session = nullptr;
    const int32_t result =
        MJPEG_CreateEncoderSession(geometry.layout->format, &params, nullptr, &session);
    if (result != ResultOk) {
      *error = "cannot open an encoder session: " + ResultName(result);
      encoders.clear();
      return encoders;
    }
    encoders.push_back(std::make_unique<SessionEncoder>(session, geometry.outputBytes));
  }
  return encoders;
}

std::string ResultName(int32_t result) {
  switch (result) {
    case ResultOk: return "ResultOk";
    case ResultInvalidArgument: return "ResultInvalidArgument";
    case ResultOutOfMemory: return "ResultOutOfMemory";
    case ResultEncodeFailed: return "ResultEncodeFailed";
  }
  // Codes without a name above are still reported, by their number.
  return "result " + std::to_string(result);
}

}  // namespace mjpeg_encode
