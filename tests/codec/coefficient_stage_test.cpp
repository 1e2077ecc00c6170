// The coefficient controller: MCU cutting with dummy blocks at the right and
// bottom edges, the zero-AC flag copy, refusal and resumption, the
// full-image mode and the buffer-mode errors.
#include "codec/coefficient_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "codec/entropy_stage.h"
#include "codec/master_control.h"
#include "codec/params_tables.h"
#include "codec/transform_stage.h"
#include "simd/processor_classes.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

constexpr CpuFeatures Sse2Class = CpuMmx | CpuMmxExt | CpuSse2;

using Block = std::array<int16_t, 64>;

struct McuRecord {
  std::vector<Block> blocks;
  std::array<int32_t, 6> zeroAcFlags;
};

// Takes the place of the entropy encoder: records every MCU it accepts and
// refuses call number `refuseAt` (counted from 1).
struct McuRecorder {
  std::vector<McuRecord> mcus;
  int calls = 0;
  int refuseAt = 0;

  void Install(CompressContext* context) {
    context->userData = this;
    context->entropyStage->codeMcu = Code;
  }
  static bool Code(CompressContext* context, CoefBlock** blocks) {
    McuRecorder* self = static_cast<McuRecorder*>(context->userData);
    if (++self->calls == self->refuseAt) return false;
    McuRecord record;
    for (int b = 0; b < context->mcuBlockCount; ++b) {
      Block block;
      std::copy(*blocks[b], *blocks[b] + 64, block.begin());
      record.blocks.push_back(block);
    }
    std::copy(context->mcuZeroAcFlags, context->mcuZeroAcFlags + 6,
              record.zeroAcFlags.begin());
    self->mcus.push_back(record);
    return true;
  }
};

bool AcAllZero(const Block& block) {
  for (int i = 1; i < 64; ++i)
    if (block[i] != 0) return false;
  return true;
}

// Sample functions of the three components: flat areas and texture, so that
// blocks with and without AC energy occur in every component.
int Sample(int component, int x, int y) {
  switch (component) {
    case 0: return x < 16 ? 100 : (x * 29 + y * 13 + (x * y) % 7 * 20) & 0xFF;
    case 1: return y < 8 ? 140 : 60 + ((x + y) % 5) * 30;
    default: return x < 8 ? 128 : (x % 4 < 2) ? 30 : 220;
  }
}

// Band buffers of a frame, filled from Sample for every row and column.
class Bands {
 public:
  explicit Bands(CompressContext* context) : context_(context) {
    for (int c = 0; c < context->componentCount; ++c) {
      const ComponentRecord& component = context->components[c];
      width_[c] = 8 * static_cast<int>(component.blockColumns);
      rows_[c] = 8 * component.vSampling;
      storage_[c].resize(static_cast<size_t>(width_[c]) * rows_[c]);
      pointers_[c] = RowPointers(storage_[c], width_[c]);
      planes_[c] = pointers_[c].data();
    }
  }
  SampleArray* Fill(uint32_t band) {
    for (int c = 0; c < context_->componentCount; ++c)
      for (int r = 0; r < rows_[c]; ++r)
        for (int x = 0; x < width_[c]; ++x)
          pointers_[c][r][x] = static_cast<uint8_t>(
              Sample(c, x, static_cast<int>(band) * rows_[c] + r));
    return planes_;
  }
  SampleArray* planes() { return planes_; }

 private:
  CompressContext* context_;
  int width_[3] = {}, rows_[3] = {};
  std::vector<uint8_t> storage_[3];
  std::vector<SampleRow> pointers_[3];
  SampleArray planes_[3] = {};
};

// The block at block row `row` (within the band) and block column `column`.
Block Reference(CompressContext* context, Bands& bands, int component,
                uint32_t row, uint32_t column) {
  CoefBlock block;
  context->transformStage->transformBlocks(
      context, &context->components[component], bands.planes()[component],
      &block, 8 * row, 8 * column, 1);
  Block result;
  std::copy(block, block + 64, result.begin());
  return result;
}

Block Dummy(int16_t dc) {
  Block block{};
  block[0] = dc;
  return block;
}

