// The extended interface's encoder: creation of its compressor and constant
// parts, the checks of a caller's frame, the walk over its MCU bands with
// their conversion and padding, the retries at lower qualities, and the
// restart bands that encoders of more than one thread encode at once.
//
// A fatal error anywhere in the compressor reaches EncoderErrorExit, which
// throws EncoderAbandoned; the frame procedure catches it, gives the image's
// memory back and returns the compressor to its start state, so the encoder
// goes on with the next frame.
#include "api/frame_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/marker_stage.h"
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

// A compressor's parameters for every frame, for an image of `height` rows
// with a restart marker every `restartRows` MCU rows, at the encoder's
// quality, and its band planes: for component c, 8 v rows of the component's
// block columns.
void SetUpCompressor(const MJPEG_Encoder& encoder, CompressContext* compressor,
                     BufferTarget* target, uint32_t height, uint32_t restartRows,
                     SampleArray* planes) {
  const EncoderSettings& settings = encoder.settings;
  const Sampling sampling = SamplingOf(settings.sampling);
  CreateCompressor(compressor, CompressorVersion, sizeof(CompressContext));
  AttachBufferDestination(compressor, target);
  compressor->imageWidth = settings.width;
  compressor->imageHeight = height;
  compressor->inputComponentCount = sampling.components;
  compressor->inputColorSpace = sampling.components == 1 ? ColorGrayscale : ColorYcbcr;
  SetDefaults(compressor);
  compressor->components[0].hSampling = sampling.lumaH;
  compressor->components[0].vSampling = sampling.lumaV;
  SetQuality(compressor, encoder.quality, true);
  compressor->rawPlaneInput = true;
  compressor->restartRows = static_cast<int32_t>(restartRows);
  compressor->optimizeTables = settings.optimizeHuffman;
  compressor->customHeader = encoder.header;
  compressor->customHeaderLength = static_cast<uint32_t>(encoder.headerLength);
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
    planes[c] = compressor->memory->takeSampleRows(compressor, PermanentPool, 8 * blockColumns,
                                                   static_cast<uint32_t>(8 * v));
  }
}

