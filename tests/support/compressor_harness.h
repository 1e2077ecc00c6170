// A compressor in a test-owned block whose fatal exit throws the raised code
// and parameters, so that tests can check each error and still destroy the
// block; and a helper that drives raw planes through the whole lifecycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codec/compress_context.h"
#include "decoders.h"
#include "io/platform_heap.h"

namespace mjpeg_test {

struct RaisedError {
  int32_t code;
  int32_t param0;  // lastParams integer 0
  int32_t param1;  // lastParams integer 1
};

// An onFatal exit: throws RaisedError with what RaiseError stored.
void ThrowRaisedError(mjpeg::CompressContext* context);

// Runs `action`, which must raise an error through RaiseError, and returns
// that error; records a test failure when nothing is raised.
template <typename Action>
RaisedError CatchRaised(Action&& action) {
  try {
    action();
  } catch (const RaisedError& error) {
    return error;
  }
  ADD_FAILURE() << "no error was raised";
  return RaisedError{0, 0, 0};
}

// A created compressor with the throwing exit installed; destroyed with the
// fixture whatever state a test leaves it in.
class TestCompressor {
 public:
  TestCompressor();
  ~TestCompressor();
  TestCompressor(const TestCompressor&) = delete;
  TestCompressor& operator=(const TestCompressor&) = delete;

  mjpeg::CompressContext* get() { return &context_; }
  mjpeg::CompressContext* operator->() { return &context_; }
  mjpeg::ErrorHandler& handler() { return handler_; }

 private:
  mjpeg::ErrorHandler handler_{};
  mjpeg::CompressContext context_{};
};

// Makes this thread's heap refuse request number `failAt` (counted from the
// construction) and, with `failAfter`, every later one, until destruction.
class ScopedHeapFailure {
 public:
  explicit ScopedHeapFailure(uint64_t failAt, bool failAfter = false) {
    mjpeg::HeapFailurePlan plan;
    plan.failAt = failAt;
    plan.failAfter = failAfter;
    mjpeg::ArmHeapFailure(plan);
  }
  ~ScopedHeapFailure() { mjpeg::DisarmHeapFailure(); }
  ScopedHeapFailure(const ScopedHeapFailure&) = delete;
  ScopedHeapFailure& operator=(const ScopedHeapFailure&) = delete;
};

// The parameters that the frame driver sets: size, three input components of
// `inputColorSpace`, the defaults, JFIF density unit 1 with densities 0, the
// quality with baseline quantizers, raw-plane input.
void SetFrontEndParameters(mjpeg::CompressContext* context, uint32_t width,
                           uint32_t height, int32_t quality,
                           mjpeg::ColorSpace inputColorSpace = mjpeg::ColorBgrx);

// 4:2:0 planes of the given size: smooth gradients, or detailed content
// (fine stripes and pseudo-random grain, seeded by `seed`).
YuvImage MakeTestPlanes(uint32_t width, uint32_t height, bool detailed,
                        uint32_t seed = 1);

// Runs one image of 4:2:0 planes (YuvImage layout of decoders.h) through
// BeginFrame .. EndFrame on a compressor whose parameters are set and whose
// destination is attached (one that takes every band whole, as the sink
// destinations do); bands are padded by repeating the last row and column of
// each plane.
void WriteImage(mjpeg::CompressContext* context, const YuvImage& planes,
                bool writeAllTables = true);

// Compresses the planes on a fresh compressor with the front end's
// parameters into a memory sink over buffer[0, capacity) and returns the
// stream's length; a raised error is thrown as RaisedError.
int32_t CompressPlanes(const YuvImage& planes, int32_t quality, uint8_t* buffer,
                       int32_t capacity);
// The same into a buffer that any stream of the planes fits; returns the
// stream.
std::vector<uint8_t> CompressPlanes(const YuvImage& planes, int32_t quality);

}  // namespace mjpeg_test