// A frame begun in streaming mode, its encoder replaced by a recorder.
struct RecordedFrame {
  // Every band through compressBand, offering a band again after a refusal.
  void CompressAll() {
    for (uint32_t band = 0; band < context->bandCount; ++band) {
      SampleArray* planes = bands->Fill(band);
      while (!context->coefStage->compressBand(context, planes)) {
      }
    }
  }
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  CaptureDestination destination{context};
  McuRecorder recorder;
  std::optional<Bands> bands;  // sized once the frame has begun

 protected:
  // Once the frame has begun.
  void Record() {
    recorder.Install(context);
    bands.emplace(context);
  }
};

// A front-end frame.
struct StreamingFrame : RecordedFrame {
  StreamingFrame(uint32_t width, uint32_t height, CpuFeatures features) {
    {
      ScopedCpuFeaturesOverride processor(features);
      SetFrontEndParameters(context, width, height, 75);
      BeginFrame(context, true);
    }
    Record();
  }
};

// The output samplings of the extended interface: components, and the luma
// sampling over chroma sampled 1 x 1.
struct Sampling {
  const char* name;
  int32_t components;
  int32_t lumaH;
  int32_t lumaV;
};

// The kernel choices a frame can run: a processor class's (SelectKernels),
// or the extended interface's (SelectExactKernels: the fused kernels, or
// their portable twins where the class has none).
struct KernelChoiceCase {
  const char* name;
  CpuFeatures features;
  bool exact;
};

// A frame of raw planes in any sampling.
struct SampledFrame : RecordedFrame {
  SampledFrame(uint32_t width, uint32_t height, const Sampling& sampling,
               const KernelChoiceCase& choice) {
    context->imageWidth = width;
    context->imageHeight = height;
    context->inputComponentCount = sampling.components;
    context->inputColorSpace = sampling.components == 1 ? ColorGrayscale : ColorYcbcr;
    SetDefaults(context);
    context->components[0].hSampling = sampling.lumaH;
    context->components[0].vSampling = sampling.lumaV;
    SetQuality(context, 75, true);
    context->rawPlaneInput = true;
    {
      ScopedCpuFeaturesOverride processor(choice.features);
      if (choice.exact) {
        context->cpuFeatures = choice.features;
        context->kernels = SelectExactKernels(choice.features);
        context->kernelsPreset = true;
      }
      BeginFrame(context, true);
    }
    Record();
  }
};

// A frame whose stages are created as for a multi-pass image, with the
// coefficient blocks of the whole image kept in virtual arrays.
struct WholeImageFrame {
  WholeImageFrame(uint32_t width, uint32_t height, CpuFeatures features) {
    SetFrontEndParameters(context, width, height, 75);
    context->cpuFeatures = features;
    context->kernels = SelectKernels(features, context->inputColorSpace);
    InitMasterStage(context, false);
    InitTransformStage(context);
    InitEntropyStage(context);
    InitCoefficientStage(context, true);
    context->memory->materializeVirtualArrays(context);
    ChooseScan(context);
    LayOutScan(context);
    context->transformStage->beginPass(context);
    context->entropyStage->beginPass(context, false);
    recorder.Install(context);
  }
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  McuRecorder recorder;
};

// 40 x 24: three MCU columns, the last one block of Y wide; two bands, the
// last one Y block row high.
TEST(CoefficientStageTest, EdgeMcusGetDummyBlocks) {
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    const CpuFeatures features = processor.features;
    SCOPED_TRACE(processor.name);
    StreamingFrame frame(40, 24, features);
    CompressContext* context = frame.context;
    ASSERT_EQ(context->mcuColumns, 3u);
    ASSERT_EQ(context->bandCount, 2u);

    for (uint32_t band = 0; band < 2; ++band) {
      SampleArray* planes = frame.bands->Fill(band);
      frame.recorder.mcus.clear();
      ASSERT_TRUE(context->coefStage->compressBand(context, planes));
      ASSERT_EQ(frame.recorder.mcus.size(), 3u);
      for (uint32_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(testing::Message() << "band " << band << " MCU " << m);
        const McuRecord& mcu = frame.recorder.mcus[m];
        ASSERT_EQ(mcu.blocks.size(), 6u);
        const bool lastColumn = m == 2;
        auto real = [&](int component, uint32_t row, uint32_t column) {
          return Reference(context, *frame.bands, component, row, column);
        };
        Block expected[6];
        expected[0] = real(0, 0, 2 * m);
        expected[1] = lastColumn ? Dummy(expected[0][0]) : real(0, 0, 2 * m + 1);
        if (band == 0) {
          expected[2] = real(0, 1, 2 * m);
          expected[3] = lastColumn ? Dummy(expected[2][0]) : real(0, 1, 2 * m + 1);
        } else {  // a dummy row carrying the DC of the block above its right end
          expected[2] = Dummy(expected[1][0]);
          expected[3] = Dummy(expected[1][0]);
        }
        expected[4] = real(1, 0, m);
        expected[5] = real(2, 0, m);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(mcu.blocks[b], expected[b]) << "position " << b;

        // Flags: exact for real blocks on the SSE2 path, 0 on the others,
        // and never 1 for a block with AC energy.
        const bool isReal[6] = {true, !lastColumn, band == 0,
                                band == 0 && !lastColumn, true, true};
        for (int b = 0; b < 6; ++b) {
          const int32_t flag = mcu.zeroAcFlags[b];
          if (!(features & CpuSse2)) {
            EXPECT_EQ(flag, 0) << "position " << b;
          } else if (isReal[b]) {
            EXPECT_EQ(flag, AcAllZero(mcu.blocks[b]) ? 1 : 0) << "position " << b;
          }
          if (flag == 1) {
            EXPECT_TRUE(AcAllZero(mcu.blocks[b])) << "position " << b;
          }
        }
      }
    }
  }
}

