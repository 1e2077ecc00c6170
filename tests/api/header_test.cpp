// The public header compiled alone as C++: its layout and constants as a C++
// host sees them.
#include "mjpeg.h"

#include <cstddef>
#include <type_traits>

// Checks the header's binary interface entirely at compile time, so a mismatch stops the build.
static_assert(sizeof(EncoderParams) == 16);
static_assert(offsetof(EncoderParams, width) == 0 && offsetof(EncoderParams, height) == 4 &&
              offsetof(EncoderParams, stride) == 8 && offsetof(EncoderParams, quality) == 12);
// Sizes and offsets alone would miss a change of signedness.
static_assert(std::is_same_v<decltype(EncoderParams::width), uint32_t> &&
              std::is_same_v<decltype(EncoderParams::stride), int32_t>);
static_assert(ResultOk == 0 && ResultInvalidArgument == -300 && ResultOutOfMemory == -299 &&
              ResultEncodeFailed == -298);
// The session tests index a table by these values, so the numbering matters.
static_assert(FormatBgrx32 == 0 && FormatBgr24 == 1 && FormatYuyv == 2 && FormatUyvy == 3 &&
              FormatYvuPlanar == 4 && FormatYuvPlanar == 5);
// Compares the exact type: an output pointer gaining const would fail here, although callers would
// still compile.
static_assert(std::is_same_v<decltype(&MJPEG_Encode),
                             int32_t (*)(EncoderSession*, const uint8_t*, const uint32_t*,
                                         uint8_t*, uint32_t*)>);
