// The six frame drivers: input checks, the compressor's setup for one frame,
// the walk over 16-row stripes with their conversion, padding and
// replication, and the clean-up on every path.
//
// How a fatal error finds its way back: the driver installs FrameErrorExit
// as the error handler's exit. RaiseError, anywhere in the compressor, calls
// it, and it throws FrameAbandoned; the exception unwinds through the
// compressor (which holds no resources of its own on the stack) to the
// driver's catch, which releases the sink and destroys the compressor. The
// exception never leaves the driver.
#include "api/frame_driver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "codec/destination.h"
#include "codec/params_tables.h"
#include "io/byte_sink.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&EncodeFrameBgrx), FrameDriver>);
static_assert(std::is_same_v<decltype(&EncodeFrameBgr), FrameDriver>);
static_assert(std::is_same_v<decltype(&EncodeFrameYuyv), FrameDriver>);
static_assert(std::is_same_v<decltype(&EncodeFrameUyvy), FrameDriver>);
static_assert(std::is_same_v<decltype(&EncodeFrameYvu420), FrameDriver>);
static_assert(std::is_same_v<decltype(&EncodeFrameYuv420), FrameDriver>);

namespace {

//----------------------------------------------------------------------------
// Layouts

enum class LayoutKind { BottomUpRgb, Packed422, Planar420 };

// The stripe kernels of a layout are in the compressor's kernel table.
struct FrameLayout {
  LayoutKind kind;
  uint32_t bytesPerPixel;     // of a row of the RGB and packed layouts
  bool cbPlaneFirst;          // planar: the plane after Y is Cb (else Cr)
};

constexpr FrameLayout kBgrxLayout{LayoutKind::BottomUpRgb, 4, false};
constexpr FrameLayout kBgrLayout{LayoutKind::BottomUpRgb, 3, false};
constexpr FrameLayout kYuyvLayout{LayoutKind::Packed422, 2, false};
constexpr FrameLayout kUyvyLayout{LayoutKind::Packed422, 2, false};
constexpr FrameLayout kYvu420Layout{LayoutKind::Planar420, 1, false};
constexpr FrameLayout kYuv420Layout{LayoutKind::Planar420, 1, true};

// Chroma written for a column or a row that has no chroma sample of its own
// and no neighbour to repeat (a frame 1 pixel wide or high).
constexpr uint8_t NeutralChroma = 128;

// Width times height, held below 2^40 so that products with small factors
// cannot wrap around (anything that large fails the checks anyway).
uint64_t PixelCount(const EncoderSession& session) {
  return std::min<uint64_t>(static_cast<uint64_t>(session.width) * session.height,
                            uint64_t{1} << 40);
}

// An RGB stride must cover one row of pixels.
bool StrideFits(const EncoderSession& session, const FrameLayout& layout) {
  return layout.kind != LayoutKind::BottomUpRgb ||
         static_cast<int64_t>(session.stride) >=
             static_cast<int64_t>(session.width) * layout.bytesPerPixel;
}

// The bytes a frame occupies. RGB rows lie `stride` apart, the last one
// (the image's top row) needs only its own pixels.
uint64_t MinimumInputLength(const EncoderSession& session, const FrameLayout& layout) {
  switch (layout.kind) {
    case LayoutKind::BottomUpRgb:
      if (session.height == 0) return 0;
      return uint64_t{session.height - 1} * static_cast<uint32_t>(session.stride) +
             uint64_t{session.width} * layout.bytesPerPixel;
    case LayoutKind::Packed422:
      return 2 * PixelCount(session);
    case LayoutKind::Planar420:
      return 3 * PixelCount(session) / 2;
  }
  return 0;
}

//----------------------------------------------------------------------------
// The error exit

struct FrameAbandoned {};

[[noreturn]] void FrameErrorExit(CompressContext*) { throw FrameAbandoned{}; }

//----------------------------------------------------------------------------
// Stripes
//
// Every stripe reaches the compressor as full MCU-band planes:
// - the columns beyond the image width, up to the block boundary, repeat the
//   last real column of each row;
// - a stripe's row pairs are kept; an odd last row of a short stripe of 3 or
//   more rows gives way to the row before it; a stripe of a single row is
//   converted as a pair of itself; the last kept rows repeat down the band;
// - odd widths: RGB pairs the last pixel with itself; packed 4:2:2 converts
//   the luma of the closing half pair and repeats the chroma of the last
//   whole pair; planar chroma planes hold w / 2 x h / 2 samples, and a
//   missing last chroma column or row repeats its neighbour;
// - a frame without any chroma sample (packed or planar 1 pixel wide, planar
//   1 row high) gets neutral chroma.

struct Frame {
  const EncoderSession& session;
  const FrameLayout& layout;
  const uint8_t* input;
};

// What a stripe's conversion left in `planes`: rows 0 .. lumaRows - 1 of Y
// and 0 .. chromaRows - 1 of Cb and Cr hold the stripe, each filled from
// column 0 up to its columns count (0: no chroma sample at all).
struct FilledStripe {
  int lumaRows;
  int chromaRows;
  uint32_t lumaColumns;
  uint32_t chromaColumns;
};

// The rows that a stripe of g rows keeps: its row pairs; a last odd row
// gives way to the row before it, except in a stripe of one row.
int KeptLumaRows(int rows) { return rows == 1 ? 1 : rows - rows % 2; }
int KeptChromaRows(int rows) { return std::max(1, rows / 2); }

// RGB and packed 4:2:2 stripes. A single row is converted as a pair of
// itself (pitch 0), so its chroma comes from that row alone.
FilledStripe ConvertStripe(const Frame& frame, uint32_t firstRow, int rows,
                           StripeConverter convert, SampleArray* planes) {
  const EncoderSession& session = frame.session;
  const FrameLayout& layout = frame.layout;
  const uint32_t width = session.width;
  const uint8_t* source;
  ptrdiff_t pitch;
  uint32_t chromaColumns;
  if (layout.kind == LayoutKind::BottomUpRgb) {
    // The stripe's lowest-addressed row is the image row firstRow + rows - 1.
    pitch = session.stride;
    source = frame.input + static_cast<size_t>(session.height - firstRow - rows) *
                               static_cast<size_t>(session.stride);
    chromaColumns = (width + 1) / 2;
  } else {
    pitch = static_cast<ptrdiff_t>(2 * width);
    source = frame.input + static_cast<size_t>(firstRow) * 2 * width;
    chromaColumns = width / 2;
  }
  if (rows == 1) {
    convert(source, 0, planes, 2, static_cast<int>(width));
  } else {
    convert(source, pitch, planes, rows, static_cast<int>(width));
  }
  return {KeptLumaRows(rows), KeptChromaRows(rows), width, chromaColumns};
}

// The planes of a planar frame: Y (w x h) at 0, the two chroma planes of
// Q = w * h / 4 bytes at 4Q and 5Q, each holding h / 2 rows of w / 2 samples.
struct PlanarFrame {
  const uint8_t* luma;
  const uint8_t* cb;
  const uint8_t* cr;
  uint32_t chromaWidth;
};

PlanarFrame LocatePlanes(const Frame& frame) {
  const uint64_t quarter =
      static_cast<uint64_t>(frame.session.width) * frame.session.height / 4;
  const uint8_t* second = frame.input + 4 * quarter;
  const uint8_t* third = frame.input + 5 * quarter;
  const bool cbFirst = frame.layout.cbPlaneFirst;
  return {frame.input, cbFirst ? second : third, cbFirst ? third : second,
          frame.session.width / 2};
}

// A planar stripe copied into `planes`. The chroma rows are the stripe's own;
// a single-row stripe at an odd height has none and repeats the last chroma
// row of the frame, or none at all when the frame is one row high.
FilledStripe CopyPlanarStripe(const Frame& frame, uint32_t firstRow, int rows,
                              PlanarStripeCopier copy, SampleArray* planes) {
  const PlanarFrame planar = LocatePlanes(frame);
  const uint32_t width = frame.session.width;
  uint32_t chromaRow = firstRow / 2;
  int chromaRows = rows / 2;
  if (chromaRows == 0 && chromaRow > 0) {
    chromaRow -= 1;
    chromaRows = 1;
  }
  if (planar.chromaWidth == 0) chromaRows = 0;
  const size_t chromaOffset = static_cast<size_t>(chromaRow) * planar.chromaWidth;
  const int lumaRows = KeptLumaRows(rows);
  copy(planar.luma + static_cast<size_t>(firstRow) * width, planar.cb + chromaOffset,
       planar.cr + chromaOffset, planes, lumaRows, chromaRows, static_cast<int>(width));
  return {lumaRows, KeptChromaRows(rows), width, chromaRows > 0 ? planar.chromaWidth : 0};
}

// Repeats the last filled sample of a row up to its end (neutral chroma when
// nothing was filled).
void PadRow(SampleRow row, uint32_t filled, uint32_t rowWidth) {
  if (filled >= rowWidth) return;
  const uint8_t value = filled > 0 ? row[filled - 1] : NeutralChroma;
  std::memset(row + filled, value, rowWidth - filled);
}

// Pads every kept row to the block boundary, then repeats the last kept row
// down to the end of the MCU band.
void CompleteStripe(const CompressContext* compressor, const FilledStripe& filled,
                    SampleArray* planes) {
  for (int c = 0; c < 3; ++c) {
    const ComponentRecord& component = compressor->components[c];
    const uint32_t rowWidth = 8 * component.blockColumns;
    const int planeRows = 8 * component.vSampling;
    const int kept = c == 0 ? filled.lumaRows : filled.chromaRows;
    const uint32_t columns = c == 0 ? filled.lumaColumns : filled.chromaColumns;
    for (int r = 0; r < kept; ++r) PadRow(planes[c][r], columns, rowWidth);
    CopySampleRows(planes[c], kept - 1, planes[c], kept, planeRows - kept, rowWidth);
  }
}

void WalkStripes(CompressContext* compressor, const Frame& frame, SampleArray* planes) {
  const uint32_t height = frame.session.height;
  const uint32_t stripeRows = 8 * static_cast<uint32_t>(compressor->maxVSampling);
  // Planar stripes are copied too: the compressor reads the copy, one MCU
  // band of compact rows, faster than 32 rows of the caller's planes at once.
  const bool planar = frame.layout.kind == LayoutKind::Planar420;
  const KernelTable& kernels = compressor->kernels;
  while (compressor->rowsAccepted < height) {
    const uint32_t firstRow = compressor->rowsAccepted;
    const int rows = static_cast<int>(std::min(stripeRows, height - firstRow));
    const FilledStripe filled =
        planar ? CopyPlanarStripe(frame, firstRow, rows, kernels.copyPlanarStripe, planes)
               : ConvertStripe(frame, firstRow, rows, kernels.convertStripe, planes);
    CompleteStripe(compressor, filled, planes);
    WriteRawPlanes(compressor, planes, stripeRows);
  }
}

//----------------------------------------------------------------------------
// The frame procedure

void CompressFrame(CompressContext* compressor, ByteSink* sink, const Frame& frame) {
  const EncoderSession& session = frame.session;
  CreateCompressor(compressor, CompressorVersion, sizeof(CompressContext));
  AttachSinkDestination(compressor, sink);
  compressor->imageWidth = session.width;
  compressor->imageHeight = session.height;
  compressor->inputComponentCount = 3;
  compressor->inputColorSpace = session.colorSpace;
  SetDefaults(compressor);
  compressor->densityUnit = 1;
  compressor->xDensity = 0;
  compressor->yDensity = 0;
  SetQuality(compressor, session.quality, true);
  compressor->rawPlaneInput = true;
  BeginFrame(compressor, true);

  SampleArray planes[3];
  for (int c = 0; c < 3; ++c) {
    const ComponentRecord& component = compressor->components[c];
    planes[c] = compressor->memory->takeSampleRows(
        compressor, ImagePool, 8 * component.blockColumns,
        8 * static_cast<uint32_t>(component.vSampling));
  }
  WalkStripes(compressor, frame, planes);
  EndFrame(compressor);
}

// The frame procedure with an output buffer of outputCapacity bytes (more
// than the sink's signed 32-bit capacity can count is limited to that).
int32_t EncodeFrame(EncoderSession* session, const uint8_t* input,
                    const uint32_t* inputLength, uint8_t* output,
                    uint64_t outputCapacity, uint32_t* outputLength,
                    const FrameLayout& layout) {
  if (!StrideFits(*session, layout) || *inputLength < MinimumInputLength(*session, layout)) {
    return ResultInvalidArgument;
  }
  const uint64_t capacity =
      std::min<uint64_t>(outputCapacity, std::numeric_limits<int32_t>::max());
  ByteSink* sink = CreateMemorySink(output, static_cast<int32_t>(capacity));
  if (sink == nullptr) return ResultInvalidArgument;
  CompressContext* compressor = session->compressorMemory;
  if (compressor == nullptr || session->errorMemory == nullptr) {
    CloseSink(sink);
    return ResultInvalidArgument;
  }
  ErrorHandler* handler = InitErrorHandler(session->errorMemory);
  handler->onFatal = FrameErrorExit;
  compressor->errorHandler = handler;

  int32_t result = ResultOk;
  try {
    CompressFrame(compressor, sink, Frame{*session, layout, input});
    *outputLength = static_cast<uint32_t>(SinkPosition(sink));
  } catch (const FrameAbandoned&) {
    result = ResultEncodeFailed;
  }
  CloseSink(sink);
  DestroyCompressor(compressor);
  return result;
}

// The caller's output buffer holds 2 * width * height bytes.
uint64_t RequiredOutput(const EncoderSession& session) { return 2 * PixelCount(session); }

#ifdef MJPEG_TEST_HOOKS
const FrameLayout* LayoutFor(ColorSpace colorSpace) {
  switch (colorSpace) {
    case ColorBgrx: return &kBgrxLayout;
    case ColorRgb: return &kBgrLayout;
    case ColorYuyv: return &kYuyvLayout;
    case ColorUyvy: return &kUyvyLayout;
    case ColorYvuPlanar: return &kYvu420Layout;
    case ColorYuvPlanar: return &kYuv420Layout;
    default: return nullptr;
  }
}
#endif

}  // namespace