constexpr Sampling kSamplings[] = {
    {"4:2:0", 3, 2, 2}, {"4:2:2", 3, 2, 1}, {"4:4:4", 3, 1, 1},
    {"4:1:1", 3, 4, 1}, {"grey", 1, 1, 1},
};
constexpr KernelChoiceCase kKernelChoices[] = {
    {"portable", 0, false},
    {"mmx", CpuMmx, false},
    {"sse2", Sse2Class, false},
    {"sse2 avx2", Sse2Class | CpuAvx2, false},
    {"exact portable", 0, true},
    {"exact sse2 avx2", Sse2Class | CpuAvx2, true},
};
// Odd and even MCU columns, a right edge inside an MCU or at its end, and a
// last band of part of an MCU row.
constexpr struct {
  uint32_t width;
  uint32_t height;
} kSizes[] = {{40, 24}, {56, 16}, {64, 40}, {72, 8}};

// Every MCU of every sampling and kernel choice holds the blocks that
// transformBlocks makes one at a time (the walks by pairs give the same),
// dummy blocks past the edges, and zero-AC flags that are exact for real
// blocks where the fused kernels run, 0 where they do not, never 1 for a
// block with AC energy.
TEST(CoefficientStageTest, EveryMcuLayoutHoldsTheBlocksOfItsComponents) {
  for (const KernelChoiceCase& choice : kKernelChoices) {
    if (!RunsOnThisProcessor(choice.features)) continue;
    for (const Sampling& sampling : kSamplings) {
      for (const auto& size : kSizes) {
        SCOPED_TRACE(testing::Message() << choice.name << " " << sampling.name << " "
                                        << size.width << "x" << size.height);
        SampledFrame frame(size.width, size.height, sampling, choice);
        CompressContext* context = frame.context;
        const bool fused = context->transformStage->transformBlock != nullptr;
        const bool interleaved = context->scanComponentCount > 1;
        size_t next = 0;
        for (uint32_t band = 0; band < context->bandCount; ++band) {
          SampleArray* planes = frame.bands->Fill(band);
          ASSERT_TRUE(context->coefStage->compressBand(context, planes));
          const uint32_t mcuRows = interleaved ? 1 : context->coefStage->mcuRowsInBand;
          for (uint32_t y = 0; y < mcuRows; ++y) {
            for (uint32_t m = 0; m < context->mcuColumns; ++m, ++next) {
              SCOPED_TRACE(testing::Message() << "band " << band << " row " << y << " MCU " << m);
              ASSERT_LT(next, frame.recorder.mcus.size());
              const McuRecord& mcu = frame.recorder.mcus[next];
              ASSERT_EQ(static_cast<int32_t>(mcu.blocks.size()), context->mcuBlockCount);
              std::vector<Block> expected;
              std::vector<bool> flagged;  // real and among the first two of its row
              for (int32_t ci = 0; ci < context->scanComponentCount; ++ci) {
                const ComponentRecord& component = *context->scanComponents[ci];
                const int32_t c = component.componentIndex;
                for (int32_t i = 0; i < component.mcuBlocksHigh; ++i) {
                  const uint32_t row = y + static_cast<uint32_t>(i);
                  const bool realRow =
                      band * static_cast<uint32_t>(component.vSampling) + row < component.blockRows;
                  for (int32_t b = 0; b < component.mcuBlocksWide; ++b) {
                    const uint32_t column = m * static_cast<uint32_t>(component.mcuBlocksWide) +
                                            static_cast<uint32_t>(b);
                    if (!realRow || column >= component.blockColumns) {
                      expected.push_back(Dummy(expected.back()[0]));
                      flagged.push_back(false);
                    } else {
                      expected.push_back(Reference(context, *frame.bands, c, row, column));
                      flagged.push_back(b < 2);
                    }
                  }
                }
              }
              for (size_t b = 0; b < expected.size(); ++b) {
                EXPECT_EQ(mcu.blocks[b], expected[b]) << "position " << b;
                if (b >= 6) continue;
                const int32_t flag = mcu.zeroAcFlags[b];
                if (!fused) {
                  EXPECT_EQ(flag, 0) << "position " << b;
                } else if (flagged[b]) {
                  EXPECT_EQ(flag, AcAllZero(mcu.blocks[b]) ? 1 : 0) << "position " << b;
                }
                if (flag == 1) {
                  EXPECT_TRUE(AcAllZero(mcu.blocks[b])) << "position " << b;
                }
              }
            }
          }
        }
        EXPECT_EQ(next, frame.recorder.mcus.size());
      }
    }
  }
}

