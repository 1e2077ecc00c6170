// The Huffman coder alone: the MCUs of a natural 1920 x 1080 frame at
// quality 75, transformed once by the library's own stages, coded again and
// again into a staging buffer that is thrown away when full.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/compress_context.h"
#include "codec/entropy_stage.h"
#include "codec/params_tables.h"
#include "codec/transform_stage.h"
#include "io/byte_sink.h"
#include "codec/destination.h"
#include "support/natural_clip.h"

namespace mjpeg_bench {
namespace {

// The frame is set up and transformed once, and its coefficient blocks are kept in memory in MCU
// order. The timed loop then replays them through the entropy stage, one MCU per iteration, so the
// transform costs nothing there. Coded bytes land in the destination's staging buffer, which is
// rewound whenever it fills. Two registrations run the same loop and differ only in whether the
// coder is told which blocks have no AC coefficients.
constexpr uint32_t Width = 1920;
constexpr uint32_t Height = 1080;
constexpr int32_t Quality = 75;
// Four luma blocks, then one Cb and one Cr.
constexpr int McuBlocks = 6;

[[noreturn]] void AbortOnError(mjpeg::CompressContext*) { std::abort(); }

// Rewinds to the start of the staging buffer and restores its full size, so coding can go on for
// any number of iterations without the bytes reaching the sink.
bool DiscardBuffer(mjpeg::CompressContext* context) {
  mjpeg::Destination* const destination = context->destination;
  destination->nextByte = destination->stagingBuffer;
  destination->bytesFree = mjpeg::StagingBufferSize;
  return true;
}

// A compressor with its pass started, and the coefficient blocks and zero-AC
// flags of every MCU of the frame's full bands.
class CodedFrame {
 public:
  // The order of the steps matters. The error handler is in place before the compressor is
  // created, the image description is filled in before SetDefaults, and quality and raw plane
  // input are set after it, ahead of BeginFrame.
  CodedFrame() : output_(2 * size_t(Width) * Height) {
    mjpeg::InitErrorHandler(&handler_);
    handler_.onFatal = AbortOnError;
    context_.errorHandler = &handler_;
    mjpeg::CreateCompressor(&context_, mjpeg::CompressorVersion, sizeof context_);
    sink_ = mjpeg::CreateMemorySink(output_.data(), int32_t(output_.size()));
    mjpeg::AttachSinkDestination(&context_, sink_);
    context_.imageWidth = Width;
    context_.imageHeight = Height;
    context_.inputComponentCount = 3;
    context_.inputColorSpace = mjpeg::ColorYuvPlanar;
    mjpeg::SetDefaults(&context_);
    mjpeg::SetQuality(&context_, Quality, true);
    context_.rawPlaneInput = true;
    mjpeg::BeginFrame(&context_, true);
    // Installed after BeginFrame, so the start of the frame still uses the sink's own callback and
    // only later output is discarded.
    context_.destination->onBufferFull = DiscardBuffer;
    TransformFrame();
  }
  ~CodedFrame() {
    // The compressor goes first because its destination refers to the sink.
    mjpeg::DestroyCompressor(&context_);
    mjpeg::CloseSink(sink_);
  }

  mjpeg::CompressContext* context() { return &context_; }
  size_t mcuCount() const { return flags_.size() / McuBlocks; }
  // Points `pointers` at the blocks of MCU m and sets the context's flags.
  void Select(size_t m, bool withFlags, mjpeg::CoefBlock** pointers) {
    for (int b = 0; b < McuBlocks; ++b) {
      // The pointers stay valid between calls because blocks_ no longer grows once the constructor
      // has finished.
      pointers[b] = reinterpret_cast<mjpeg::CoefBlock*>(blocks_[m * McuBlocks + b].data());
      // The flags are written in both modes; zero leaves every block unflagged.
      context_.mcuZeroAcFlags[b] = withFlags ? flags_[m * McuBlocks + b] : 0;
    }
  }

