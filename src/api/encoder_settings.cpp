// The extended interface's configuration: checks, defaults, plane geometry,
// the header segments and the stream bound.
#include "api/encoder_settings.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace mjpeg {

namespace {

// What each MJPEG_LAYOUT_ value is: the converters' layout and the bytes of
// plane 0's pixels (packed 4:2:2: of a pixel pair).
struct LayoutRow {
  uint32_t code;
  PixelLayout layout;
  uint32_t lumaBytes;
  bool swapChromaPlanes;
};

constexpr LayoutRow kLayouts[] = {
    {MJPEG_LAYOUT_BGRX, PixelLayout::Bgrx, 4, false},
    {MJPEG_LAYOUT_RGBX, PixelLayout::Rgbx, 4, false},
    {MJPEG_LAYOUT_BGRA, PixelLayout::Bgra, 4, false},
    {MJPEG_LAYOUT_RGBA, PixelLayout::Rgba, 4, false},
    {MJPEG_LAYOUT_BGR24, PixelLayout::Bgr24, 3, false},
    {MJPEG_LAYOUT_RGB24, PixelLayout::Rgb24, 3, false},
    {MJPEG_LAYOUT_YUYV, PixelLayout::Yuyv, 4, false},
    {MJPEG_LAYOUT_UYVY, PixelLayout::Uyvy, 4, false},
    {MJPEG_LAYOUT_NV12, PixelLayout::Nv12, 1, false},
    {MJPEG_LAYOUT_NV21, PixelLayout::Nv21, 1, false},
    {MJPEG_LAYOUT_I420, PixelLayout::I420, 1, false},
    {MJPEG_LAYOUT_YV12, PixelLayout::I420, 1, true},
    {MJPEG_LAYOUT_I422, PixelLayout::I422, 1, false},
    {MJPEG_LAYOUT_I444, PixelLayout::I444, 1, false},
    {MJPEG_LAYOUT_GRAY, PixelLayout::Gray, 1, false},
};

const LayoutRow* FindLayout(uint32_t code) {
  for (const LayoutRow& row : kLayouts)
    if (row.code == code) return &row;
  return nullptr;
}

bool IsRgb(PixelLayout layout) { return layout <= PixelLayout::Rgb24; }

uint32_t Half(uint32_t n) { return (n + 1) / 2; }

// The first version of the record ended with `segments`.
constexpr size_t kFirstConfigSize = offsetof(MJPEG_Config, threads);

// The caller's record, copied as far as both it and this version know it
// (whole fields only), the rest zero.
bool ReadConfig(const MJPEG_Config* config, MJPEG_Config* copy) {
  std::memset(copy, 0, sizeof(*copy));
  if (config->size < kFirstConfigSize) return false;
  std::memcpy(copy, config, kFirstConfigSize);
  if (config->size >= offsetof(MJPEG_Config, threads) + sizeof(config->threads))
    copy->threads = config->threads;
  return true;
}

int32_t CheckSegments(const MJPEG_Config& config) {
  if (config.segmentCount > kMaxSegments) return MJPEG_ERROR_SEGMENT;
  if (config.segmentCount > 0 && config.segments == nullptr) return MJPEG_ERROR_NULL_POINTER;
  for (uint32_t i = 0; i < config.segmentCount; ++i) {
    const MJPEG_Segment& segment = config.segments[i];
    const bool application = segment.marker >= 0xE1 && segment.marker <= 0xEF;
    const bool comment = segment.marker == 0xFE;
    if (!application && !comment) return MJPEG_ERROR_SEGMENT;
    if (segment.length > kMaxSegmentLength) return MJPEG_ERROR_SEGMENT;
    if (segment.length > 0 && segment.data == nullptr) return MJPEG_ERROR_SEGMENT;
  }
  return MJPEG_OK;
}

// 16 bytes of JFIF payload after the marker: APP0, version 1.01.
constexpr size_t kApp0Bytes = kJfifSegmentBytes;

}  // namespace