// A refused MCU of any sampling, the first or the second of a pair, is
// transformed again on the next call: the accepted MCUs and their flags are
// those of a run without refusal.
TEST(CoefficientStageTest, RefusedMcuOfAnySamplingIsRedone) {
  for (const KernelChoiceCase& choice : kKernelChoices) {
    if (!RunsOnThisProcessor(choice.features)) continue;
    for (const Sampling& sampling : kSamplings) {
      SCOPED_TRACE(testing::Message() << choice.name << " " << sampling.name);
      SampledFrame plain(56, 16, sampling, choice);
      plain.CompressAll();
      const std::vector<McuRecord>& reference = plain.recorder.mcus;
      for (int refuseAt = 1; refuseAt <= static_cast<int>(reference.size()); ++refuseAt) {
        SCOPED_TRACE(refuseAt);
        SampledFrame frame(56, 16, sampling, choice);
        frame.recorder.refuseAt = refuseAt;
        frame.CompressAll();
        ASSERT_EQ(frame.recorder.mcus.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) {
          EXPECT_EQ(frame.recorder.mcus[i].blocks, reference[i].blocks) << "MCU " << i;
          EXPECT_EQ(frame.recorder.mcus[i].zeroAcFlags, reference[i].zeroAcFlags) << "MCU " << i;
        }
      }
    }
  }
}

// The test content has flat and textured blocks in every position, so both
// flag values occur on the SSE2 path.
TEST(CoefficientStageTest, BothFlagValuesOccurOnTheSse2Path) {
  if (!RunsOnThisProcessor(Sse2Class)) GTEST_SKIP() << "this processor has no SSE2";
  StreamingFrame frame(64, 48, Sse2Class);
  frame.CompressAll();
  int ones[6] = {}, zeros[6] = {};
  for (const McuRecord& mcu : frame.recorder.mcus) {
    for (int b = 0; b < 6; ++b) {
      (mcu.zeroAcFlags[b] == 1 ? ones : zeros)[b] += 1;
      if (mcu.zeroAcFlags[b] == 1) {
        EXPECT_TRUE(AcAllZero(mcu.blocks[b]));
      }
    }
  }
  for (int b = 0; b < 6; ++b) {
    EXPECT_GT(ones[b], 0) << "position " << b;
    EXPECT_GT(zeros[b], 0) << "position " << b;
  }
}

