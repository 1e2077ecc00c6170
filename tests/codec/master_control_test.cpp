// Master control: validation errors, component geometry and MCU layout, the
// restart interval from rows, the order of the headers on recording stages,
// and the state the real stages leave after an image starts.
#include "codec/master_control.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/coefficient_stage.h"
#include "codec/entropy_stage.h"
#include "codec/main_stage.h"
#include "codec/marker_stage.h"
#include "codec/params_tables.h"
#include "codec/transform_stage.h"
#include "io/byte_sink.h"
#include "codec/destination.h"
#include "support/compressor_harness.h"

namespace {

using namespace mjpeg;
using mjpeg_test::CatchRaised;
using mjpeg_test::RaisedError;
using mjpeg_test::TestCompressor;

// A compressor with the front end's layout for a width x height image.
void SetUpFrame(CompressContext* context, uint32_t width, uint32_t height) {
  // The last argument is the quality. The tests below set it to 75 throughout, since the geometry
  // they check comes from size and sampling.
  mjpeg_test::SetFrontEndParameters(context, width, height, 75);
}

// Components of the unknown colour space, each 1 x 1 unless changed.
void SetUpComponents(CompressContext* context, int32_t count) {
  // The count and colour space go in before SetDefaults, which builds the component layout from
  // them. Tests that need another size or other sampling factors change them afterwards, before
  // measuring.
  context->imageWidth = 64;
  context->imageHeight = 64;
  context->inputComponentCount = count;
  context->inputColorSpace = ColorUnknown;
  SetDefaults(context);
}

// Runs the three layout steps in order on one context. An image of five components passes the
// first step alone but fails in the full sequence, so the limit of four per scan belongs to the
// later two.
void Measure(CompressContext* context) {
  ValidateAndMeasure(context);
  ChooseScan(context);
  LayOutScan(context);
}

// Luma is sampled 2 x 2 against 1 x 1 chroma, so an MCU spans 16 x 16 image samples and holds four
// luma blocks and one of each chroma component. Partial blocks and MCUs round up.
TEST(MasterControlTest, FrontEndFrameGeometry) {
  struct ComponentGeometry {
    uint32_t blockColumns, blockRows, sampleColumns, sampleRows;
    // Blocks of the component that fall in the last MCU column and row, from 1 up to the sampling
    // factor. Six luma columns at two per MCU give 2, not 0; five give 1.
    int32_t lastColumnBlocks, lastRowBlocks;
  };
  struct Case {
    uint32_t width, height;
    // With this interleaved layout, bandCount and mcuRows have the same value in all the cases.
    uint32_t mcuColumns, mcuRows, bandCount;
    ComponentGeometry luma, chroma;
  };
  // Traced for 17 x 33: 17/16 and 33/16 round up to 2 x 3 MCUs, 17/8 and 33/8 to 3 x 5 luma
  // blocks, which leaves one block over in both directions. Chroma halves to 9 x 17 samples, hence
  // 2 x 3 blocks: its row count is odd, yet lastRowBlocks is 1 because a chroma MCU is one block
  // high.
  constexpr Case kCases[] = {
      {40, 24, 3, 2, 2, {5, 3, 40, 24, 1, 1}, {3, 2, 20, 12, 1, 1}},
      {1, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
      {16, 16, 1, 1, 1, {2, 2, 16, 16, 2, 2}, {1, 1, 8, 8, 1, 1}},
      {17, 33, 2, 3, 3, {3, 5, 17, 33, 1, 1}, {2, 3, 9, 17, 1, 1}},
      {48, 8, 3, 1, 1, {6, 1, 48, 8, 2, 1}, {3, 1, 24, 4, 1, 1}},
      {65500, 1, 4094, 1, 1, {8188, 1, 65500, 1, 2, 1}, {4094, 1, 32750, 1, 1, 1}},
      {3, 65500, 1, 4094, 4094, {1, 8188, 3, 65500, 1, 2}, {1, 4094, 2, 32750, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    SetUpFrame(context, c.width, c.height);
    Measure(context);
    EXPECT_EQ(context->maxHSampling, 2);
    EXPECT_EQ(context->maxVSampling, 2);
    EXPECT_EQ(context->mcuColumns, c.mcuColumns);
    EXPECT_EQ(context->mcuRows, c.mcuRows);
    EXPECT_EQ(context->bandCount, c.bandCount);
    EXPECT_EQ(context->scanComponentCount, 3);
    EXPECT_EQ(context->mcuBlockCount, 6);
    // Block order within an MCU: the four luma blocks come first, then one block of component 1
    // and one of component 2.
    constexpr int32_t kBlockComponents[6] = {0, 0, 0, 0, 1, 2};
    for (int b = 0; b < 6; ++b)
      EXPECT_EQ(context->mcuBlockComponent[b], kBlockComponents[b]) << b;
    // A sequential scan carries all 64 coefficients of a block, 0 to 63, at full precision, so
    // both approximation shifts are 0.
    EXPECT_EQ(context->spectralStart, 0);
    EXPECT_EQ(context->spectralEnd, 63);
    EXPECT_EQ(context->approxHigh, 0);
    EXPECT_EQ(context->approxLow, 0);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const ComponentRecord& component = context->components[i];
      const ComponentGeometry& expected = i == 0 ? c.luma : c.chroma;
      const int32_t sampling = i == 0 ? 2 : 1;
      // The scan list points at the context's own component records rather than at copies, so
      // values laid out for the scan are visible through either path.
      EXPECT_EQ(context->scanComponents[i], &component);
      EXPECT_EQ(component.componentIndex, i);
      EXPECT_EQ(component.blockSize, 8);
      EXPECT_TRUE(component.inUse);
      EXPECT_EQ(component.blockColumns, expected.blockColumns);
      EXPECT_EQ(component.blockRows, expected.blockRows);
      EXPECT_EQ(component.sampleColumns, expected.sampleColumns);
      EXPECT_EQ(component.sampleRows, expected.sampleRows);
      EXPECT_EQ(component.lastColumnBlocks, expected.lastColumnBlocks);
      EXPECT_EQ(component.lastRowBlocks, expected.lastRowBlocks);
      EXPECT_EQ(component.mcuBlocksWide, sampling);
      EXPECT_EQ(component.mcuBlocksHigh, sampling);
      EXPECT_EQ(component.mcuBlockTotal, sampling * sampling);
      EXPECT_EQ(component.mcuSampleColumns, 8 * sampling);
    }
  }
}

// A scan of one component walks single blocks; the last row's height still
// follows the component's vertical sampling.
TEST(MasterControlTest, SingleComponentScanLayout) {
  struct Case {
    uint32_t width, height;
    int32_t sampling;
    uint32_t mcuColumns, mcuRows;
    // The exception to the single-block layout: this count is taken from the sampling factor,
    // although mcuBlocksHigh is 1.
    int32_t lastRowBlocks;
  };
  // A lone component is its own maximum, so its factor does not shrink it: 20 samples make 3 block
  // columns at sampling 1 and at 2. For the last row at sampling 2, 24 lines give 3 block rows and
  // a remainder of 1, while 32 lines give 4 rows and a full 2.
  constexpr Case kCases[] = {{20, 10, 1, 3, 2, 1}, {20, 24, 2, 3, 3, 1},
                             {20, 32, 2, 3, 4, 2}, {1, 1, 4, 1, 1, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " sampled "
                                    << c.sampling);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    SetUpComponents(context, 1);
    // SetUpComponents has written 64 x 64 and factors of 1, so the case's values must replace them
    // here, before Measure derives anything.
    context->imageWidth = c.width;
    context->imageHeight = c.height;
    context->components[0].hSampling = c.sampling;
    context->components[0].vSampling = c.sampling;
    Measure(context);
    const ComponentRecord& component = context->components[0];
    EXPECT_EQ(context->mcuColumns, c.mcuColumns);
    EXPECT_EQ(context->mcuRows, c.mcuRows);
    EXPECT_EQ(context->mcuColumns, component.blockColumns);
    EXPECT_EQ(context->mcuRows, component.blockRows);
    EXPECT_EQ(context->mcuBlockCount, 1);
    EXPECT_EQ(context->mcuBlockComponent[0], 0);
    EXPECT_EQ(component.mcuBlocksWide, 1);
    EXPECT_EQ(component.mcuBlocksHigh, 1);
    EXPECT_EQ(component.mcuBlockTotal, 1);
    EXPECT_EQ(component.mcuSampleColumns, 8);
    EXPECT_EQ(component.lastColumnBlocks, 1);
    EXPECT_EQ(component.lastRowBlocks, c.lastRowBlocks);
  }
}

// Starts from a valid 40 x 24 frame and breaks one thing per case, so the raised code can only
// come from that change. The size cases sit one past the limit of 65500, and the widest one would
// read as -1 if it were compared as a signed number.
TEST(MasterControlTest, ValidationAndLayoutErrors) {
  struct Case {
    const char* name;
    void (*setUp)(CompressContext*);
    int32_t code, param0, param1;  // -9: not passed
  };
  static const Case kCases[] = {
      {"height 0", [](CompressContext* c) { c->imageHeight = 0; }, ErrEmptyImage, -9, -9},
      {"width 0", [](CompressContext* c) { c->imageWidth = 0; }, ErrEmptyImage, -9, -9},
      {"no components", [](CompressContext* c) { c->componentCount = 0; },
       ErrEmptyImage, -9, -9},
      {"no input components", [](CompressContext* c) { c->inputComponentCount = 0; },
       ErrEmptyImage, -9, -9},
      {"width 65501", [](CompressContext* c) { c->imageWidth = 65501; },
       ErrImageTooBig, 65500, -9},
      {"height 65501", [](CompressContext* c) { c->imageHeight = 65501; },
       ErrImageTooBig, 65500, -9},
      {"width 2^32 - 1", [](CompressContext* c) { c->imageWidth = 0xFFFFFFFF; },
       ErrImageTooBig, 65500, -9},
      {"precision 12", [](CompressContext* c) { c->samplePrecision = 12; },
       ErrBadPrecision, 12, -9},
      {"eleven components", [](CompressContext* c) { c->componentCount = 11; },
       ErrTooManyComponents, 11, 10},
      {"sampling 5", [](CompressContext* c) { c->components[1].hSampling = 5; },
       ErrBadSampling, -9, -9},
      {"sampling 0", [](CompressContext* c) { c->components[2].vSampling = 0; },
       ErrBadSampling, -9, -9},
      {"five components in a scan",
       [](CompressContext* c) {
         // SetDefaults rebuilds the layout with five components. That is within the ten allowed in
         // an image, so the error reports the scan limit, 5 against 4.
         c->inputComponentCount = 5;
         c->inputColorSpace = ColorUnknown;
         SetDefaults(c);
       },
       ErrTooManyComponents, 5, 4},
      {"MCU of 12 blocks",
       [](CompressContext* c) {
         c->inputComponentCount = 2;
         c->inputColorSpace = ColorUnknown;
         SetDefaults(c);
         // The factors all lie within 1 to 4 and pass validation on their own. Together they need
         // 4 * 2 + 2 * 2 = 12 blocks, above the MCU limit of 10.
         c->components[0].hSampling = 4;
         c->components[0].vSampling = 2;
         c->components[1].hSampling = 2;
         c->components[1].vSampling = 2;
       },
       ErrMcuTooBig, -9, -9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    SetUpFrame(context, 40, 24);
    c.setUp(context);
    // Preset so that an error raised without parameters leaves -9 behind, which tells it apart
    // from one that passes 0.
    compressor.handler().lastParams[0] = -9;
    compressor.handler().lastParams[1] = -9;
    const RaisedError error = CatchRaised([&] { Measure(context); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param0);
    EXPECT_EQ(error.param1, c.param1);
  }
}

TEST(MasterControlTest, LargestImageAndMostComponentsAreAccepted) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  SetUpFrame(context, 65500, 65500);
  Measure(context);
  EXPECT_EQ(context->mcuColumns, 4094u);

  // Only the first step runs here: the complete Measure would reject five components in one scan.
  TestCompressor five;
  SetUpComponents(five.get(), 5);
  ValidateAndMeasure(five.get());  // ten components are allowed in an image
  EXPECT_EQ(five->components[4].componentIndex, 4);

  // Component 1 keeps its horizontal factor of 1, so it adds 1 * 2 blocks to the 4 * 2 of
  // component 0.
  TestCompressor blocks;
  SetUpComponents(blocks.get(), 2);
  blocks->components[0].hSampling = 4;
  blocks->components[0].vSampling = 2;
  blocks->components[1].vSampling = 2;
  Measure(blocks.get());  // 8 + 2 blocks: the largest MCU
  EXPECT_EQ(blocks->mcuBlockCount, 10);
  constexpr int32_t kBlockComponents[10] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  for (int b = 0; b < 10; ++b)
    EXPECT_EQ(blocks->mcuBlockComponent[b], kBlockComponents[b]) << b;
}

// A positive restartRows gives rows times MCU columns, capped at 65535, the most the 16-bit field
// of the restart segment can hold. 16 rows of 4094 MCUs make 65504 and fit; 17 make 69598 and are
// capped. The largest row count would overflow a 32-bit product, so the cap has to hold there too.
// Zero or a negative count leaves the preset interval alone.
TEST(MasterControlTest, RestartIntervalFromRows) {
  struct Case {
    int32_t restartRows;
    uint32_t width;  // 16 samples per MCU column
    uint32_t preset;
    uint32_t expected;
  };
  constexpr Case kCases[] = {
      {2, 48, 0, 6},        {40000, 32, 0, 65535}, {0, 48, 7, 7},
      {-3, 48, 9, 9},       {1, 65500, 0, 4094},   {16, 65500, 0, 65504},
      {17, 65500, 0, 65535}, {2147483647, 65500, 0, 65535},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.restartRows);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    SetUpFrame(context, c.width, 16);
    context->restartRows = c.restartRows;
    context->restartInterval = c.preset;
    Measure(context);
    EXPECT_EQ(context->restartInterval, c.expected);
  }
}

TEST(MasterControlTest, MasterStageStartsItsFirstPass) {
  struct Case {
    bool transcodeOnly;
    int32_t passKind;
  };
  constexpr Case kCases[] = {{false, PassMain}, {true, PassOutput}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.transcodeOnly);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    SetUpFrame(context, 40, 24);
    // Set on purpose, so that the check below shows InitMasterStage clearing it rather than
    // finding it already false.
    context->progressive = true;
    InitMasterStage(context, c.transcodeOnly);
    const MasterStage& master = *context->masterStage;
    EXPECT_FALSE(master.lastPass);
    EXPECT_EQ(master.passKind, c.passKind);
    EXPECT_EQ(master.passesDone, 0);
    EXPECT_EQ(master.scansDone, 0);
    EXPECT_EQ(master.passesPlanned, 1);
    EXPECT_EQ(context->scanCount, 1);
    EXPECT_FALSE(context->progressive);
    // Nothing here calls Measure, so this value proves that InitMasterStage measures the image
    // itself: 24 lines in bands of 16 make 2.
    EXPECT_EQ(context->bandCount, 2u);  // measured
  }

  TestCompressor compressor;
  SetUpFrame(compressor.get(), 40, 24);
  // What it points to is irrelevant; a scan script that is not null is enough to be refused.
  static const int kScript = 0;
  compressor->scanScript = &kScript;
  EXPECT_EQ(CatchRaised([&] { InitMasterStage(compressor.get(), false); }).code,
            ErrNotSupported);
}

//----------------------------------------------------------------------------
// Headers on recording stages

std::vector<std::string> calls;

void RecordTransformStart(CompressContext*) { calls.push_back("transform"); }
void RecordEntropyStart(CompressContext*, bool gather) {
  calls.push_back(gather ? "entropy gather" : "entropy");
}
void RecordEntropyEnd(CompressContext*) { calls.push_back("entropy end"); }
void RecordCoefStart(CompressContext*, BufferMode mode) {
  // The buffer mode is logged as its number, which is what the expected lists in PassSequence
  // spell out.
  calls.push_back("coef " + std::to_string(mode));
}
void RecordMainStart(CompressContext*, BufferMode mode) {
  calls.push_back("main " + std::to_string(mode));
}
void RecordFrameSegments(CompressContext*) { calls.push_back("frame segments"); }
void RecordScanSegments(CompressContext*) { calls.push_back("scan segments"); }

// Replaces the five stages a pass drives with ones that only log. The context keeps pointers into
// this object, so it must outlive the passes run on it. Hooks not assigned here stay null.
struct RecordingStages {
  TransformStage transform{};
  EntropyStage entropy{};
  CoefficientStage coef{};
  MainStage main{};
  MarkerStage marker{};
  explicit RecordingStages(CompressContext* context) {
    transform.beginPass = RecordTransformStart;
    entropy.beginPass = RecordEntropyStart;
    entropy.endPass = RecordEntropyEnd;
    coef.beginPass = RecordCoefStart;
    main.beginPass = RecordMainStart;
    marker.emitFrameSegments = RecordFrameSegments;
    marker.emitScanSegments = RecordScanSegments;
    context->transformStage = &transform;
    context->entropyStage = &entropy;
    context->coefStage = &coef;
    context->mainStage = &main;
    context->markerStage = &marker;
    // The log is shared by the tests, so entries from an earlier case must go before a new one
    // starts.
    calls.clear();
  }
};

TEST(MasterControlTest, HeadersAreWrittenFrameFirst) {
  TestCompressor compressor;
  SetUpFrame(compressor.get(), 40, 24);
  InitMasterStage(compressor.get(), false);
  RecordingStages stages(compressor.get());
  // No pass has begun, so the flag is raised by hand; writeHeaders has to clear it.
  compressor->masterStage->headersPending = true;
  compressor->masterStage->writeHeaders(compressor.get());
  EXPECT_FALSE(compressor->masterStage->headersPending);
  EXPECT_EQ(calls, (std::vector<std::string>{"frame segments", "scan segments"}));
}

// The passes of an image: one streaming pass that writes the headers; or,
// with optimal tables, a statistics pass over the buffered image and then
// the output pass, which writes them.
TEST(MasterControlTest, PassSequence) {
  const struct {
    bool optimizeTables;
    int32_t passesPlanned;
    std::vector<std::string> first, second;
    // The streaming pass only leaves the headers due. In the statistics pass they are not due at
    // all, because the tables they must carry are still being counted.
    bool headersPendingInFirst;
  } kCases[] = {
      {false, 1, {"transform", "entropy", "coef 0", "main 0"}, {}, true},
      {true,
       2,
       {"transform", "entropy gather", "coef 3", "main 0"},
       {"entropy", "coef 2", "frame segments", "scan segments"},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.optimizeTables);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    SetUpFrame(context, 40, 24);
    context->restartRows = 1;
    // Must be set before InitMasterStage, which plans the number of passes from it.
    context->optimizeTables = c.optimizeTables;
    InitMasterStage(context, false);
    RecordingStages stages(context);
    MasterStage* const master = context->masterStage;
    EXPECT_EQ(master->passesPlanned, c.passesPlanned);

    // Both kinds of first pass start the transform and the main stage. The second pass starts
    // neither, as it codes blocks already held by the coefficient stage.
    master->beginPass(context);
    EXPECT_EQ(calls, c.first);
    EXPECT_EQ(master->headersPending, c.headersPendingInFirst);
    EXPECT_EQ(master->lastPass, c.passesPlanned == 1);
    // One restart row of 3 MCU columns.
    EXPECT_EQ(context->restartInterval, 3u);
    calls.clear();
    master->endPass(context);
    EXPECT_EQ(calls, std::vector<std::string>{"entropy end"});
    if (master->lastPass) continue;

    calls.clear();
    master->beginPass(context);
    EXPECT_EQ(calls, c.second);
    EXPECT_FALSE(master->headersPending);
    EXPECT_TRUE(master->lastPass);
    EXPECT_EQ(context->restartInterval, 3u);  // the scan's layout stays
    master->endPass(context);
    EXPECT_EQ(master->scansDone, 1);
    EXPECT_EQ(master->passesDone, 2);
  }
}

//----------------------------------------------------------------------------
// Images started with the real stages

struct StartedImage {
  // Declared before the sink, whose initializer takes the address of this buffer. The vector must
  // not be resized while the sink is in use.
  std::vector<uint8_t> output = std::vector<uint8_t>(1 << 16);
  ByteSink* sink = CreateMemorySink(output.data(), 1 << 16);
  TestCompressor compressor;
  StartedImage() {
    AttachSinkDestination(compressor.get(), sink);
    SetUpFrame(compressor.get(), 40, 24);
  }
  ~StartedImage() { CloseSink(sink); }
};

TEST(MasterControlTest, ImageStartCreatesTheStagesAndOpensThePass) {
  StartedImage image;
  CompressContext* context = image.compressor.get();
  // Must be in place before BeginFrame, which records the features in the context.
  ScopedCpuFeaturesOverride features(CpuMmx);
  BeginFrame(context, true);
  EXPECT_EQ(context->cpuFeatures, CpuMmx);
  EXPECT_NE(context->masterStage, nullptr);
  EXPECT_NE(context->transformStage, nullptr);
  EXPECT_NE(context->entropyStage, nullptr);
  EXPECT_NE(context->coefStage, nullptr);
  EXPECT_NE(context->mainStage, nullptr);
  EXPECT_NE(context->markerStage, nullptr);
  // The input is planes that are already converted and subsampled, so no stages are created for
  // preparation, colour or downsampling.
  EXPECT_EQ(context->prepStage, nullptr);
  EXPECT_EQ(context->colorStage, nullptr);
  EXPECT_EQ(context->downsampleStage, nullptr);
  EXPECT_TRUE(context->masterStage->lastPass);
  EXPECT_TRUE(context->masterStage->headersPending);
  EXPECT_EQ(context->mcuColumns, 3u);
  // Start of image and the JFIF segment only, still in the staging buffer.
  EXPECT_EQ(context->destination->bytesFree, 4096u - 20u);
  // The 20 bytes are 2 for the start marker, FF D8, and 18 for the JFIF segment: its marker and 16
  // bytes of length and content.
  EXPECT_EQ(context->destination->stagingBuffer[0], 0xFF);
  EXPECT_EQ(context->destination->stagingBuffer[1], 0xD8);

  // One band is a row of MCUs: 16 luma rows of 40 samples and 8 rows of 24 for both chroma planes.
  // The rows come from the image pool, so the test does not free them.
  SampleArray bands[3];
  for (int c = 0; c < 3; ++c)
    bands[c] = context->memory->takeSampleRows(
        context, ImagePool, 8 * context->components[c].blockColumns,
        8 * static_cast<uint32_t>(context->components[c].vSampling));
  // The first band of two is enough to make the pending headers go out; the image is deliberately
  // left unfinished.
  WriteRawPlanes(context, bands, 16);
  EXPECT_FALSE(context->masterStage->headersPending);
  // Headers with the standard tables take 623 bytes: the 20 above, 2 * 69 for quantization, 19 for
  // the frame, 2 * 33 + 2 * 183 for Huffman tables and 14 for the scan. Coded data may add to
  // that, hence the inequality.
  EXPECT_LE(context->destination->bytesFree, 4096u - 623u);
}

// Checks that errors from validation, scan choice and unsupported options come out of BeginFrame
// with the same codes and parameters as from the separate steps.
TEST(MasterControlTest, ImageStartErrors) {
  struct Case {
    const char* name;
    void (*setUp)(CompressContext*);
    int32_t code, param0, param1;
  };
  static const Case kCases[] = {
      {"arithmetic coding", [](CompressContext* c) { c->arithmeticCoding = true; },
       ErrArithNotSupported, -9, -9},
      {"scan script",
       [](CompressContext* c) {
         static const int kScript = 0;
         c->scanScript = &kScript;
       },
       ErrNotSupported, -9, -9},
      {"empty image", [](CompressContext* c) { c->imageHeight = 0; }, ErrEmptyImage,
       -9, -9},
      {"width 65501", [](CompressContext* c) { c->imageWidth = 65501; },
       ErrImageTooBig, 65500, -9},
      {"five components",
       [](CompressContext* c) {
         c->inputComponentCount = 5;
         c->inputColorSpace = ColorUnknown;
         SetDefaults(c);
         // Set after SetDefaults so that the defaults cannot undo it.
         c->rawPlaneInput = true;
       },
       ErrTooManyComponents, 5, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh image per case, since a raised error abandons the start partway; the destructor
    // still closes the sink.
    StartedImage image;
    CompressContext* context = image.compressor.get();
    c.setUp(context);
    image.compressor.handler().lastParams[0] = -9;
    image.compressor.handler().lastParams[1] = -9;
    const RaisedError error = CatchRaised([&] { BeginFrame(context, true); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param0);
    EXPECT_EQ(error.param1, c.param1);
  }
}

}  // namespace
