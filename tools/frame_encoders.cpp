// FrameEncoders over the library's extended interface.
#include "frame_encoders.h"

#include <mjpegx.h>

#include <new>

namespace mjpeg_encode {

namespace {

// Wraps library encoders as FrameEncoder objects, each with its own MJPEG_Encoder and output
// buffer, so that no two share a handle or scratch memory. CreateFrameEncoders builds them from
// one setup; Encode then describes the raw bytes to the library, compresses into the buffer and
// copies the used part out.
class LibraryEncoder : public FrameEncoder {
 public:
  // The output buffer is left uninitialised: the library writes it, and its
  // pages are touched, as far as a frame reaches, by the worker that encodes.
  LibraryEncoder(MJPEG_Encoder* encoder, const FrameGeometry& geometry, const EncoderSetup& setup,
                 std::unique_ptr<uint8_t[]> output)
      : encoder_(encoder),
        geometry_(geometry),
        config_(setup.config),
        capacity_(setup.outputBytes),
        output_(std::move(output)) {}
  ~LibraryEncoder() override { MJPEG_DeleteEncoder(encoder_); }
  // A copy would delete the same library handle twice.
  LibraryEncoder(const LibraryEncoder&) = delete;
  LibraryEncoder& operator=(const LibraryEncoder&) = delete;

  int32_t Encode(const std::vector<uint8_t>& frame, std::vector<uint8_t>* jpeg) override {
    MJPEG_Frame pixels{};
    // The frame's size is passed along with its data, and an error from here is returned before
    // the library is asked to encode.
    int32_t result = DescribeFrame(config_, geometry_, frame.data(), frame.size(), &pixels);
    if (result != MJPEG_OK) return result;
    MJPEG_Encoded encoded{};
    result = MJPEG_EncodeFrame(encoder_, &pixels, output_.get(), capacity_, &encoded);
    // On failure `jpeg` keeps its former contents, so callers must look at the result first.
    if (result == MJPEG_OK) jpeg->assign(output_.get(), output_.get() + encoded.length);
    return result;
  }

 private:
  MJPEG_Encoder* encoder_;
  FrameGeometry geometry_;
  MJPEG_Config config_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> output_;  // MJPEG_MaxFrameSize bytes
};

}  // namespace

std::vector<std::unique_ptr<FrameEncoder>> CreateFrameEncoders(const FrameGeometry& geometry,
                                                               const EncoderSetup& setup,
                                                               unsigned count, std::string* error) {
  std::vector<std::unique_ptr<FrameEncoder>> encoders;
  for (unsigned i = 0; i < count; ++i) {
    // The non-throwing form yields null when memory runs out, which the next step turns into an
    // ordinary library error code.
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[setup.outputBytes]);
    MJPEG_Encoder* encoder = nullptr;
    const int32_t result =
        output ? MJPEG_CreateEncoder(&setup.config, &encoder) : MJPEG_ERROR_OUT_OF_MEMORY;
    if (result != MJPEG_OK) {
      *error = "cannot create an encoder: " + ResultText(result);
      // It is all or nothing: encoders made before the failure are destroyed, and the empty list
      // signals the error.
      encoders.clear();
      return encoders;
    }
    encoders.push_back(
        std::make_unique<LibraryEncoder>(encoder, geometry, setup, std::move(output)));
  }
  return encoders;
}

}  // namespace mjpeg_encode