int32_t ResolveSettings(const MJPEG_Config* config, EncoderSettings* settings) {
  MJPEG_Config c;
  if (!ReadConfig(config, &c)) return MJPEG_ERROR_CONFIG_SIZE;
  if (c.width < 1 || c.width > kMaxFrameDimension || c.height < 1 ||
      c.height > kMaxFrameDimension)
    return MJPEG_ERROR_DIMENSIONS;
  const LayoutRow* const layout = FindLayout(c.layout);
  if (layout == nullptr) return MJPEG_ERROR_LAYOUT;

  EncoderSettings s{};
  s.width = c.width;
  s.height = c.height;
  s.layoutCode = c.layout;
  s.layout = layout->layout;
  s.swapChromaPlanes = layout->swapChromaPlanes;
  switch (c.sampling) {
    case MJPEG_SAMPLING_DEFAULT:
      s.sampling = s.layout == PixelLayout::Gray ? OutputSampling::Gray : OutputSampling::S420;
      break;
    case MJPEG_SAMPLING_420: s.sampling = OutputSampling::S420; break;
    case MJPEG_SAMPLING_422: s.sampling = OutputSampling::S422; break;
    case MJPEG_SAMPLING_444: s.sampling = OutputSampling::S444; break;
    case MJPEG_SAMPLING_GRAY: s.sampling = OutputSampling::Gray; break;
    default: return MJPEG_ERROR_SAMPLING;
  }
  switch (c.range) {
    case MJPEG_RANGE_DEFAULT:
      s.range = s.layout == PixelLayout::Gray || IsRgb(s.layout) ? InputRange::Full
                                                                  : InputRange::Limited;
      break;
    case MJPEG_RANGE_LIMITED: s.range = InputRange::Limited; break;
    case MJPEG_RANGE_FULL: s.range = InputRange::Full; break;
    default: return MJPEG_ERROR_RANGE;
  }
  switch (c.matrix) {
    case MJPEG_MATRIX_DEFAULT:
    case MJPEG_MATRIX_BT601: s.matrix = InputMatrix::Bt601; break;
    case MJPEG_MATRIX_BT709: s.matrix = InputMatrix::Bt709; break;
    default: return MJPEG_ERROR_MATRIX;
  }
  if (c.quality > 100 || c.minQuality > 100) return MJPEG_ERROR_QUALITY;
  s.quality = c.quality == 0 ? kDefaultQuality : static_cast<int32_t>(c.quality);
  s.minQuality = c.minQuality == 0 ? 1 : static_cast<int32_t>(c.minQuality);
  if (c.restartRows > 65535) return MJPEG_ERROR_RESTART;
  s.restartRows = c.restartRows;
  if ((c.flags & ~uint32_t{MJPEG_FLAG_OPTIMIZE_HUFFMAN | MJPEG_FLAG_FIT_CAPACITY}) != 0)
    return MJPEG_ERROR_FLAGS;
  s.optimizeHuffman = (c.flags & MJPEG_FLAG_OPTIMIZE_HUFFMAN) != 0;
  s.fitCapacity = (c.flags & MJPEG_FLAG_FIT_CAPACITY) != 0;
  if (c.densityUnit > 2 || c.xDensity > 65535 || c.yDensity > 65535) return MJPEG_ERROR_DENSITY;
  s.densityUnit = static_cast<uint8_t>(c.densityUnit);
  s.xDensity = static_cast<uint16_t>(c.xDensity == 0 ? 1 : c.xDensity);
  s.yDensity = static_cast<uint16_t>(c.yDensity == 0 ? 1 : c.yDensity);
  const int32_t segments = CheckSegments(c);
  if (segments != MJPEG_OK) return segments;
  s.segmentCount = c.segmentCount;
  s.segments = c.segments;
  if (c.threads > kMaxThreads) return MJPEG_ERROR_THREADS;
  s.threads = c.threads == 0 ? 1 : c.threads;
  if (s.threads > 1 && s.restartRows == 0) {
    const uint32_t bandRows = McuRowHeight(s.sampling);
    const uint32_t mcuRows = (s.height + bandRows - 1) / bandRows;
    s.restartRows = (mcuRows + s.threads - 1) / s.threads;
  }
  *settings = s;
  return MJPEG_OK;
}

//----------------------------------------------------------------------------
// Planes

int PlaneCount(const EncoderSettings& settings) {
  switch (settings.layout) {
    case PixelLayout::Nv12:
    case PixelLayout::Nv21: return 2;
    case PixelLayout::I420:
    case PixelLayout::I422:
    case PixelLayout::I444: return 3;
    default: return 1;
  }
}

PlaneShape PlaneShapeOf(const EncoderSettings& settings, int plane) {
  const uint32_t w = settings.width;
  const uint32_t h = settings.height;
  const LayoutRow& row = *FindLayout(settings.layoutCode);
  switch (settings.layout) {
    case PixelLayout::Yuyv:
    case PixelLayout::Uyvy: return {h, uint64_t{Half(w)} * 4};
    case PixelLayout::Nv12:
    case PixelLayout::Nv21:
      return plane == 0 ? PlaneShape{h, w} : PlaneShape{Half(h), uint64_t{Half(w)} * 2};
    case PixelLayout::I420: return plane == 0 ? PlaneShape{h, w} : PlaneShape{Half(h), Half(w)};
    case PixelLayout::I422: return plane == 0 ? PlaneShape{h, w} : PlaneShape{h, Half(w)};
    default: return {h, uint64_t{w} * row.lumaBytes};
  }
}

int32_t CompactFrameBytes(const EncoderSettings& settings, size_t* bytes) {
  uint64_t total = 0;
  for (int p = 0; p < PlaneCount(settings); ++p) {
    const PlaneShape shape = PlaneShapeOf(settings, p);
    total += shape.rows * shape.rowBytes;  // below 2^40 each
  }
  if (total > std::numeric_limits<size_t>::max()) return MJPEG_ERROR_TOO_LARGE;
  *bytes = static_cast<size_t>(total);
  return MJPEG_OK;
}

