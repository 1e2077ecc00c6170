// The exported session interface: creating and deleting sessions, and
// encoding a frame through the driver of the session's layout.

#include "api/frame_driver.h"
#include "api/session.h"
#include "io/platform_heap.h"
#include "mjpeg.h"

// A session is one zero-filled record plus two separately allocated blocks, for the compressor and
// the error handler. Creation turns the format number into a colour space and stores it with the
// size, stride and quality; each non-empty encode call then picks its driver from that stored
// value. Frames of one session share both blocks, so its encode calls must not overlap.
static_assert(sizeof(EncoderParams) == 16, "EncoderParams is four 32-bit fields");

namespace mjpeg {
namespace {

// The colour-space code of each exported format number.
constexpr ColorSpace kFormatColorSpaces[] = {
    ColorBgrx,       // FormatBgrx32
    ColorRgb,        // FormatBgr24
    ColorYuyv,       // FormatYuyv
    ColorUyvy,       // FormatUyvy
    ColorYvuPlanar,  // FormatYvuPlanar
    ColorYuvPlanar,  // FormatYuvPlanar
};
// Ties the table's length to the last format number, so the range check at creation also bounds
// the index. The order of the entries is not checked.
static_assert(sizeof(kFormatColorSpaces) / sizeof(kFormatColorSpaces[0]) == FormatYuvPlanar + 1);

// Table entry 1, for example, is ColorRgb, which selects EncodeFrameBgr.
FrameDriver DriverFor(ColorSpace colorSpace) {
  switch (colorSpace) {
    case ColorRgb: return EncodeFrameBgr;
    case ColorUyvy: return EncodeFrameUyvy;
    case ColorYvuPlanar: return EncodeFrameYvu420;
    case ColorBgrx: return EncodeFrameBgrx;
    case ColorYuyv: return EncodeFrameYuyv;
    case ColorYuvPlanar: return EncodeFrameYuv420;
    default: return nullptr;
  }
}

// Also takes a half-built session, whose missing blocks are still null from the zero fill. The
// record goes last because the block pointers are read from it.
void ReleaseSession(EncoderSession* session) {
  HeapRelease(session->compressorMemory);
  HeapRelease(session->errorMemory);
  HeapRelease(session);
}

}  // namespace
}  // namespace mjpeg

extern "C" {

MJPEG_API int32_t MJPEG_CALL MJPEG_CreateEncoderSession(
    uint32_t format, const EncoderParams* params,
    const uint32_t* qualityOverride, EncoderSession** sessionOut) {
  using namespace mjpeg;
  if (sessionOut == nullptr || params == nullptr) return ResultInvalidArgument;
  auto* session = static_cast<EncoderSession*>(HeapAllocateZeroed(sizeof(EncoderSession)));
  if (session == nullptr) return ResultOutOfMemory;
  session->compressorMemory =
      static_cast<CompressContext*>(HeapAllocateZeroed(sizeof(CompressContext)));
  if (session->compressorMemory != nullptr) {
    session->errorMemory = static_cast<ErrorHandler*>(HeapAllocateZeroed(sizeof(ErrorHandler)));
  }
  // Covers both failures: without compressor memory the second allocation is skipped and
  // errorMemory stays null.
  if (session->errorMemory == nullptr) {
    ReleaseSession(session);
    return ResultOutOfMemory;
  }
  // Checked after the allocations: under memory exhaustion an unknown format
  // reports the missing memory.
  if (format > FormatYuvPlanar) {
    ReleaseSession(session);
    return ResultInvalidArgument;
  }
  session->colorSpace = kFormatColorSpaces[format];
  session->width = params->width;
  session->height = params->height;
  session->stride = params->stride;
  session->quality = params->quality;
  // Only 1 to 99 replaces the caller's quality: 85 is taken, while 0 or 100 leaves params->quality
  // in force.
  if (qualityOverride != nullptr && *qualityOverride >= 1 && *qualityOverride < 100) {
    session->quality = static_cast<int32_t>(*qualityOverride);
  }
  *sessionOut = session;
  return ResultOk;
}

// Takes the handle's address so that it can be nulled, which makes a second call through the same
// variable harmless.
MJPEG_API int32_t MJPEG_CALL MJPEG_DeleteEncoderSession(EncoderSession** sessionRef) {
  if (sessionRef == nullptr || *sessionRef == nullptr) return 0;
  mjpeg::ReleaseSession(*sessionRef);
  *sessionRef = nullptr;
  return 0;
}

MJPEG_API int32_t MJPEG_CALL MJPEG_Encode(EncoderSession* session, const uint8_t* input,
                                          const uint32_t* inputLength, uint8_t* output,
                                          uint32_t* outputLength) {
  if (input == nullptr || inputLength == nullptr || output == nullptr ||
      outputLength == nullptr || session == nullptr) {
    return ResultInvalidArgument;
  }
  // Empty input succeeds with zero output bytes and never reaches a driver.
  if (*inputLength == 0) {
    *outputLength = 0;
    return ResultOk;
  }
  const mjpeg::FrameDriver driver = mjpeg::DriverFor(session->colorSpace);
  if (driver == nullptr) return ResultOk;
  return driver(session, input, inputLength, output, outputLength);
}

}  // extern "C"
