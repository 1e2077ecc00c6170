// Compressor context: creation checks, the error model, lifecycle states and
// their errors, table re-emission, progress reports, and whole images
// through the lifecycle decoded by independent decoders.
#include "codec/compress_context.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "codec/master_control.h"
#include "codec/params_tables.h"
#include "io/byte_sink.h"
#include "codec/destination.h"
#include "support/compressor_harness.h"
#include "support/decoders.h"

namespace {

using namespace mjpeg;
using mjpeg_test::CatchRaised;
using mjpeg_test::RaisedError;
using mjpeg_test::TestCompressor;
using mjpeg_test::YuvImage;

// A context block as the frame driver holds it: a handler with the throwing
// exit, no compressor yet.
struct RawBlock {
  ErrorHandler handler{};
  CompressContext context{};
  RawBlock() {
    InitErrorHandler(&handler);
    // InitErrorHandler installs DefaultFatalExit, so the throwing exit has to be set after it. The
    // context then points at the sibling member, which means a copied RawBlock would still report
    // to the handler of the block it was copied from.
    handler.onFatal = mjpeg_test::ThrowRaisedError;
    context.errorHandler = &handler;
  }
  // Runs whether or not creation succeeded, and in some tests after an explicit destroy, so it
  // relies on DestroyCompressor accepting a context that has no allocator.
  ~RawBlock() { DestroyCompressor(&context); }
};

// A compressor with the front end's parameters writing into its own buffer.
struct ImageRig {
  // Members are built in declaration order and the sink keeps writing at output.data(), so output
  // must stay declared before sink and must not be resized while the sink is open.
  std::vector<uint8_t> output;
  ByteSink* sink;
  TestCompressor compressor;
  // The capacity is passed on as int32_t, so it has to fit in that type. The sink is attached
  // before the parameters are set, and no frame is begun here, so a test can still change quality
  // or sampling first.
  explicit ImageRig(uint32_t width, uint32_t height, size_t capacity = 1 << 20)
      : output(capacity),
        sink(CreateMemorySink(output.data(), static_cast<int32_t>(capacity))) {
    AttachSinkDestination(compressor.get(), sink);
    mjpeg_test::SetFrontEndParameters(compressor.get(), width, height, 75);
  }
  ~ImageRig() { CloseSink(sink); }
  // Successive images of one rig follow each other in output. Passing the combined length of the
  // earlier streams as `from` cuts out the latest one; `from` must not exceed the sink position.
  std::vector<uint8_t> Stream(size_t from = 0) const {
    return std::vector<uint8_t>(output.begin() + from,
                                output.begin() + SinkPosition(sink));
  }
};

TEST(CompressContextTest, CreationChecksVersionThenSize) {
  struct Case {
    int32_t version;
    size_t size;
    int32_t code, param0, param1;
  };
  constexpr int32_t kSize = sizeof(CompressContext);
  // Each row gives the expected value as param0 and the offered one as param1. The second row is
  // wrong in both version and size and still expects ErrBadVersion, which pins the order of the
  // two checks.
  constexpr Case kCases[] = {
      {61, sizeof(CompressContext), ErrBadVersion, 62, 61},
      {63, sizeof(CompressContext) + 8, ErrBadVersion, 62, 63},
      {62, sizeof(CompressContext) - 1, ErrBadContextSize, kSize, kSize - 1},
      {62, 0, ErrBadContextSize, kSize, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.version << ", " << c.size);
    RawBlock block;
    block.context.memory = reinterpret_cast<PoolAllocator*>(&block);  // stale
    block.context.lifecycleState = 555;
    const RaisedError error =
        CatchRaised([&] { CreateCompressor(&block.context, c.version, c.size); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param0);
    EXPECT_EQ(error.param1, c.param1);
    // A failed creation must clear the stale pointer, because the DestroyCompressor below and the
    // one in ~RawBlock still run on this block and would otherwise take it for a live allocator.
    EXPECT_EQ(block.context.memory, nullptr);
    DestroyCompressor(&block.context);
    EXPECT_EQ(block.context.lifecycleState, StateDestroyed);
  }
}

TEST(CompressContextTest, CreationZeroFillsAndKeepsHandlerAndUserData) {
  // The 64 regular entries are followed by 16 more holding 63, so an index from 64 to 79 still
  // yields 63. The memcmp below covers all 80.
  constexpr uint8_t kNaturalOrder[80] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
      63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
  RawBlock block;
  CompressContext& context = block.context;
  // Filling the block with a non-zero pattern is what gives the null and zero checks below their
  // force: a field that CreateCompressor missed would still hold 0xA5 bytes. The two fields
  // expected to survive are set after the fill.
  std::memset(&context, 0xA5, sizeof(context));
  int userData = 0;
  context.errorHandler = &block.handler;
  context.userData = &userData;
  CreateCompressor(&context, CompressorVersion, sizeof(CompressContext));

  EXPECT_EQ(context.errorHandler, &block.handler);
  EXPECT_EQ(context.userData, &userData);
  EXPECT_NE(context.memory, nullptr);
  EXPECT_EQ(context.lifecycleState, StateStart);
  EXPECT_EQ(context.gamma, 1.0);
  EXPECT_FALSE(context.decoderFlag);
  EXPECT_EQ(std::memcmp(context.naturalOrder, kNaturalOrder, 80), 0);
  EXPECT_EQ(context.progress, nullptr);
  EXPECT_EQ(context.destination, nullptr);
  EXPECT_EQ(context.components, nullptr);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(context.quantTables[slot], nullptr);
    EXPECT_EQ(context.dcHuffTables[slot], nullptr);
    EXPECT_EQ(context.acHuffTables[slot], nullptr);
  }
  EXPECT_EQ(context.scriptBuffer, nullptr);
  EXPECT_EQ(context.masterStage, nullptr);
  EXPECT_EQ(context.imageWidth, 0u);
  EXPECT_EQ(context.restartInterval, 0u);
  EXPECT_EQ(context.cpuFeatures, 0u);
  EXPECT_FALSE(context.rawPlaneInput);
  EXPECT_EQ(context.customHeader, nullptr);
}

TEST(CompressContextTest, ErrorHandlerInitAndReset) {
  ErrorHandler handler;
  std::memset(&handler, 0x5A, sizeof(handler));
  // Read before the initialisation so that the comparison below can show InitErrorHandler leaves
  // onMessage alone.
  void (*const message)(CompressContext*, int32_t) = handler.onMessage;
  EXPECT_EQ(InitErrorHandler(&handler), &handler);
  EXPECT_EQ(handler.onFatal, DefaultFatalExit);
  EXPECT_EQ(handler.onReset, ResetErrorHandler);
  EXPECT_EQ(handler.onMessage, message);
  EXPECT_EQ(handler.lastCode, 0);
  EXPECT_EQ(handler.verbosity, 0);
  EXPECT_EQ(handler.warnings, 0);
  // Four untouched 0x5A bytes read as one int32_t, so the parameters are not cleared by the
  // initialisation either.
  EXPECT_EQ(handler.lastParams[0], 0x5A5A5A5A);

  CompressContext context{};
  context.errorHandler = &handler;
  // Reset is narrower than initialisation: the code and the warning count go back to 0, while
  // verbosity, a setting that InitErrorHandler does clear, keeps its 2.
  handler.lastCode = 37;
  handler.warnings = 4;
  handler.verbosity = 2;
  ResetErrorHandler(&context);
  EXPECT_EQ(handler.lastCode, 0);
  EXPECT_EQ(handler.warnings, 0);
  EXPECT_EQ(handler.verbosity, 2);
  EXPECT_EQ(handler.lastParams[0], 0x5A5A5A5A);
}

TEST(CompressContextTest, RaisedErrorsKeepParametersNotPassed) {
  struct Case {
    int arguments;
    int32_t param0, param1;
  };
  // The handler starts with 111 and 222. Raising with the single argument 7 overwrites the first
  // slot only, giving 7 and 222; with no argument both old values remain.
  constexpr Case kCases[] = {{0, 111, 222}, {1, 7, 222}, {2, 7, 9}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    TestCompressor compressor;
    compressor.handler().lastParams[0] = 111;
    compressor.handler().lastParams[1] = 222;
    // RaiseError leaves by an exception, so no else is needed: the first call reached is the last
    // one to run, and the two-argument call is reached only when neither condition holds.
    const RaisedError error = CatchRaised([&] {
      if (c.arguments == 0) RaiseError(compressor.get(), 5);
      if (c.arguments == 1) RaiseError(compressor.get(), 5, 7);
      RaiseError(compressor.get(), 5, 7, 9);
    });
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(compressor.handler().lastCode, 5);
    EXPECT_EQ(error.param0, c.param0);
    EXPECT_EQ(error.param1, c.param1);
  }
}

TEST(CompressContextTest, DefaultExitDestroysTheCompressorAndThrows) {
  ErrorHandler handler{};
  CompressContext context{};
  // The handler is used as initialised, without the throwing test exit, because DefaultFatalExit
  // itself is under test here.
  context.errorHandler = InitErrorHandler(&handler);
  CreateCompressor(&context, CompressorVersion, sizeof(CompressContext));
  // Gives the image pool something to hold, so the exit has to tear down a compressor with a live
  // allocation.
  context.memory->takeSmall(&context, ImagePool, 100);
  try {
    RaiseError(&context, ErrImageTooBig, 65500);
    FAIL() << "RaiseError returned";
  } catch (const CompressorAborted& aborted) {
    EXPECT_EQ(aborted.code, ErrImageTooBig);
  }
  EXPECT_EQ(context.memory, nullptr);
  EXPECT_EQ(context.lifecycleState, StateDestroyed);
  // The handler is a separate object that the context only points to, so its parameters can still
  // be read after the compressor has been destroyed.
  EXPECT_EQ(handler.lastParams[0], 65500);
}

TEST(CompressContextDeathTest, AnExitThatReturnsEndsTheProcess) {
  ErrorHandler handler{};
  CompressContext context{};
  context.errorHandler = InitErrorHandler(&handler);
  // Callers of RaiseError count on it not coming back, so a handler that breaks this rule must end
  // the process. The context is never created, since raising an error needs no more than its
  // handler.
  handler.onFatal = [](CompressContext*) {};
  EXPECT_DEATH(RaiseError(&context, ErrOutputWrite), "");
}

TEST(CompressContextTest, LifecycleStateErrors) {
  struct Case {
    const char* name;
    // A plain function pointer, so the actions are lambdas without captures and receive the
    // compressor as their argument.
    void (*action)(CompressContext*);
    int32_t code, param0;
  };
  // State errors report the state found as param0. The two row-count errors pass no parameter, so
  // the -1 stored before each action must still be there. Null planes are enough because these
  // calls are expected to fail before any sample is read.
  static const Case kCases[] = {
      {"rows before the image starts",
       [](CompressContext* c) { WriteRawPlanes(c, nullptr, 16); }, ErrBadState,
       StateStart},
      {"end before the image starts", [](CompressContext* c) { EndFrame(c); },
       ErrBadState, StateStart},
      {"image started twice",
       [](CompressContext* c) {
         // The first call moves the compressor to StateRawOk, and that is the state the second one
         // reports.
         BeginFrame(c, true);
         BeginFrame(c, true);
       },
       ErrBadState, StateRawOk},
      {"fewer rows than a band",
       [](CompressContext* c) {
         // With luma sampled 2 x 2 a band is 2 * 8 = 16 rows, so an offer of 8 cannot fill one.
         BeginFrame(c, true);
         WriteRawPlanes(c, nullptr, 8);
       },
       ErrRawRowsTooFew, -1},
      {"end before every row",
       [](CompressContext* c) {
         BeginFrame(c, true);
         EndFrame(c);
       },
       ErrTooFewRows, -1},
      {"end after a destroyed compressor",
       [](CompressContext* c) {
         DestroyCompressor(c);
         EndFrame(c);
       },
       ErrBadState, StateDestroyed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, since a raised error can leave the compressor in the middle of a
    // frame.
    ImageRig rig(40, 24);
    rig.compressor.handler().lastParams[0] = -1;
    const RaisedError error =
        CatchRaised([&] { c.action(rig.compressor.get()); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param0);
  }
}

TEST(CompressContextTest, RowsAcceptedAdvanceByOneBand) {
  ImageRig rig(40, 24);
  CompressContext* context = rig.compressor.get();
  const YuvImage planes = mjpeg_test::MakeTestPlanes(40, 24, false);
  BeginFrame(context, true);
  EXPECT_EQ(context->lifecycleState, StateRawOk);
  EXPECT_EQ(context->rowsAccepted, 0u);
  SampleArray bands[3];
  // Sized after BeginFrame, in whole blocks. At width 40 luma needs 5 block columns, 40 samples by
  // 16 rows; chroma is 20 samples wide, which rounds up to 3 block columns, 24 samples by 8 rows.
  for (int c = 0; c < 3; ++c)
    bands[c] = context->memory->takeSampleRows(
        context, ImagePool, 8 * context->components[c].blockColumns,
        8 * static_cast<uint32_t>(context->components[c].vSampling));
  EXPECT_EQ(WriteRawPlanes(context, bands, 16), 16u);
  EXPECT_EQ(context->rowsAccepted, 16u);
  EXPECT_EQ(WriteRawPlanes(context, bands, 40), 16u);  // extra rows stay
  // Rows are counted in whole bands, so the count ends at 32 although the image has 24 rows.
  // EndFrame must accept a count above the height.
  EXPECT_EQ(context->rowsAccepted, 32u);
  EndFrame(context);
  EXPECT_EQ(context->lifecycleState, StateStart);
  // Ending the frame releases the whole image pool, including the band buffers taken above, so
  // `bands` must not be used from here on.
  EXPECT_EQ(context->memory->smallPools[ImagePool], nullptr);
  EXPECT_EQ(context->memory->largeBlocks[ImagePool], nullptr);
}

// A second image of one compressor repeats the stream when every table is
// written again, and leaves out the two DQT and four DHT segments (570
// bytes) when the tables are still marked written.
TEST(CompressContextTest, SecondImageWritesTablesOnlyWhenAsked) {
  const YuvImage planes = mjpeg_test::MakeTestPlanes(40, 24, true);
  ImageRig rig(40, 24);
  CompressContext* context = rig.compressor.get();
  mjpeg_test::WriteImage(context, planes);
  const std::vector<uint8_t> first = rig.Stream();
  ASSERT_GT(first.size(), 623u);
  EXPECT_TRUE(context->quantTables[0]->written);
  EXPECT_TRUE(context->acHuffTables[1]->written);

  // After the first image the tables are marked written. Passing true has them sent again, which
  // must reproduce the first stream byte for byte; the third image passes false and relies on the
  // marks left by this one.
  mjpeg_test::WriteImage(context, planes, true);
  const std::vector<uint8_t> again = rig.Stream(first.size());
  EXPECT_EQ(again, first);

  mjpeg_test::WriteImage(context, planes, false);
  const std::vector<uint8_t> withoutTables =
      rig.Stream(first.size() + again.size());
  ASSERT_EQ(withoutTables.size() + 570, first.size());
  // Without the 570 table bytes, what stood at offset 623 of the first stream moves to 623 - 570 =
  // 53. Everything from there to the end must be unchanged.
  EXPECT_TRUE(std::equal(first.begin() + 623, first.end(),
                         withoutTables.begin() + 53));
}

TEST(CompressContextTest, MarkTablesWrittenSkipsEmptySlots) {
  TestCompressor compressor;
  compressor->inputComponentCount = 3;
  compressor->inputColorSpace = ColorYcbcr;
  SetDefaults(compressor.get());
  // The sequence sets, clears and sets again, so both directions of the change are seen.
  // SetDefaults fills slots 0 and 1 only, and marking must step over the null slots 2 and 3
  // without creating tables there.
  for (bool written : {true, false, true}) {
    SCOPED_TRACE(written);
    MarkTablesWritten(compressor.get(), written);
    for (int slot = 0; slot < 2; ++slot) {
      EXPECT_EQ(compressor->quantTables[slot]->written, written);
      EXPECT_EQ(compressor->dcHuffTables[slot]->written, written);
      EXPECT_EQ(compressor->acHuffTables[slot]->written, written);
    }
    for (int slot = 2; slot < 4; ++slot) {
      EXPECT_EQ(compressor->quantTables[slot], nullptr);
      EXPECT_EQ(compressor->dcHuffTables[slot], nullptr);
      EXPECT_EQ(compressor->acHuffTables[slot], nullptr);
    }
  }
}

TEST(CompressContextTest, AbortAndDestroyAreSafeRepeatedly) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  // Taken before the image-pool allocation, so that equality after the abort shows the image pool
  // was given back while the permanent allocations stayed.
  const int32_t total = context->memory->totalAllocated;
  context->memory->takeSmall(context, ImagePool, 64);
  // The state is set by hand to stand for a frame under way, which spares the test from beginning
  // one.
  context->lifecycleState = StateRawOk;
  AbortCompressor(context);
  EXPECT_EQ(context->lifecycleState, StateStart);
  EXPECT_EQ(context->memory->totalAllocated, total);

  DestroyCompressor(context);
  EXPECT_EQ(context->memory, nullptr);
  EXPECT_EQ(context->lifecycleState, StateDestroyed);
  // Aborting a destroyed compressor must not put it back to StateStart, which would make a context
  // without an allocator look ready for use.
  AbortCompressor(context);
  EXPECT_EQ(context->lifecycleState, StateDestroyed);
  DestroyCompressor(context);
  EXPECT_EQ(context->lifecycleState, StateDestroyed);
}

// Progress: each band reports the rows accepted before it out of the image
// height; the pass start reports one pass planned, none done.
std::vector<std::pair<int32_t, int32_t>> progressCalls;

// The callback receives only the context, so the calls are gathered in a global. The test clears
// it first because it keeps its contents between runs.
void RecordProgress(CompressContext* context) {
  progressCalls.emplace_back(context->progress->passCounter,
                             context->progress->passLimit);
}

TEST(CompressContextTest, ProgressIsReportedPerBand) {
  ImageRig rig(40, 40);
  CompressContext* context = rig.compressor.get();
  ProgressRecord progress{};
  progress.onProgress = RecordProgress;
  // Starts at a value that the pass start has to overwrite, so the 0 checked below cannot be left
  // over from the initialisation.
  progress.completedPasses = -1;
  context->progress = &progress;
  progressCalls.clear();
  mjpeg_test::WriteImage(context, mjpeg_test::MakeTestPlanes(40, 40, false));
  // 40 rows make three bands of 16. Each report comes before its own band is counted, hence 0, 16
  // and 32, and no report shows the image as complete.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {0, 40}, {16, 40}, {32, 40}};
  EXPECT_EQ(progressCalls, expected);
  EXPECT_EQ(progress.completedPasses, 0);
  EXPECT_EQ(progress.totalPasses, 1);
}

// A suspending destination: once the headers are out, every full staging
// buffer is refused, and the test drains what the compressor committed before
// offering the same planes again.
struct SuspendingDestination {
  Destination record{};
  uint8_t staging[1024];
  std::vector<uint8_t> stream;
  bool refuse = false;
  int refusals = 0;

  // Moves the bytes from the start of staging up to nextByte into the stream, then makes the whole
  // buffer free again. Whatever the compressor wrote but has not committed to nextByte is dropped
  // and must be produced again.
  void Drain() {
    stream.insert(stream.end(), staging, record.nextByte);
    record.nextByte = staging;
    record.bytesFree = sizeof(staging);
  }
};
// The destination callbacks get only the context, so they find the test's object here. It must be
// set before BeginFrame, and only one such destination can be in use at a time.
SuspendingDestination* suspending = nullptr;

void SuspendingStart(CompressContext*) {
  suspending->record.nextByte = suspending->staging;
  suspending->record.bytesFree = sizeof(suspending->staging);
}

bool SuspendingBufferFull(CompressContext*) {
  // A refusal leaves staging and nextByte as they are, so the committed position stays valid for
  // the drain that the test does afterwards.
  if (suspending->refuse) {
    ++suspending->refusals;
    return false;
  }
  // When the buffer is accepted as full, all of staging counts as output. nextByte is moved to the
  // end first, as Drain would otherwise stop at the last committed position.
  suspending->record.nextByte = suspending->staging + sizeof(suspending->staging);
  suspending->Drain();
  return true;
}

void SuspendingFinish(CompressContext*) { suspending->Drain(); }

TEST(CompressContextTest, RefusedBandsAreOfferedAgainWithTheSamePlanes) {
  const YuvImage planes = mjpeg_test::MakeTestPlanes(96, 64, true);
  // The reference is the same image compressed without suspension; the drained pieces put together
  // must equal it exactly.
  const std::vector<uint8_t> expected = mjpeg_test::CompressPlanes(planes, 75);
  SuspendingDestination destination;
  destination.record.onStart = SuspendingStart;
  destination.record.onBufferFull = SuspendingBufferFull;
  destination.record.onFinish = SuspendingFinish;
  suspending = &destination;

  TestCompressor compressor;
  CompressContext* context = compressor.get();
  context->destination = &destination.record;
  mjpeg_test::SetFrontEndParameters(context, 96, 64, 75);
  BeginFrame(context, true);
  SampleArray bands[3];
  for (int c = 0; c < 3; ++c)
    bands[c] = context->memory->takeSampleRows(
        context, ImagePool, 8 * context->components[c].blockColumns,
        8 * static_cast<uint32_t>(context->components[c].vSampling));
  const std::vector<uint8_t>* sources[3] = {&planes.y, &planes.cb, &planes.cr};
  int zeroResults = 0;
  while (context->rowsAccepted < 64) {
    // rowsAccepted moves by 16 per band, so 32 accepted rows select band 2, whose luma starts at
    // source row 32 and chroma at row 16.
    const uint32_t band = context->rowsAccepted / 16;
    for (int c = 0; c < 3; ++c) {
      const ComponentRecord& component = context->components[c];
      const uint32_t rows = 8 * static_cast<uint32_t>(component.vSampling);
      for (uint32_t r = 0; r < rows; ++r) {
        // Clamping repeats the last row, and below the last column, to fill whole blocks. At 96 x
        // 64 luma and the 48 x 32 chroma both end on block boundaries, so the clamps would only
        // take effect at other sizes.
        const uint32_t row = std::min(band * rows + r, component.sampleRows - 1);
        const uint8_t* source = sources[c]->data() + row * component.sampleColumns;
        for (uint32_t x = 0; x < 8 * component.blockColumns; ++x)
          bands[c][r][x] = source[std::min(x, component.sampleColumns - 1)];
      }
    }
    // Offers one band until it is taken. A result of 0 must leave rowsAccepted alone, and the
    // bands are not refilled in between; draining makes room, so the next call can get further
    // than the last.
    for (;;) {
      const uint32_t before = context->rowsAccepted;
      const uint32_t taken = WriteRawPlanes(context, bands, 16);
      destination.refuse = true;  // the headers are out
      if (taken != 0) break;
      ++zeroResults;
      EXPECT_EQ(context->rowsAccepted, before);
      // Bounds the retries, so that a compressor making no headway fails the test instead of
      // looping forever.
      ASSERT_LT(zeroResults, 100);
      destination.Drain();
    }
  }
  EXPECT_GT(zeroResults, 1);
  // One refusal must end the call at once: asking again within the same call would make refusals
  // outnumber the zero results.
  EXPECT_EQ(zeroResults, destination.refusals);
  // EndFrame is called once, with no retry around it, so the bytes it still has to write must be
  // accepted.
  destination.refuse = false;
  EndFrame(context);
  EXPECT_EQ(destination.stream, expected);
  suspending = nullptr;
}

// Planes of a frame whose luma is sampled h x v over chroma sampled 1 x 1:
// chroma ceil(width / h) x ceil(height / v).
YuvImage MakeSampledPlanes(uint32_t width, uint32_t height, bool detailed, int32_t h, int32_t v) {
  YuvImage planes = mjpeg_test::MakeTestPlanes(width, height, detailed);
  if (h == 2 && v == 2) return planes;
  // Rounds up so that a partial last group still gets a chroma sample: a width of 17 with h = 2
  // gives (17 + 1) / 2 = 9, and a height of 33 with v = 1 stays 33.
  const uint32_t chromaWidth = (width + h - 1) / h, chromaHeight = (height + v - 1) / v;
  // Each chroma plane is the luma of a test image of chroma size. The differing last arguments, 2
  // and 3, keep the calls for the two planes apart.
  planes.cb = mjpeg_test::MakeTestPlanes(chromaWidth, chromaHeight, detailed, 2).y;
  planes.cr = mjpeg_test::MakeTestPlanes(chromaWidth, chromaHeight, detailed, 3).y;
  return planes;
}

// The frame header's sampling byte of each component (H in the high four
// bits, V in the low four).
std::vector<int> FrameSampling(const std::vector<uint8_t>& stream) {
  // The bound keeps the furthest read, i + 17, inside the stream. Marker, length, precision,
  // height, width and component count take 10 bytes, then each component takes 3 with its sampling
  // byte second, giving offsets 11, 14 and 17.
  for (size_t i = 0; i + 18 < stream.size(); ++i) {
    if (stream[i] != 0xFF || (stream[i + 1] != 0xC0 && stream[i + 1] != 0xC1)) continue;
    return {stream[i + 11], stream[i + 14], stream[i + 17]};
  }
  // An empty result cannot equal the three expected bytes, so a stream without a frame header
  // fails the caller's comparison.
  return {};
}

// Whole images through the lifecycle, decoded by stb_image and by ffmpeg:
// the front end's 4:2:0 layout, and luma sampled 2 x 1 (4:2:2).
TEST(CompressContextTest, ImagesDecodeInIndependentDecoders) {
  struct Case {
    uint32_t width, height;
    bool detailed;
    int32_t quality;
    double minPsnr;  // luma against the source plane, dB
    // Rows that leave these two out get the 4:2:0 layout.
    int32_t lumaH = 2, lumaV = 2;
  };
  constexpr Case kCases[] = {
      {40, 24, false, 50, 34}, {40, 24, true, 75, 30},  {40, 24, false, 100, 45},
      {1, 1, false, 75, 40},   {1, 1, true, 100, 40},   {17, 33, true, 50, 26},
      {64, 48, false, 75, 38}, {130, 18, true, 100, 40},
      {40, 24, false, 75, 40, 2, 1}, {17, 33, true, 75, 28, 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q" << c.quality
                                    << (c.detailed ? " detailed" : "") << " luma " << c.lumaH
                                    << "x" << c.lumaV);
    const YuvImage planes = MakeSampledPlanes(c.width, c.height, c.detailed, c.lumaH, c.lumaV);
    ImageRig rig(c.width, c.height);
    // Replaces the quality of 75 set by the rig. This and the sampling factors must be in place
    // before WriteImage begins the frame.
    SetQuality(rig.compressor.get(), c.quality, true);
    rig.compressor->components[0].hSampling = c.lumaH;
    rig.compressor->components[0].vSampling = c.lumaV;
    mjpeg_test::WriteImage(rig.compressor.get(), planes);
    const std::vector<uint8_t> stream = rig.Stream();
    // An ASSERT, because the checks that follow index the first two and last two bytes, the start
    // and end of image markers.
    ASSERT_GE(stream.size(), 625u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0xD8);
    EXPECT_EQ(stream[stream.size() - 2], 0xFF);
    EXPECT_EQ(stream.back(), 0xD9);
    // The high four bits hold H, so 2 x 2 gives 2 * 16 + 2 = 0x22 and 2 x 1 gives 0x21; chroma
    // stays 1 x 1, 0x11.
    EXPECT_EQ(FrameSampling(stream), (std::vector<int>{c.lumaH * 16 + c.lumaV, 0x11, 0x11}));

    mjpeg_test::RgbImage rgb;
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(stream.data(), stream.size(), &rgb));
    EXPECT_EQ(rgb.width, static_cast<int>(c.width));
    EXPECT_EQ(rgb.height, static_cast<int>(c.height));
    // stb's RGB output is clamped and rounded, which bounds how close its
    // luma can come back; it only has to show the same picture.
    YuvImage fromStb;
    mjpeg_test::RgbToYcbcr(rgb, &fromStb);
    EXPECT_GE(mjpeg_test::Psnr(fromStb.y, planes.y), 20);

    // Without ffmpeg the case still counts as passed on the marker, sampling and stb_image checks
    // alone; the per-case minPsnr is then not applied.
    if (!mjpeg_test::FfmpegAvailable()) continue;
    YuvImage fromFfmpeg;
    ASSERT_TRUE(mjpeg_test::DecodeWithFfmpeg(stream.data(), stream.size(), &fromFfmpeg));
    EXPECT_EQ(fromFfmpeg.width, static_cast<int>(c.width));
    EXPECT_EQ(fromFfmpeg.height, static_cast<int>(c.height));
    EXPECT_GE(mjpeg_test::Psnr(fromFfmpeg.y, planes.y), c.minPsnr);
    // DecodeWithFfmpeg gives the chroma as 4:2:0, which is the stream's own
    // only for that layout.
    if (c.lumaH != 2 || c.lumaV != 2) continue;
    // Chroma is allowed 6 dB less than luma: a case with a minimum of 34 asks 28 of each chroma
    // plane.
    EXPECT_GE(mjpeg_test::Psnr(fromFfmpeg.cb, planes.cb), c.minPsnr - 6);
    EXPECT_GE(mjpeg_test::Psnr(fromFfmpeg.cr, planes.cr), c.minPsnr - 6);
  }
}

}  // namespace
