// Optimal Huffman tables against the standard ones on the natural clip: each
// I420 frame of 1920 x 1080 compressed through the core from its planes,
// once in one pass with the standard tables and once in two passes with
// optimal ones, in turn; bytes saved and the time that the second pass costs.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/compress_context.h"
#include "codec/destination.h"
#include "codec/params_tables.h"
#include "io/byte_sink.h"
#include "support/kernel_choice.h"
#include "support/natural_clip.h"

namespace mjpeg_bench {
namespace {

constexpr uint32_t I420 = 5;
constexpr uint32_t Width = 1920;
constexpr uint32_t Height = 1080;

[[noreturn]] void AbortOnError(mjpeg::CompressContext*) { std::abort(); }

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One I420 frame through the core with the frame driver's parameters, its
// bands pointing into the frame's planes (the rows past the bottom repeat
// the last one); returns the stream's length.
int32_t CompressFrame(const std::vector<uint8_t>& frame, int32_t quality, bool optimizeTables,
                      std::vector<uint8_t>& output) {
  mjpeg::ErrorHandler handler{};
  mjpeg::InitErrorHandler(&handler);
  handler.onFatal = AbortOnError;
  mjpeg::CompressContext context{};
  context.errorHandler = &handler;
  mjpeg::CreateCompressor(&context, mjpeg::CompressorVersion, sizeof context);
  mjpeg::ByteSink* const sink = mjpeg::CreateMemorySink(output.data(), int32_t(output.size()));
  mjpeg::AttachSinkDestination(&context, sink);
  context.imageWidth = Width;
  context.imageHeight = Height;
  context.inputComponentCount = 3;
  context.inputColorSpace = mjpeg::ColorYuvPlanar;
  mjpeg::SetDefaults(&context);
  context.densityUnit = 1;
  context.xDensity = 0;
  context.yDensity = 0;
  mjpeg::SetQuality(&context, quality, true);
  context.rawPlaneInput = true;
  context.optimizeTables = optimizeTables;
  mjpeg::BeginFrame(&context, true);

  const uint8_t* const planes[3] = {frame.data(), frame.data() + size_t(Width) * Height,
                                    frame.data() + size_t(Width) * Height * 5 / 4};
  const uint32_t widths[3] = {Width, Width / 2, Width / 2};
  const uint32_t heights[3] = {Height, Height / 2, Height / 2};
  mjpeg::SampleRow rows[3][16];
  mjpeg::SampleArray bands[3] = {rows[0], rows[1], rows[2]};
  for (uint32_t band = 0; context.rowsAccepted < Height; ++band) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t count = c == 0 ? 16 : 8;
      for (uint32_t r = 0; r < count; ++r) {
        const uint32_t row = std::min(band * count + r, heights[c] - 1);
        rows[c][r] = const_cast<uint8_t*>(planes[c]) + size_t(row) * widths[c];
      }
    }
    mjpeg::WriteRawPlanes(&context, bands, 16);
  }
  mjpeg::EndFrame(&context);
  const int32_t length = mjpeg::SinkPosition(sink);
  mjpeg::DestroyCompressor(&context);
  mjpeg::CloseSink(sink);
  return length;
}

void BenchmarkOptimalTables(benchmark::State& state, int32_t quality) {
  const KernelChoice kernels;
  const Clip& clip = NaturalClip(I420, Width, Height);
  std::vector<uint8_t> output(2 * size_t(Width) * Height);
  double standardSeconds = 0, optimalSeconds = 0, standardBytes = 0, optimalBytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = clip.frames[next];
    const double start = ThreadSeconds();
    standardBytes += CompressFrame(frame, quality, false, output);
    const double between = ThreadSeconds();
    optimalBytes += CompressFrame(frame, quality, true, output);
    optimalSeconds += ThreadSeconds() - between;
    standardSeconds += between - start;
    next = (next + 1) % clip.frames.size();
  }
  const double frames = double(state.iterations());
  state.counters["standard_ms"] = 1e3 * standardSeconds / frames;
  state.counters["optimal_ms"] = 1e3 * optimalSeconds / frames;
  state.counters["time_cost"] = optimalSeconds / standardSeconds;
  state.counters["standard_bytes"] = standardBytes / frames;
  state.counters["optimal_bytes"] = optimalBytes / frames;
  state.counters["saved_%"] = 100 * (1 - optimalBytes / standardBytes);
}

const bool Registered = [] {
  for (int32_t quality : Qualities) {
    benchmark::RegisterBenchmark(("OptimalTables/I420/1920x1080/q" + std::to_string(quality)).c_str(),
                                 BenchmarkOptimalTables, quality)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace mjpeg_bench
