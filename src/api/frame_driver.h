// The frame drivers: one raw frame of a session's layout into one complete
// JFIF stream in the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/session.h"

namespace mjpeg {

// Arguments as for MJPEG_Encode, already checked for null and for a zero
// input length. Returns ResultOk (the length stored through outputLength),
// ResultInvalidArgument or ResultEncodeFailed.
using FrameDriver = int32_t (*)(EncoderSession* session, const uint8_t* input,
                                const uint32_t* inputLength, uint8_t* output,
                                uint32_t* outputLength);

int32_t EncodeFrameBgrx(EncoderSession* session, const uint8_t* input,
                        const uint32_t* inputLength, uint8_t* output,
                        uint32_t* outputLength);
int32_t EncodeFrameBgr(EncoderSession* session, const uint8_t* input,
                       const uint32_t* inputLength, uint8_t* output,
                       uint32_t* outputLength);
int32_t EncodeFrameYuyv(EncoderSession* session, const uint8_t* input,
                        const uint32_t* inputLength, uint8_t* output,
                        uint32_t* outputLength);
int32_t EncodeFrameUyvy(EncoderSession* session, const uint8_t* input,
                        const uint32_t* inputLength, uint8_t* output,
                        uint32_t* outputLength);
int32_t EncodeFrameYvu420(EncoderSession* session, const uint8_t* input,
                          const uint32_t* inputLength, uint8_t* output,
                          uint32_t* outputLength);
int32_t EncodeFrameYuv420(EncoderSession* session, const uint8_t* input,
                          const uint32_t* inputLength, uint8_t* output,
                          uint32_t* outputLength);

#ifdef MJPEG_TEST_HOOKS
// Test seam, compiled only into the static test library: the driver of the
// session's layout with an output buffer of outputCapacity bytes instead of
// 2 * width * height (which cannot hold the stream of a frame of a few
// pixels).
int32_t EncodeFrameWithCapacity(EncoderSession* session, const uint8_t* input,
                                const uint32_t* inputLength, uint8_t* output,
                                uint32_t outputCapacity, uint32_t* outputLength);
#endif

}  // namespace mjpeg
