// A fixed set of frames in every format, encoded per processor class and
// summarised in one line per frame, so that builds for different systems can
// show that they produce the same bytes.
#pragma once

#include <string>
#include <vector>

#include "mjpeg.h"
#include "simd/cpu_features.h"

namespace mjpeg_test {

// The three exported functions, from the static library or a loaded DLL.
struct EncoderEntryPoints {
  decltype(&MJPEG_CreateEncoderSession) createEncoderSession;
  decltype(&MJPEG_DeleteEncoderSession) deleteEncoderSession;
  decltype(&MJPEG_Encode) encode;
};

EncoderEntryPoints StaticLibraryEntryPoints();

// The processor classes compared: portable, MMX, MMX with its extensions,
// SSE2 and the detected features, each one only if this processor runs it.
std::vector<mjpeg::CpuFeatures> RunnableProcessorClasses();

// One line per frame of the set, encoded through `entry`:
//   features=0x0b format=1 size=33x17 stride=106 quality=50 content=smooth
//   result=0 length=761 fnv1a=0123456789abcdef
// `features` only labels the lines; the encoder uses what it detects.
std::vector<std::string> DigestFrameSet(const EncoderEntryPoints& entry,
                                        mjpeg::CpuFeatures features);

// DigestFrameSet of the static library with detection forced to `features`.
std::vector<std::string> DigestFrameSetForced(mjpeg::CpuFeatures features);

}  // namespace mjpeg_test
