// The exported functions of the extended interface: argument checks, then
// the settings and the frame encoder.
#include "api/encoder_settings.h"
#include "api/frame_encoder.h"
#include "mjpegx.h"

extern "C" {

// Resolves the record by the same path as MJPEG_CreateEncoder, so the bound rests on the same
// defaults an encoder would use. When resolving fails, *size is left as it was.
MJPEGX_API int32_t MJPEGX_CALL MJPEG_MaxFrameSize(const MJPEG_Config* config, size_t* size) {
  if (config == nullptr || size == nullptr) return MJPEG_ERROR_NULL_POINTER;
  mjpeg::EncoderSettings settings;
  const int32_t resolved = mjpeg::ResolveSettings(config, &settings);
  if (resolved != MJPEG_OK) return resolved;
  return mjpeg::MaxStreamBytes(settings, size);
}

// The handle is stored only on success; on failure *encoder keeps its old value, so callers must
// go by the result code.
MJPEGX_API int32_t MJPEGX_CALL MJPEG_CreateEncoder(const MJPEG_Config* config,
                                                   MJPEG_Encoder** encoder) {
  if (config == nullptr || encoder == nullptr) return MJPEG_ERROR_NULL_POINTER;
  mjpeg::EncoderSettings settings;
  int32_t result = mjpeg::ResolveSettings(config, &settings);
  if (result != MJPEG_OK) return result;
  // The bound's value is dropped; computing it here rejects a configuration whose largest stream
  // does not fit a size_t before anything is allocated.
  size_t bound;
  result = mjpeg::MaxStreamBytes(settings, &bound);
  if (result != MJPEG_OK) return result;
  // CreateFrameEncoder sets `result` on success and failure alike. It writes the caller's segments
  // into its own header and clears its pointer to them, so they need not outlive this call.
  MJPEG_Encoder* const created = mjpeg::CreateFrameEncoder(settings, &result);
  if (created != nullptr) *encoder = created;
  return result;
}

// Calls on one encoder must not overlap, as they share its compressor and band planes. A nonzero
// frame quality stays in force for later frames. With fitCapacity set, a stream that does not fit
// is retried lower, 75 then 60 then 48, down to minQuality.
MJPEGX_API int32_t MJPEGX_CALL MJPEG_EncodeFrame(MJPEG_Encoder* encoder, const MJPEG_Frame* frame,
                                                 uint8_t* output, size_t capacity,
                                                 MJPEG_Encoded* result) {
  // `result` may be null and is therefore not checked; it is written only on success.
  if (encoder == nullptr || frame == nullptr || output == nullptr) return MJPEG_ERROR_NULL_POINTER;
  return mjpeg::EncodeFrame(encoder, *frame, output, capacity, result);
}

MJPEGX_API int32_t MJPEGX_CALL MJPEG_CompactFrameSize(const MJPEG_Config* config, size_t* size) {
  if (config == nullptr || size == nullptr) return MJPEG_ERROR_NULL_POINTER;
  mjpeg::EncoderSettings settings;
  const int32_t resolved = mjpeg::ResolveSettings(config, &settings);
  if (resolved != MJPEG_OK) return resolved;
  return mjpeg::CompactFrameBytes(settings, size);
}

// The frame receives pointers into `buffer`, not copies, so the buffer must live until encoding is
// done. The whole record is overwritten, its quality reset to 0, so set a quality afterwards. A
// buffer longer than one frame is accepted.
MJPEGX_API int32_t MJPEGX_CALL MJPEG_FillFrame(const MJPEG_Config* config, const uint8_t* buffer,
                                               size_t length, MJPEG_Frame* frame) {
  if (config == nullptr || buffer == nullptr || frame == nullptr) return MJPEG_ERROR_NULL_POINTER;
  mjpeg::EncoderSettings settings;
  const int32_t resolved = mjpeg::ResolveSettings(config, &settings);
  if (resolved != MJPEG_OK) return resolved;
  return mjpeg::FillCompactFrame(settings, buffer, length, frame);
}

MJPEGX_API void MJPEGX_CALL MJPEG_DeleteEncoder(MJPEG_Encoder* encoder) {
  // DeleteFrameEncoder reads the encoder's members at once, so null has to stop here.
  if (encoder != nullptr) mjpeg::DeleteFrameEncoder(encoder);
}

// Returns string literals, which the caller must not free.
MJPEGX_API const char* MJPEGX_CALL MJPEG_ResultText(int32_t result) {
  switch (result) {
    case MJPEG_OK: return "success";
    case MJPEG_ERROR_NULL_POINTER: return "a required pointer is null";
    case MJPEG_ERROR_CONFIG_SIZE: return "the configuration record's size is too small";
    // The limits in these texts repeat kMaxFrameDimension, kMaxSegments and kMaxThreads by hand;
    // change them together.
    case MJPEG_ERROR_DIMENSIONS: return "the width or height is outside 1..65500";
    case MJPEG_ERROR_LAYOUT: return "unknown input layout";
    case MJPEG_ERROR_SAMPLING: return "unknown output sampling";
    case MJPEG_ERROR_RANGE: return "unknown input range";
    case MJPEG_ERROR_MATRIX: return "unknown colour matrix";
    case MJPEG_ERROR_QUALITY: return "the quality is above 100";
    case MJPEG_ERROR_FLAGS: return "unknown flags";
    case MJPEG_ERROR_DENSITY: return "the density unit is above 2 or a density above 65535";
    case MJPEG_ERROR_SEGMENT:
      return "an application segment has a forbidden marker, is too long or has no data, "
             "or there are more than 16";
    case MJPEG_ERROR_STRIDE: return "a stride is shorter than a row of its plane";
    case MJPEG_ERROR_OVERLAP: return "an input plane overlaps the output buffer";
    case MJPEG_ERROR_TOO_LARGE: return "the frame's byte counts are too large for this platform";
    case MJPEG_ERROR_OUTPUT_TOO_SMALL: return "the JPEG stream does not fit the output buffer";
    case MJPEG_ERROR_INPUT_TOO_SHORT: return "the buffer is shorter than one frame";
    case MJPEG_ERROR_OUT_OF_MEMORY: return "out of memory";
    case MJPEG_ERROR_RESTART: return "the restart interval is above 65535 MCU rows";
    case MJPEG_ERROR_INTERNAL: return "the encoder failed unexpectedly";
    case MJPEG_ERROR_THREADS: return "more than 64 threads, or a thread could not be started";
    default: return "unknown result code";
  }
}

}  // extern "C"