void SetUpCompressor(MJPEG_Encoder* encoder) {
  SetUpCompressor(*encoder, encoder->compressor, encoder->target, encoder->settings.height,
                  encoder->settings.restartRows, encoder->planes);
  encoder->tablesQuality = encoder->quality;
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

// Pixel rows firstRow .. endRow - 1 of the frame (firstRow at an MCU row)
// through `compressor`, whose image they are.
void WalkBands(const MJPEG_Encoder& encoder, CompressContext* compressor, SampleArray* planes,
               const CheckedFrame& frame, uint32_t firstRow, uint32_t endRow) {
  const EncoderSettings& settings = encoder.settings;
  const uint32_t bandRows = McuRowHeight(settings.sampling);
  for (uint32_t row0 = firstRow; row0 < endRow; row0 += bandRows) {
    const int rows = static_cast<int>(std::min(bandRows, endRow - row0));
    BandSource source{};
    for (int p = 0; p < PlaneCount(settings); ++p) {
      const uint32_t row = HalfHeightPlane(settings.layout, p) ? row0 / 2 : row0;
      source.plane[p] = frame.planes[p].top + static_cast<ptrdiff_t>(row) * frame.planes[p].stride;
      source.stride[p] = frame.planes[p].stride;
    }
    encoder.convert(source, rows, static_cast<int>(settings.width), encoder.transform, planes);
    CompleteBand(compressor, settings.sampling, rows, settings.width, planes);
    WriteRawPlanes(compressor, planes, bandRows);
  }
}

//----------------------------------------------------------------------------
// Restart bands on many threads
//
// Every band of restartRows MCU rows is one restart interval: the coder
// starts it with zero DC predictions and ends it on a byte boundary, as an
// image's only scan starts and ends. So each band is encoded as an image of
// its own, without restart markers, with the frame's tables, and its scan
// data is the interval's bytes. The stream is then the first band's headers
// with the frame's height and a DRI segment before the SOS, the bands' scan
// data with RST0..RST7 in turn between them, and the end of image.

constexpr size_t kDriBytes = 6;

// Where a band image's segments lie: the frame header, the scan header and
// the scan data (up to the end-of-image marker).
struct BandLayout {
  size_t sof;
  size_t sos;
  size_t dataStart;
  size_t dataEnd;
};

bool ParseBand(const uint8_t* bytes, size_t length, BandLayout* layout) {
  size_t at = 2;
  size_t sof = 0;
  while (at + 4 <= length && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    const size_t segment = size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (marker == MarkerSof0 || marker == MarkerSof1) sof = at;
    if (marker == MarkerSos) {
      if (sof == 0 || length < at + 2 + segment + 2) return false;
      *layout = {sof, at, at + 2 + segment, length - 2};
      return true;
    }
    at += 2 + segment;
  }
  return false;
}

struct BandJob {
  MJPEG_Encoder* encoder;
  const CheckedFrame* frame;
  int32_t quality;
};

BandCompressor* CompressorOf(const BandWorkers& bands, uint32_t worker, uint32_t index) {
  if (bands.perBand) return &bands.compressors[index];
  return &bands.compressors[index + 1 == bands.bandCount ? bands.threads : worker];
}

// The first part of a band: its tables at the job's quality, the start of its
// image and its rows (for optimised tables, their statistics gathered and
// their coefficients kept). False with the band's result set when it failed.
bool BeginBand(const BandJob& job, BandCompressor* slot, uint32_t index) {
  const MJPEG_Encoder& encoder = *job.encoder;
  BandWorkers* const bands = encoder.bands;
  CompressContext* const compressor = slot->compressor;
  BufferTarget* const target = slot->target;
  target->start = bands->buffers[index];
  target->capacity = bands->bandCapacity;
  const uint32_t firstRow = index * bands->bandPixelRows;
  const uint32_t endRow = std::min(encoder.settings.height, firstRow + bands->bandPixelRows);
  try {
    if (job.quality != slot->tablesQuality) {
      slot->tablesQuality = 0;
      SetQuality(compressor, job.quality, true);
      slot->tablesQuality = job.quality;
    }
    BeginFrame(compressor, true);
    WalkBands(encoder, compressor, slot->planes, *job.frame, firstRow, endRow);
  } catch (const EncoderAbandoned&) {
    AbortCompressor(compressor);
    bands->results[index] = {ResultOfAbandonedFrame(compressor), 0};
    return false;
  }
  bands->results[index] = {MJPEG_OK, 0};
  return true;
}

// The rest of a begun band: the coding (with the frame's optimal tables when
// they are optimised) and the end of its image.
void EndBand(const BandJob& job, BandCompressor* slot, uint32_t index) {
  CompressContext* const compressor = slot->compressor;
  BandResult* const result = &job.encoder->bands->results[index];
  try {
    EndFrame(compressor);
  } catch (const EncoderAbandoned&) {
    AbortCompressor(compressor);
    *result = {ResultOfAbandonedFrame(compressor), 0};
    return;
  }
  *result = {MJPEG_OK, slot->target->length};
}

void EncodeBand(void* context, uint32_t worker, uint32_t index) {
  const BandJob& job = *static_cast<const BandJob*>(context);
  BandCompressor* const slot = CompressorOf(*job.encoder->bands, worker, index);
  if (BeginBand(job, slot, index)) EndBand(job, slot, index);
}

void BeginOptimizedBand(void* context, uint32_t worker, uint32_t index) {
  const BandJob& job = *static_cast<const BandJob*>(context);
  BeginBand(job, CompressorOf(*job.encoder->bands, worker, index), index);
}

void EndOptimizedBand(void* context, uint32_t worker, uint32_t index) {
  const BandJob& job = *static_cast<const BandJob*>(context);
  EndBand(job, CompressorOf(*job.encoder->bands, worker, index), index);
}

// The frame's symbol counts: the sums of every band's, slot by slot.
void SumBandCounts(BandWorkers* bands) {
  SymbolCounts* const frame = bands->frameCounts;
  std::memset(frame, 0, 8 * sizeof(SymbolCounts));
  for (uint32_t i = 0; i < bands->bandCount; ++i) {
    const EntropyStage* const stage = bands->compressors[i].compressor->entropyStage;
    for (int slot = 0; slot < 4; ++slot) {
      const SymbolCounts* const dc = stage->dcCounts[slot];
      const SymbolCounts* const ac = stage->acCounts[slot];
      for (int symbol = 0; dc != nullptr && symbol < 256; ++symbol)
        frame[slot].count[symbol] += dc->count[symbol];
      for (int symbol = 0; ac != nullptr && symbol < 256; ++symbol)
        frame[4 + slot].count[symbol] += ac->count[symbol];
    }
  }
}

void PutWord(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// The bands joined into output[0 .. capacity). The band images carry the
// APP0 segment alone; the stream gets the encoder's whole header instead.
int32_t JoinBands(const MJPEG_Encoder& encoder, uint8_t* output, size_t capacity,
                  size_t* length) {
  const BandWorkers& bands = *encoder.bands;
  BandLayout first;
  if (!ParseBand(bands.buffers[0], bands.results[0].length, &first)) return MJPEG_ERROR_INTERNAL;
  constexpr size_t kBandHead = 2 + kJfifSegmentBytes;  // SOI, APP0
  const size_t tables = first.sos - kBandHead;         // DQT, SOF, DHT
  size_t total = 2 + encoder.headerLength + tables + kDriBytes + (first.dataEnd - first.sos) + 2;
  for (uint32_t i = 1; i < bands.bandCount; ++i) {
    BandLayout band;
    if (!ParseBand(bands.buffers[i], bands.results[i].length, &band)) return MJPEG_ERROR_INTERNAL;
    total += 2 + (band.dataEnd - band.dataStart);
  }
  if (total > capacity) return MJPEG_ERROR_OUTPUT_TOO_SMALL;

  uint8_t* at = output;
  at[0] = 0xFF;
  at[1] = 0xD8;
  at += 2;
  std::memcpy(at, encoder.header, encoder.headerLength);
  at += encoder.headerLength;
  std::memcpy(at, bands.buffers[0] + kBandHead, tables);
  PutWord(at + (first.sof - kBandHead) + 5, encoder.settings.height);
  at += tables;
  at[0] = 0xFF;
  at[1] = static_cast<uint8_t>(MarkerDri);
  PutWord(at + 2, 4);
  PutWord(at + 4, bands.interval);
  at += kDriBytes;
  std::memcpy(at, bands.buffers[0] + first.sos, first.dataEnd - first.sos);
  at += first.dataEnd - first.sos;
  for (uint32_t i = 1; i < bands.bandCount; ++i) {
    BandLayout band;
    ParseBand(bands.buffers[i], bands.results[i].length, &band);
    at[0] = 0xFF;
    at[1] = static_cast<uint8_t>(MarkerRst0 + ((i - 1) & 7));
    at += 2;
    std::memcpy(at, bands.buffers[i] + band.dataStart, band.dataEnd - band.dataStart);
    at += band.dataEnd - band.dataStart;
  }
  at[0] = 0xFF;
  at[1] = static_cast<uint8_t>(MarkerEoi);
  *length = total;
  return MJPEG_OK;
}

int32_t EncodeBandsAtQuality(MJPEG_Encoder* encoder, const CheckedFrame& frame,
                             int32_t quality, uint8_t* output, size_t capacity, size_t* length) {
  BandWorkers* const bands = encoder->bands;
  BandJob job{encoder, &frame, quality};
  if (!bands->perBand) {
    RunBands(bands->pool, EncodeBand, &job, bands->bandCount);
  } else {
    // Every band's statistics first; the optimal tables of their sums in
    // every band (through the compressors' shared counts), then the coding.
    RunBands(bands->pool, BeginOptimizedBand, &job, bands->bandCount);
    bool begun = true;
    for (uint32_t i = 0; i < bands->bandCount; ++i) begun &= bands->results[i].code == MJPEG_OK;
    if (begun) {
      SumBandCounts(bands);
      RunBands(bands->pool, EndOptimizedBand, &job, bands->bandCount);
    } else {
      for (uint32_t i = 0; i < bands->bandCount; ++i)
        if (bands->results[i].code == MJPEG_OK) AbortCompressor(bands->compressors[i].compressor);
    }
  }
  for (uint32_t i = 0; i < bands->bandCount; ++i)
    if (bands->results[i].code != MJPEG_OK) return bands->results[i].code;
  return JoinBands(*encoder, output, capacity, length);
}

uint32_t CeilDiv(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Whether the settings' frames are encoded in bands on threads: more than
// one thread and one band, and intervals of whole MCU rows.
bool UsesBandThreads(const EncoderSettings& settings) {
  if (settings.threads < 2 || settings.restartRows == 0) return false;
  const uint32_t mcuRows = CeilDiv(settings.height, McuRowHeight(settings.sampling));
  if (mcuRows <= settings.restartRows) return false;
  return uint64_t{settings.restartRows} * McuColumns(settings) <= 65535;
}

void DeleteBandWorkers(BandWorkers* bands) {
  DeleteBandPool(bands->pool);
  if (bands->compressors != nullptr) {
    for (uint32_t i = 0; i < bands->compressorCount; ++i) {
      BandCompressor& slot = bands->compressors[i];
      if (slot.compressor != nullptr) DestroyCompressor(slot.compressor);
      HeapRelease(slot.compressor);
      HeapRelease(slot.errorHandler);
      HeapRelease(slot.target);
    }
  }
  if (bands->buffers != nullptr)
    for (uint32_t i = 0; i < bands->bandCount; ++i) HeapRelease(bands->buffers[i]);
  HeapRelease(bands->compressors);
  HeapRelease(bands->buffers);
  HeapRelease(bands->results);
  HeapRelease(bands->frameCounts);
  HeapRelease(bands);
}

// The band workers of a new encoder, into encoder->bands: MJPEG_OK, or the
// code of what failed with nothing left behind.
int32_t CreateBandWorkers(MJPEG_Encoder* encoder) {
  const EncoderSettings& settings = encoder->settings;
  auto* bands = static_cast<BandWorkers*>(HeapAllocateZeroed(sizeof(BandWorkers)));
  if (bands == nullptr) return MJPEG_ERROR_OUT_OF_MEMORY;
  const uint32_t mcuRows = CeilDiv(settings.height, McuRowHeight(settings.sampling));
  bands->threads = settings.threads;
  bands->bandCount = CeilDiv(mcuRows, settings.restartRows);
  bands->bandPixelRows = settings.restartRows * McuRowHeight(settings.sampling);
  bands->interval = settings.restartRows * McuColumns(settings);
  // A band image holds the APP0 segment alone (the caller's segments, which
  // the encoder no longer has, go into the joined stream only).
  EncoderSettings band = settings;
  band.height = bands->bandPixelRows;
  band.restartRows = 0;
  band.segmentCount = 0;
  band.segments = nullptr;
  if (MaxStreamBytes(band, &bands->bandCapacity) != MJPEG_OK) {
    DeleteBandWorkers(bands);
    return MJPEG_ERROR_TOO_LARGE;
  }
  bands->perBand = settings.optimizeHuffman;
  bands->compressorCount = bands->perBand ? bands->bandCount : bands->threads + 1;
  bands->compressors = static_cast<BandCompressor*>(
      HeapAllocateZeroed(sizeof(BandCompressor) * bands->compressorCount));
  bands->buffers = static_cast<uint8_t**>(HeapAllocateZeroed(sizeof(uint8_t*) * bands->bandCount));
  bands->results =
      static_cast<BandResult*>(HeapAllocateZeroed(sizeof(BandResult) * bands->bandCount));
  if (bands->perBand)
    bands->frameCounts = static_cast<SymbolCounts*>(HeapAllocate(8 * sizeof(SymbolCounts)));
  bool allocated = bands->compressors != nullptr && bands->buffers != nullptr &&
                   bands->results != nullptr && (!bands->perBand || bands->frameCounts != nullptr);
  for (uint32_t i = 0; allocated && i < bands->bandCount; ++i) {
    bands->buffers[i] = static_cast<uint8_t*>(HeapAllocate(bands->bandCapacity));
    allocated = bands->buffers[i] != nullptr;
  }
  for (uint32_t i = 0; allocated && i < bands->compressorCount; ++i) {
    BandCompressor& slot = bands->compressors[i];
    slot.compressor = static_cast<CompressContext*>(HeapAllocateZeroed(sizeof(CompressContext)));
    slot.errorHandler = static_cast<ErrorHandler*>(HeapAllocateZeroed(sizeof(ErrorHandler)));
    slot.target = static_cast<BufferTarget*>(HeapAllocateZeroed(sizeof(BufferTarget)));
    allocated = slot.compressor != nullptr && slot.errorHandler != nullptr && slot.target != nullptr;
  }
  if (!allocated) {
    DeleteBandWorkers(bands);
    return MJPEG_ERROR_OUT_OF_MEMORY;
  }
  for (uint32_t i = 0; i < bands->compressorCount; ++i) {
    BandCompressor& slot = bands->compressors[i];
    const uint32_t lastRows = settings.height - (bands->bandCount - 1) * bands->bandPixelRows;
    const uint32_t height = i + 1 == bands->compressorCount ? lastRows : bands->bandPixelRows;
    ErrorHandler* const handler = InitErrorHandler(slot.errorHandler);
    handler->onFatal = EncoderErrorExit;
    slot.compressor->errorHandler = handler;
    try {
      SetUpCompressor(*encoder, slot.compressor, slot.target, height, 0, slot.planes);
      slot.compressor->customHeaderLength = kJfifSegmentBytes;
      for (int k = 0; bands->perBand && k < 4; ++k) {
        slot.compressor->sharedDcCounts[k] = bands->frameCounts[k].count;
        slot.compressor->sharedAcCounts[k] = bands->frameCounts[4 + k].count;
      }
    } catch (const EncoderAbandoned&) {
      const int32_t code = ResultOfAbandonedFrame(slot.compressor);
      DeleteBandWorkers(bands);
      return code;
    }
    slot.tablesQuality = encoder->quality;
  }
  const int32_t pool = CreateBandPool(bands->threads, &bands->pool);
  if (pool != MJPEG_OK) {
    DeleteBandWorkers(bands);
    return pool;
  }
  encoder->bands = bands;
  return MJPEG_OK;
}

// One attempt at `quality`: MJPEG_OK with the stream's length in `length`.
int32_t EncodeAtQuality(MJPEG_Encoder* encoder, const CheckedFrame& frame, int32_t quality,
                        uint8_t* output, size_t capacity, size_t* length) {
  if (encoder->bands != nullptr)
    return EncodeBandsAtQuality(encoder, frame, quality, output, capacity, length);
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
    WalkBands(*encoder, compressor, encoder->planes, frame, 0, encoder->settings.height);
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
  if (UsesBandThreads(settings)) {
    const int32_t created = CreateBandWorkers(encoder);
    if (created != MJPEG_OK) {
      DeleteFrameEncoder(encoder);
      *result = created;
      return nullptr;
    }
  }
  *result = MJPEG_OK;
  return encoder;
}

void DeleteFrameEncoder(MJPEG_Encoder* encoder) {
  if (encoder->bands != nullptr) DeleteBandWorkers(encoder->bands);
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
