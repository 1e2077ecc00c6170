// The extended interface's encoder: creation of its compressor and constant
// parts, the checks of a caller's frame, the walk over its MCU bands with
// their conversion and padding, and the retries at lower qualities.
//
// A fatal error anywhere in the compressor reaches EncoderErrorExit, which
// throws EncoderAbandoned; the frame procedure catches it, gives the image's
// memory back and returns the compressor to its start state, so the encoder
// goes on with the next frame.
#include "api/frame_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/params_tables.h"
#include "io/platform_heap.h"

namespace mjpeg {

namespace {

struct EncoderAbandoned {};

[[noreturn]] void EncoderErrorExit(CompressContext*) { throw EncoderAbandoned{}; }

int32_t ResultOfAbandonedFrame(const CompressContext* compressor) {
  switch (compressor->errorHandler->lastCode) {
    case ErrOutputWrite: return MJPEG_ERROR_OUTPUT_TOO_SMALL;
    case ErrOutOfMemory: return MJPEG_ERROR_OUT_OF_MEMORY;
    default: return MJPEG_ERROR_INTERNAL;
  }
}

// The components' sampling factors: luma first, the chroma ones 1 x 1.
struct Sampling {
  int32_t components;
  int32_t lumaH;
  int32_t lumaV;
};

Sampling SamplingOf(OutputSampling sampling) {
  switch (sampling) {
    case OutputSampling::S420: return {3, 2, 2};
    case OutputSampling::S422: return {3, 2, 1};
    case OutputSampling::S444: return {3, 1, 1};
    case OutputSampling::Gray: break;
  }
  return {1, 1, 1};
}

// The compressor's parameters for every frame, and the band planes: for
// component c, 8 v rows of the component's block columns.
void SetUpCompressor(MJPEG_Encoder* encoder) {
  CompressContext* const compressor = encoder->compressor;
  const EncoderSettings& settings = encoder->settings;
  const Sampling sampling = SamplingOf(settings.sampling);
  CreateCompressor(compressor, CompressorVersion, sizeof(CompressContext));
  AttachBufferDestination(compressor, encoder->target);
  compressor->imageWidth = settings.width;
  compressor->imageHeight = settings.height;
  compressor->inputComponentCount = sampling.components;
  compressor->inputColorSpace = sampling.components == 1 ? ColorGrayscale : ColorYcbcr;
  SetDefaults(compressor);
  compressor->components[0].hSampling = sampling.lumaH;
  compressor->components[0].vSampling = sampling.lumaV;
  SetQuality(compressor, encoder->quality, true);
  encoder->tablesQuality = encoder->quality;
  compressor->rawPlaneInput = true;
  compressor->restartRows = static_cast<int32_t>(settings.restartRows);
  compressor->optimizeTables = settings.optimizeHuffman;
  compressor->customHeader = encoder->header;
  compressor->customHeaderLength = static_cast<uint32_t>(encoder->headerLength);
  compressor->cpuFeatures = DetectCpuFeatures();
  compressor->kernels = SelectExactKernels(compressor->cpuFeatures);
  compressor->kernelsPreset = true;
  compressor->keepStages = true;

  const int32_t width = static_cast<int32_t>(settings.width);
  for (int32_t c = 0; c < sampling.components; ++c) {
    const int32_t h = c == 0 ? sampling.lumaH : 1;
    const int32_t v = c == 0 ? sampling.lumaV : 1;
    const uint32_t blockColumns =
        static_cast<uint32_t>(DivRoundUp(width * h, sampling.lumaH * 8));
    encoder->planes[c] = compressor->memory->takeSampleRows(
        compressor, PermanentPool, 8 * blockColumns, static_cast<uint32_t>(8 * v));
  }
}

//----------------------------------------------------------------------------
// The caller's frame

// A plane as the walk reads it: its top row and the distance to the next.
struct PlaneRows {
  const uint8_t* top;
  ptrdiff_t stride;
};

struct CheckedFrame {
  PlaneRows planes[3];
};

// The lowest and one past the highest address a plane's rows touch, or
// false when they do not fit the address space.
bool PlaneSpan(const uint8_t* top, ptrdiff_t stride, const PlaneShape& shape, uintptr_t* low,
               uintptr_t* high) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(top);
  const uintptr_t magnitude = stride < 0 ? static_cast<uintptr_t>(0) - static_cast<uintptr_t>(stride)
                                         : static_cast<uintptr_t>(stride);
  uintptr_t reach;
  if (__builtin_mul_overflow(magnitude, uintptr_t{shape.rows - 1}, &reach)) return false;
  const uintptr_t first = stride < 0 ? base - reach : base;
  if (stride < 0 && reach > base) return false;
  const uintptr_t last = stride < 0 ? base : base + reach;
  if (stride >= 0 && last < base) return false;
  if (shape.rowBytes > UINTPTR_MAX - last) return false;
  *low = first;
  *high = last + static_cast<uintptr_t>(shape.rowBytes);
  return true;
}

int32_t CheckFrame(const EncoderSettings& settings, const MJPEG_Frame& frame,
                   const uint8_t* output, size_t capacity, CheckedFrame* checked) {
  const uintptr_t outputLow = reinterpret_cast<uintptr_t>(output);
  const uintptr_t outputHigh = outputLow + capacity;
  if (outputHigh < outputLow) return MJPEG_ERROR_TOO_LARGE;
  for (int p = 0; p < PlaneCount(settings); ++p) {
    if (frame.plane[p] == nullptr) return MJPEG_ERROR_NULL_POINTER;
    const PlaneShape shape = PlaneShapeOf(settings, p);
    if (shape.rowBytes > static_cast<uint64_t>(PTRDIFF_MAX)) return MJPEG_ERROR_TOO_LARGE;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(shape.rowBytes);
    const ptrdiff_t stride = frame.stride[p] == 0 ? rowBytes : frame.stride[p];
    if (stride == PTRDIFF_MIN || (stride < 0 ? -stride : stride) < rowBytes)
      return MJPEG_ERROR_STRIDE;
    uintptr_t low;
    uintptr_t high;
    if (!PlaneSpan(frame.plane[p], stride, shape, &low, &high)) return MJPEG_ERROR_TOO_LARGE;
    if (capacity > 0 && low < outputHigh && outputLow < high) return MJPEG_ERROR_OVERLAP;
    checked->planes[p] = {frame.plane[p], stride};
  }
  if (settings.swapChromaPlanes) std::swap(checked->planes[1], checked->planes[2]);
  return MJPEG_OK;
}

//----------------------------------------------------------------------------
// Bands

// Whether plane p of the layout has one row for every two pixel rows.
bool HalfHeightPlane(PixelLayout layout, int p) {
  return p > 0 && (layout == PixelLayout::Nv12 || layout == PixelLayout::Nv21 ||
                   layout == PixelLayout::I420);
}

// Repeats the last of `filled` samples of a row up to rowWidth.
void PadRow(SampleRow row, uint32_t filled, uint32_t rowWidth) {
  if (filled < rowWidth) std::memset(row + filled, row[filled - 1], rowWidth - filled);
}

// Pads the rows a converter filled to the block boundary, and repeats the
// last one down to the end of the band.
void CompleteBand(const CompressContext* compressor, OutputSampling sampling, int rows,
                  uint32_t width, SampleArray* planes) {
  for (int c = 0; c < compressor->componentCount; ++c) {
    const ComponentRecord& component = compressor->components[c];
    const uint32_t rowWidth = 8 * component.blockColumns;
    const int planeRows = 8 * component.vSampling;
    int filledRows = rows;
    uint32_t filledColumns = width;
    if (c > 0 && sampling != OutputSampling::S444) filledColumns = (width + 1) / 2;
    if (c > 0 && sampling == OutputSampling::S420) filledRows = (rows + 1) / 2;
    for (int r = 0; r < filledRows; ++r) PadRow(planes[c][r], filledColumns, rowWidth);
    CopySampleRows(planes[c], filledRows - 1, planes[c], filledRows, planeRows - filledRows,
                   rowWidth);
  }
}

void WalkBands(MJPEG_Encoder* encoder, const CheckedFrame& frame) {
  CompressContext* const compressor = encoder->compressor;
  const EncoderSettings& settings = encoder->settings;
  const uint32_t bandRows = McuRowHeight(settings.sampling);
  for (uint32_t firstRow = 0; firstRow < settings.height; firstRow += bandRows) {
    const int rows = static_cast<int>(std::min(bandRows, settings.height - firstRow));
    BandSource source{};
    for (int p = 0; p < PlaneCount(settings); ++p) {
      const uint32_t row = HalfHeightPlane(settings.layout, p) ? firstRow / 2 : firstRow;
      source.plane[p] = frame.planes[p].top + static_cast<ptrdiff_t>(row) * frame.planes[p].stride;
      source.stride[p] = frame.planes[p].stride;
    }
    encoder->convert(source, rows, static_cast<int>(settings.width), encoder->transform,
                     encoder->planes);
    CompleteBand(compressor, settings.sampling, rows, settings.width, encoder->planes);
    WriteRawPlanes(compressor, encoder->planes, bandRows);
  }
}

// One attempt at `quality`: MJPEG_OK with the stream's length in `length`.
int32_t EncodeAtQuality(MJPEG_Encoder* encoder, const CheckedFrame& frame, int32_t quality,
                        uint8_t* output, size_t capacity, size_t* length) {
  CompressContext* const compressor = encoder->compressor;
  BufferTarget* const target = encoder->target;
  target->start = output;
  target->capacity = capacity;
  try {
    if (quality != encoder->tablesQuality) {
      encoder->tablesQuality = 0;
      SetQuality(compressor, quality, true);
      encoder->tablesQuality = quality;
    }
    BeginFrame(compressor, true);
    WalkBands(encoder, frame);
    EndFrame(compressor);
  } catch (const EncoderAbandoned&) {
    AbortCompressor(compressor);
    return ResultOfAbandonedFrame(compressor);
  }
  *length = target->length;
  return MJPEG_OK;
}

// The next quality to try after a frame did not fit: about a fifth lower.
int32_t LowerQuality(int32_t quality, int32_t minQuality) {
  return std::max(minQuality, quality - std::max(1, quality / 5));
}

}  // namespace

