// The library configuration of a run: the options' settings checked against
// the input's layout, and the output buffer one frame needs.
#pragma once

#include <mjpegx.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "options.h"
#include "raw_layout.h"

namespace mjpeg_encode {

struct EncoderSetup {
  MJPEG_Config config{};
  size_t outputBytes = 0;  // MJPEG_MaxFrameSize: room for any frame at any quality
};

// The configuration for frames of `geometry` with the settings of `options`;
// the range the input declares applies unless the options give one. Nothing,
// with `error` set, when an option does not apply to the layout or the
// library refuses the configuration.
std::optional<EncoderSetup> MakeEncoderSetup(const Options& options, const FrameGeometry& geometry,
                                             std::optional<uint32_t> declaredRange,
                                             std::string* error);

// The range the library reads a layout's samples in for `range`
// (MJPEG_RANGE_DEFAULT: limited for YUV, full for grey and RGB).
uint32_t EffectiveRange(uint32_t layout, uint32_t range);
// The matrix of YUV samples for `matrix` (MJPEG_MATRIX_DEFAULT: BT.601).
uint32_t EffectiveMatrix(uint32_t matrix);

}  // namespace mjpeg_encode
