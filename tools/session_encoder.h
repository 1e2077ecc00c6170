// A FrameEncoder over one library session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ordered_encoder.h"
#include "raw_layout.h"

namespace mjpeg_encode {

// `count` encoders, each with its own session for `geometry` at `quality`;
// empty, with `error` set, when a session cannot be created.
std::vector<std::unique_ptr<FrameEncoder>> CreateSessionEncoders(const FrameGeometry& geometry,
                                                                 int quality, unsigned count,
                                                                 std::string* error);

// The library's name for a result code, e.g. "ResultEncodeFailed".
std::string ResultName(int32_t result);

}  // namespace mjpeg_encode