uint32_t McuRowHeight(OutputSampling sampling) {
  return sampling == OutputSampling::S420 ? 16 : 8;
}

uint32_t McuColumns(const EncoderSettings& settings) {
  const bool wide = settings.sampling == OutputSampling::S420 ||
                    settings.sampling == OutputSampling::S422;
  return wide ? (settings.width + 15) / 16 : (settings.width + 7) / 8;
}

//----------------------------------------------------------------------------
// The header segments

size_t HeaderBytes(const EncoderSettings& settings) {
  size_t bytes = kApp0Bytes;
  for (uint32_t i = 0; i < settings.segmentCount; ++i) bytes += 4 + settings.segments[i].length;
  return bytes;
}

void WriteHeader(const EncoderSettings& settings, uint8_t* header) {
  const uint8_t app0[kApp0Bytes] = {
      0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, settings.densityUnit,
      static_cast<uint8_t>(settings.xDensity >> 8), static_cast<uint8_t>(settings.xDensity),
      static_cast<uint8_t>(settings.yDensity >> 8), static_cast<uint8_t>(settings.yDensity),
      0x00, 0x00};
  std::memcpy(header, app0, kApp0Bytes);
  header += kApp0Bytes;
  for (uint32_t i = 0; i < settings.segmentCount; ++i) {
    const MJPEG_Segment& segment = settings.segments[i];
    const uint32_t length = segment.length + 2;
    header[0] = 0xFF;
    header[1] = static_cast<uint8_t>(segment.marker);
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(length);
    if (segment.length > 0) std::memcpy(header + 4, segment.data, segment.length);
    header += 4 + segment.length;
  }
}

//----------------------------------------------------------------------------
// The stream bound
//
// The stream is the start of image, the header segments above, the tables,
// the frame and scan headers, the entropy-coded data with its restart
// markers, and the end of image.
//   - Tables: one quantization table per component kind (69 bytes each: the
//     qualities 1..100 give 8-bit values), and one DC and one AC Huffman
//     table per component kind, at most 12 DC symbols (33 bytes) and 162 AC
//     symbols (183 bytes) whether standard or optimised.
//   - Coded bits of one block: the DC difference lies within +-2040, so its
//     category is at most 11, and its code at most 16 bits: 27 bits. An AC
//     coefficient of 8-bit samples lies within +-1023 (category at most 10)
//     and takes a code of at most 16 bits: 26 bits. The most bits come from
//     63 non-zero AC coefficients (1638 bits, no end of block): a zero run
//     of 16 costs one 16-bit code, less than the 16 coefficients it stands
//     for, and an end of block follows at most 62 of them. So at most 1665
//     bits a block.
//   - Each restart interval ends on a byte boundary (at most one padding
//     byte more), and every byte of coded data may be 0xFF and take a
//     stuffed zero: twice the bytes. Between intervals: a 2-byte marker.
int32_t MaxStreamBytes(const EncoderSettings& settings, size_t* bytes) {
  const bool gray = settings.sampling == OutputSampling::Gray;
  const uint64_t kinds = gray ? 1 : 2;
  const uint64_t components = gray ? 1 : 3;
  const uint64_t hMax = settings.sampling == OutputSampling::S444 || gray ? 1 : 2;
  const uint64_t vMax = settings.sampling == OutputSampling::S420 ? 2 : 1;
  const uint64_t mcuColumns = (settings.width + 8 * hMax - 1) / (8 * hMax);
  const uint64_t mcuRows = (settings.height + 8 * vMax - 1) / (8 * vMax);
  const uint64_t blocksPerMcu = gray ? 1 : hMax * vMax + 2;
  const uint64_t mcus = mcuColumns * mcuRows;
  const uint64_t blocks = mcus * blocksPerMcu;

  uint64_t intervals = 1;
  if (settings.restartRows > 0) {
    uint64_t interval = uint64_t{settings.restartRows} * mcuColumns;
    if (interval > 65535) interval = 65535;
    intervals = (mcus + interval - 1) / interval;
  }
  constexpr uint64_t kBitsPerBlock = 1665;
  const uint64_t codedBytes = 2 * ((blocks * kBitsPerBlock + 7) / 8 + intervals);
  const uint64_t markerBytes = 2 * (intervals - 1);

  const uint64_t tableBytes = kinds * 69 + kinds * (33 + 183);
  const uint64_t frameHeader = 2 + 8 + 3 * components;
  const uint64_t scanHeader = 2 + 6 + 2 * components;
  const uint64_t restartSegment = settings.restartRows > 0 ? 6 : 0;
  const uint64_t total = 2 + HeaderBytes(settings) + tableBytes + frameHeader + restartSegment +
                         scanHeader + codedBytes + markerBytes + 2;
  if (total > std::numeric_limits<size_t>::max()) return MJPEG_ERROR_TOO_LARGE;
  *bytes = static_cast<size_t>(total);
  return MJPEG_OK;
}

}  // namespace mjpeg
