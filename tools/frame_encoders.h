// FrameEncoders over the library's extended interface: one MJPEG_Encoder
// each, with an output buffer that holds any frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "encoder_config.h"
#include "ordered_encoder.h"
#include "raw_layout.h"

namespace mjpeg_encode {

// `count` encoders for frames of `geometry` configured by `setup`; empty,
// with `error` set, when an encoder cannot be created.
std::vector<std::unique_ptr<FrameEncoder>> CreateFrameEncoders(const FrameGeometry& geometry,
                                                               const EncoderSetup& setup,
                                                               unsigned count, std::string* error);

}  // namespace mjpeg_encode
