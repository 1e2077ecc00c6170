// A compressor for the pixel-row path's tests: its fatal exit throws the
// raised code, and its stream goes into a memory sink that the test reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/compress_context.h"
#include "codec/params_tables.h"
#include "io/byte_sink.h"
#include "codec/destination.h"
#include "simd/cpu_features.h"
#include "simd/processor_classes.h"

namespace mjpeg_test {

// The features of the processor the tests run on (real detection). A test
// that forces a processor class skips the classes this processor lacks
// (RunsOnThisProcessor).
inline mjpeg::CpuFeatures ProcessorFeatures() {
  return mjpeg::DecodeCpuFeatures(mjpeg::ReadCpuid());
}

struct ScanlineError {
  int32_t code;
};

[[noreturn]] inline void ThrowScanlineError(mjpeg::CompressContext* context) {
  throw ScanlineError{context->errorHandler->lastCode};
}

// The code that `action` raises, or 0 (with a test failure) when it raises
// nothing.
template <typename Action>
int32_t RaisedCode(Action&& action) {
  try {
    action();
  } catch (const ScanlineError& error) {
    return error.code;
  }
  ADD_FAILURE() << "no error was raised";
  return 0;
}

class ScanlineCompressor {
 public:
  explicit ScanlineCompressor(size_t outputCapacity = 1 << 20) : output_(outputCapacity) {
    mjpeg::InitErrorHandler(&handler_);
    handler_.onFatal = ThrowScanlineError;
    context_.errorHandler = &handler_;
    mjpeg::CreateCompressor(&context_, mjpeg::CompressorVersion, sizeof context_);
    sink_ = mjpeg::CreateMemorySink(output_.data(), static_cast<int32_t>(output_.size()));
    mjpeg::AttachSinkDestination(&context_, sink_);
  }
  ~ScanlineCompressor() {
    mjpeg::DestroyCompressor(&context_);
    mjpeg::CloseSink(sink_);
  }
  ScanlineCompressor(const ScanlineCompressor&) = delete;
  ScanlineCompressor& operator=(const ScanlineCompressor&) = delete;

  mjpeg::CompressContext* get() { return &context_; }
  mjpeg::CompressContext* operator->() { return &context_; }

  // Size, input layout and the defaults (which pick the output colour space).
  void SetImage(uint32_t width, uint32_t height, mjpeg::ColorSpace input,
                int32_t inputComponents) {
    context_.imageWidth = width;
    context_.imageHeight = height;
    context_.inputColorSpace = input;
    context_.inputComponentCount = inputComponents;
    mjpeg::SetDefaults(&context_);
  }

  // The stream written so far.
  std::vector<uint8_t> Stream() {
    return {output_.begin(), output_.begin() + mjpeg::SinkPosition(sink_)};
  }

 private:
  mjpeg::ErrorHandler handler_{};
  mjpeg::CompressContext context_{};
  std::vector<uint8_t> output_;
  mjpeg::ByteSink* sink_ = nullptr;
};

}  // namespace mjpeg_test
