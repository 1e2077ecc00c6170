// Opening the input of a run: the built-in pattern, a raw file or a
// YUV4MPEG2 stream, checked against the options, with the library
// configuration of its frames.
#pragma once

#include <memory>
#include <string>

#include "encode_run.h"
#include "encoder_config.h"
#include "frame_source.h"
#include "options.h"
#include "ordered_encoder.h"

namespace mjpeg_encode {

// A source and the configuration of its frames, or why there is none and
// whether that is a usage error.
struct OpenedSource {
  std::unique_ptr<FrameSource> source;
  EncoderSetup setup;
  ReadFrame readFrame;  // set when the workers read the source's frames themselves
  std::string warning;  // said before the run, which goes ahead
  std::string error;
  int exitCode = kExitSuccess;
};

// No source: why, and the exit status that goes with it.
OpenedSource OpenFailure(int exitCode, std::string error);

// The input that `options` name (--demo, a path or "-"), with the library
// configuration of its frames; no source, with the error and its exit status
// (kExitUsage or kExitFailedRun), when it cannot be opened or the options do
// not fit it.
OpenedSource OpenInput(const Options& options);

}  // namespace mjpeg_encode
