// The library configuration of a run.
#include "encoder_config.h"

namespace mjpeg_encode {

namespace {

// An output buffer larger than this is refused, as a frame is.
constexpr uint64_t kMaxOutputBytes = UINT32_MAX;

}  // namespace

// Checks the options against the layout first, then fills the configuration and lets
// MJPEG_MaxFrameSize both validate it and size the output buffer.
std::optional<EncoderSetup> MakeEncoderSetup(const Options& options, const FrameGeometry& geometry,
                                             std::optional<uint32_t> declaredRange,
                                             std::string* error) {
  const RawLayout& layout = *geometry.layout;
  if (options.range && IsRgbLayout(layout.layout)) {
    *error = std::string("--range applies to YUV and gray input, not to ") + layout.name +
             " (RGB input is always full range)";
    return std::nullopt;
  }
  // Grey is refused here as well as RGB, although grey accepts --range above.
  if (options.matrix && !IsYuvLayout(layout.layout)) {
    *error = std::string("--matrix applies to YUV input only, not to ") + layout.name;
    return std::nullopt;
  }
  EncoderSetup setup;
  MJPEG_Config& config = setup.config;
  // This assigns the whole structure, so it must precede the single settings below or it would
  // wipe them out.
  config = GeometryConfig(geometry);
  config.quality = static_cast<uint32_t>(options.quality);
  config.sampling = options.sampling.value_or(MJPEG_SAMPLING_DEFAULT);
  if (!IsRgbLayout(layout.layout)) {
    // The option wins over the declared range, and the library default applies when both are
    // absent. RGB skips this, so a range declared for it has no effect.
    config.range = options.range.value_or(declaredRange.value_or(MJPEG_RANGE_DEFAULT));
  }
  config.matrix = options.matrix.value_or(MJPEG_MATRIX_DEFAULT);
  config.restartRows = options.restartRows;
  config.threads = options.slices;
  if (options.optimizeHuffman) config.flags |= MJPEG_FLAG_OPTIMIZE_HUFFMAN;

  const int32_t result = MJPEG_MaxFrameSize(&config, &setup.outputBytes);
  const std::string frames = std::to_string(geometry.width) + "x" +
                             std::to_string(geometry.height) + " " + layout.name + " frames";
  if (result != MJPEG_OK) {
    *error = "cannot encode " + frames + " with these options: " + ResultText(result);
    return std::nullopt;
  }
  const uint64_t outputBytes = setup.outputBytes;  // a 64-bit value on every platform
  // A size of exactly UINT32_MAX still passes.
  if (outputBytes > kMaxOutputBytes) {
    *error = "cannot encode " + frames + ": the output buffer of one frame would pass 4 GiB";
    return std::nullopt;
  }
  return setup;
}

// An explicit range is returned unchanged; the layout matters for the default alone.
uint32_t EffectiveRange(uint32_t layout, uint32_t range) {
  if (range != MJPEG_RANGE_DEFAULT) return range;
  return IsYuvLayout(layout) ? uint32_t{MJPEG_RANGE_LIMITED} : uint32_t{MJPEG_RANGE_FULL};
}

uint32_t EffectiveMatrix(uint32_t matrix) {
  return matrix == MJPEG_MATRIX_DEFAULT ? uint32_t{MJPEG_MATRIX_BT601} : matrix;
}

}  // namespace mjpeg_encode