//----------------------------------------------------------------------------

int32_t EncodeFrameBgrx(EncoderSession* session, const uint8_t* input,
                        const uint32_t* inputLength, uint8_t* output,
                        uint32_t* outputLength) {
  return EncodeFrame(session, input, inputLength, output, RequiredOutput(*session),
                     outputLength, kBgrxLayout);
}

int32_t EncodeFrameBgr(EncoderSession* session, const uint8_t* input,
                       const uint32_t* inputLength, uint8_t* output,
                       uint32_t* outputLength) {
  return EncodeFrame(session, input, inputLength, output, RequiredOutput(*session),
                     outputLength, kBgrLayout);
}

int32_t EncodeFrameYuyv(EncoderSession* session, const uint8_t* input,
                        const uint32_t* inputLength, uint8_t* output,
                        uint32_t* outputLength) {
  return EncodeFrame(session, input, inputLength, output, RequiredOutput(*session),
                     outputLength, kYuyvLayout);
}

int32_t EncodeFrameUyvy(EncoderSession* session, const uint8_t* input,
                        const uint32_t* inputLength, uint8_t* output,
                        uint32_t* outputLength) {
  return EncodeFrame(session, input, inputLength, output, RequiredOutput(*session),
                     outputLength, kUyvyLayout);
}

int32_t EncodeFrameYvu420(EncoderSession* session, const uint8_t* input,
                          const uint32_t* inputLength, uint8_t* output,
                          uint32_t* outputLength) {
  return EncodeFrame(session, input, inputLength, output, RequiredOutput(*session),
                     outputLength, kYvu420Layout);
}

int32_t EncodeFrameYuv420(EncoderSession* session, const uint8_t* input,
                          const uint32_t* inputLength, uint8_t* output,
                          uint32_t* outputLength) {
  return EncodeFrame(session, input, inputLength, output, RequiredOutput(*session),
                     outputLength, kYuv420Layout);
}

#ifdef MJPEG_TEST_HOOKS
int32_t EncodeFrameWithCapacity(EncoderSession* session, const uint8_t* input,
                                const uint32_t* inputLength, uint8_t* output,
                                uint32_t outputCapacity, uint32_t* outputLength) {
  const FrameLayout* layout = LayoutFor(session->colorSpace);
  if (layout == nullptr) return ResultInvalidArgument;
  return EncodeFrame(session, input, inputLength, output, outputCapacity, outputLength, *layout);
}
#endif

}  // namespace mjpeg