//----------------------------------------------------------------------------

MJPEG_Encoder* CreateFrameEncoder(const EncoderSettings& settings, int32_t* result) {
  auto* encoder = static_cast<MJPEG_Encoder*>(HeapAllocateZeroed(sizeof(MJPEG_Encoder)));
  if (encoder == nullptr) {
    *result = MJPEG_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  encoder->settings = settings;
  encoder->settings.segments = nullptr;
  encoder->quality = settings.quality;
  encoder->headerLength = HeaderBytes(settings);
  encoder->compressor = static_cast<CompressContext*>(HeapAllocateZeroed(sizeof(CompressContext)));
  encoder->errorHandler = static_cast<ErrorHandler*>(HeapAllocateZeroed(sizeof(ErrorHandler)));
  encoder->target = static_cast<BufferTarget*>(HeapAllocateZeroed(sizeof(BufferTarget)));
  encoder->header = static_cast<uint8_t*>(HeapAllocate(encoder->headerLength));
  if (encoder->compressor == nullptr || encoder->errorHandler == nullptr ||
      encoder->target == nullptr || encoder->header == nullptr) {
    DeleteFrameEncoder(encoder);
    *result = MJPEG_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  WriteHeader(settings, encoder->header);
  encoder->convert = SelectBandConverter(DetectCpuFeatures(), settings.layout, settings.sampling);
  encoder->transform = MakeColorTransform(settings.layout, settings.range, settings.matrix);

  ErrorHandler* const handler = InitErrorHandler(encoder->errorHandler);
  handler->onFatal = EncoderErrorExit;
  encoder->compressor->errorHandler = handler;
  try {
    SetUpCompressor(encoder);
  } catch (const EncoderAbandoned&) {
    *result = ResultOfAbandonedFrame(encoder->compressor);
    DeleteFrameEncoder(encoder);
    return nullptr;
  }
  *result = MJPEG_OK;
  return encoder;
}

void DeleteFrameEncoder(MJPEG_Encoder* encoder) {
  if (encoder->compressor != nullptr) DestroyCompressor(encoder->compressor);
  HeapRelease(encoder->compressor);
  HeapRelease(encoder->errorHandler);
  HeapRelease(encoder->target);
  HeapRelease(encoder->header);
  HeapRelease(encoder);
}

int32_t EncodeFrame(MJPEG_Encoder* encoder, const MJPEG_Frame& frame, uint8_t* output,
                    size_t capacity, MJPEG_Encoded* result) {
  if (frame.quality > 100) return MJPEG_ERROR_QUALITY;
  CheckedFrame checked;
  const int32_t check = CheckFrame(encoder->settings, frame, output, capacity, &checked);
  if (check != MJPEG_OK) return check;
  if (frame.quality != 0) encoder->quality = static_cast<int32_t>(frame.quality);

  int32_t quality = encoder->quality;
  size_t length = 0;
  for (;;) {
    const int32_t code = EncodeAtQuality(encoder, checked, quality, output, capacity, &length);
    const bool retry = code == MJPEG_ERROR_OUTPUT_TOO_SMALL && encoder->settings.fitCapacity &&
                       quality > encoder->settings.minQuality;
    if (!retry) {
      if (code != MJPEG_OK) return code;
      break;
    }
    quality = LowerQuality(quality, encoder->settings.minQuality);
  }
  if (result != nullptr) *result = {length, static_cast<uint32_t>(quality)};
  return MJPEG_OK;
}

int32_t FillCompactFrame(const EncoderSettings& settings, const uint8_t* buffer, size_t length,
                         MJPEG_Frame* frame) {
  size_t bytes;
  const int32_t size = CompactFrameBytes(settings, &bytes);
  if (size != MJPEG_OK) return size;
  if (length < bytes) return MJPEG_ERROR_INPUT_TOO_SHORT;
  MJPEG_Frame filled{};
  size_t offset = 0;
  for (int p = 0; p < PlaneCount(settings); ++p) {
    const PlaneShape shape = PlaneShapeOf(settings, p);
    filled.plane[p] = buffer + offset;
    filled.stride[p] = static_cast<ptrdiff_t>(shape.rowBytes);
    offset += static_cast<size_t>(shape.rows * shape.rowBytes);
  }
  *frame = filled;
  return MJPEG_OK;
}

}  // namespace mjpeg