 private:
  void TransformFrame() {
    const std::vector<uint8_t>& frame = NaturalClip(5, Width, Height).frames[0];
    // Cr follows luma and a quarter-size Cb, hence 5/4 of the luma size.
    const uint8_t* planes[3] = {frame.data(), frame.data() + size_t(Width) * Height,
                                frame.data() + size_t(Width) * Height * 5 / 4};
    const uint32_t widths[3] = {Width, Width / 2, Width / 2};
    mjpeg::TransformStage* const transform = context_.transformStage;
    // Only full bands are taken: 1080 / 16 = 67 bands of 120 MCUs make 8040 MCUs.
    for (uint32_t band = 0; band < Height / 16; ++band) {
      mjpeg::SampleRow rows[3][16];
      mjpeg::SampleArray arrays[3];
      for (int c = 0; c < 3; ++c) {
        const int count = c == 0 ? 16 : 8;
        for (int r = 0; r < count; ++r)
          rows[c][r] = const_cast<uint8_t*>(planes[c]) + (band * count + r) * size_t(widths[c]);
        arrays[c] = rows[c];
      }
      for (uint32_t m = 0; m < Width / 16; ++m) {
        mjpeg::CoefBlock mcu[McuBlocks];
        int32_t flags[McuBlocks];
        // Each pass transforms two neighbouring luma blocks: the first fills blocks 0 and 1 from
        // row 0 of the band, the second blocks 2 and 3 from row 8.
        for (int half = 0; half < 2; ++half) {
          transform->transformBlocks(&context_, &context_.components[0], arrays[0],
                                     &mcu[2 * half], 8 * half, 16 * m, 2);
          // Copied out at once, because the next transform call reports its flags in the same
          // entries.
          flags[2 * half] = context_.zeroAcFlags[0];
          flags[2 * half + 1] = context_.zeroAcFlags[1];
        }
        for (int c = 1; c < 3; ++c) {
          // With c at 1 and 2, the chroma blocks land at positions 4 and 5.
          transform->transformBlocks(&context_, &context_.components[c], arrays[c], &mcu[3 + c],
                                     0, 8 * m, 1);
          flags[3 + c] = context_.zeroAcFlags[0];
        }
        for (int b = 0; b < McuBlocks; ++b) {
          blocks_.emplace_back();
          std::memcpy(blocks_.back().data(), mcu[b], sizeof(mjpeg::CoefBlock));
          flags_.push_back(flags[b]);
        }
      }
    }
  }

  mjpeg::ErrorHandler handler_{};
  mjpeg::CompressContext context_{};
  std::vector<uint8_t> output_;
  mjpeg::ByteSink* sink_ = nullptr;
  // Six consecutive entries per MCU, with flags_ in step, so block b of MCU m is at m * 6 + b in
  // both. A std::array is stored because a vector cannot hold a plain array type.
  std::vector<std::array<int16_t, 64>> blocks_;
  std::vector<int32_t> flags_;
};

// withFlags: as on the SSE2 path, blocks without AC energy flagged.
void BenchmarkHuffman(benchmark::State& state, bool withFlags) {
  CodedFrame frame;
  mjpeg::CompressContext* const context = frame.context();
  mjpeg::CoefBlock* pointers[McuBlocks];
  size_t m = 0;
  for (auto _ : state) {
    frame.Select(m, withFlags, pointers);
    benchmark::DoNotOptimize(context->entropyStage->codeMcu(context, pointers));
    // The coder's state is not reset at the wrap, so MCU 0 is coded as if it followed MCU 8039.
    m = (m + 1) % frame.mcuCount();
  }
  // Each MCU covers 16 x 16 = 256 pixels.
  state.counters["MP/s"] = benchmark::Counter(256.0 * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

const bool Registered = [] {
  benchmark::RegisterBenchmark("Huffman/McuZeroAcFlags", BenchmarkHuffman, true);
  benchmark::RegisterBenchmark("Huffman/NoFlags", BenchmarkHuffman, false);
  return true;
}();

}  // namespace
}  // namespace mjpeg_bench