// A refused MCU is transformed again on the next call; the accepted MCUs are
// those of a run without refusal.
TEST(CoefficientStageTest, RefusedMcuIsRedoneOnTheNextCall) {
  StreamingFrame plain(40, 24, 0);
  plain.CompressAll();
  const std::vector<McuRecord>& reference = plain.recorder.mcus;
  ASSERT_EQ(reference.size(), 6u);

  for (int refuseAt = 1; refuseAt <= 6; ++refuseAt) {
    SCOPED_TRACE(refuseAt);
    StreamingFrame frame(40, 24, 0);
    frame.recorder.refuseAt = refuseAt;
    CoefficientStage* stage = frame.context->coefStage;
    const uint32_t refusedBand = static_cast<uint32_t>(refuseAt - 1) / 3;
    for (uint32_t band = 0; band < 2; ++band) {
      SampleArray* planes = frame.bands->Fill(band);
      if (band == refusedBand) {
        EXPECT_FALSE(stage->compressBand(frame.context, planes));
        EXPECT_EQ(stage->bandIndex, band);
        EXPECT_EQ(stage->mcuRowOffset, 0);
        EXPECT_EQ(stage->mcuColumn, static_cast<uint32_t>(refuseAt - 1) % 3);
      }
      EXPECT_TRUE(stage->compressBand(frame.context, planes));
    }
    ASSERT_EQ(frame.recorder.mcus.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
      EXPECT_EQ(frame.recorder.mcus[i].blocks, reference[i].blocks) << "MCU " << i;
  }
}

TEST(CoefficientStageTest, SinglePixelFrame) {
  StreamingFrame frame(1, 1, 0);
  frame.CompressAll();
  ASSERT_EQ(frame.recorder.mcus.size(), 1u);
  const std::vector<Block>& blocks = frame.recorder.mcus[0].blocks;
  EXPECT_EQ(blocks[1], Dummy(blocks[0][0]));
  EXPECT_EQ(blocks[2], Dummy(blocks[1][0]));
  EXPECT_EQ(blocks[3], Dummy(blocks[1][0]));
}

TEST(CoefficientStageTest, BufferModeErrors) {
  StreamingFrame streaming(40, 24, 0);
  for (BufferMode mode : {SaveSamples, EmitFromBuffer, FillAndEmit, 4, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(CatchRaised([&] {
                streaming.context->coefStage->beginPass(streaming.context, mode);
              }).code,
              ErrBadBufferMode);
  }
  WholeImageFrame whole(40, 24, 0);
  for (BufferMode mode : {Direct, SaveSamples, 4}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(CatchRaised([&] {
                whole.context->coefStage->beginPass(whole.context, mode);
              }).code,
              ErrBadBufferMode);
  }
}

// The whole-image mode yields the MCUs of the streaming mode, in its first
// pass and in every later one, and leaves every zero-AC flag at 0.
TEST(CoefficientStageTest, WholeImageModeGivesTheStreamingMcus) {
  // The SSE2 class, whose streaming pass sets the flags that this mode must
  // leave at 0; the portable class on a processor without SSE2.
  const CpuFeatures features = RunsOnThisProcessor(Sse2Class) ? Sse2Class : 0;
  for (uint32_t height : {24u, 40u}) {
    SCOPED_TRACE(height);
    StreamingFrame streaming(40, height, features);
    streaming.CompressAll();
    const std::vector<McuRecord>& reference = streaming.recorder.mcus;

    WholeImageFrame frame(40, height, features);
    CompressContext* context = frame.context;
    for (int32_t& flag : context->mcuZeroAcFlags) flag = 1;  // left from before
    context->coefStage->beginPass(context, FillAndEmit);
    Bands bands(context);
    for (uint32_t band = 0; band < context->bandCount; ++band)
      ASSERT_TRUE(context->coefStage->compressBand(context, bands.Fill(band)));
    ASSERT_EQ(frame.recorder.mcus.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      EXPECT_EQ(frame.recorder.mcus[i].blocks, reference[i].blocks) << "MCU " << i;
      for (int32_t flag : frame.recorder.mcus[i].zeroAcFlags) EXPECT_EQ(flag, 0);
    }

    // Later passes code the stored blocks, without planes, resuming after
    // a refusal.
    for (int refuseAt : {0, 2, static_cast<int>(reference.size())}) {
      SCOPED_TRACE(refuseAt);
      frame.recorder.mcus.clear();
      frame.recorder.calls = 0;
      frame.recorder.refuseAt = refuseAt;
      context->coefStage->beginPass(context, EmitFromBuffer);
      for (uint32_t band = 0; band < context->bandCount; ++band)
        while (!context->coefStage->compressBand(context, nullptr)) {
        }
      ASSERT_EQ(frame.recorder.mcus.size(), reference.size());
      for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_EQ(frame.recorder.mcus[i].blocks, reference[i].blocks) << "MCU " << i;
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
