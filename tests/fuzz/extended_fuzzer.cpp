// Fuzzes the extended interface (mjpegx.h). The tail of the input chooses a
// configuration (every field, bad values among them, and its segments), the
// processor classes of the encoder and of its reference, and a few frames for
// one encoder: their quality, their planes and strides (negative ones too),
// the output's capacity and where the output lies; the head is pixel data.
// The configuration record, the segments, every plane and the output are
// guarded buffers of exactly their sizes, so that a read or write past any of
// them faults, in the plain replay too.
//
// The oracle is a model of the header written here: which faults a
// configuration or a frame has, and so which codes may come back. Every
// frame that should encode is first encoded by a reference: a fresh encoder
// of another processor class, without MJPEG_FLAG_FIT_CAPACITY, with every
// default spelled out and the fields the layout ignores changed, from a
// compact copy of the frame described by MJPEG_FillFrame, in the byte order
// of a twin layout where there is one (RGBX as BGRX, NV21 as NV12, YV12 as
// I420...), into exactly MJPEG_MaxFrameSize bytes. The reference must succeed (the bound holds),
// its stream must carry the configuration's segments and decode to the
// frame's size, and the encoder under test must give the same bytes whenever
// it succeeds at the same quality, or fail with MJPEG_ERROR_OUTPUT_TOO_SMALL
// exactly when those bytes do not fit. On any error *result stays as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_data_producer.h"
#include "mjpegx.h"
#include "simd/cpu_features.h"
#include "support/decoders.h"
#include "support/guarded_buffer.h"

namespace {

using mjpeg_test::FuzzDataProducer;
using mjpeg_test::GuardedBuffer;

// Bounds that keep one run fast; one dimension still reaches 65500 and past.
constexpr uint64_t kMaxPixels = uint64_t{1} << 16;
constexpr uint32_t kMaxDimension = 65500;
constexpr uint32_t kMaxFrames = 4;
constexpr uint32_t kMaxSegmentEntries = 20;  // more than the 16 allowed
constexpr uint8_t kOutputFill = 0xA5;

constexpr mjpeg::CpuFeatures kCpuClasses[] = {
    0,
    mjpeg::CpuMmx,
    mjpeg::CpuMmx | mjpeg::CpuMmxExt,
    mjpeg::CpuMmxExt,
    mjpeg::CpuSse2,
    mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2,
    mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2 | mjpeg::CpuAvx2,
};

//----------------------------------------------------------------------------
// The model of the header

// Plane p of a layout: its rows and the bytes each row needs, as the header
// states them.
struct PlaneShape {
  uint64_t rows = 0;
  uint64_t rowBytes = 0;
};

constexpr uint32_t kLayoutCount = 15;

int ModelPlaneCount(uint32_t layout) {
  switch (layout) {
    case MJPEG_LAYOUT_NV12:
    case MJPEG_LAYOUT_NV21: return 2;
    case MJPEG_LAYOUT_I420:
    case MJPEG_LAYOUT_YV12:
    case MJPEG_LAYOUT_I422:
    case MJPEG_LAYOUT_I444: return 3;
    default: return 1;
  }
}

PlaneShape ModelPlaneShape(uint32_t layout, uint32_t width, uint32_t height, int plane) {
  const uint64_t w = width, h = height, halfW = (w + 1) / 2, halfH = (h + 1) / 2;
  switch (layout) {
    case MJPEG_LAYOUT_BGRX:
    case MJPEG_LAYOUT_RGBX:
    case MJPEG_LAYOUT_BGRA:
    case MJPEG_LAYOUT_RGBA: return {h, 4 * w};
    case MJPEG_LAYOUT_BGR24:
    case MJPEG_LAYOUT_RGB24: return {h, 3 * w};
    case MJPEG_LAYOUT_YUYV:
    case MJPEG_LAYOUT_UYVY: return {h, 4 * halfW};
    case MJPEG_LAYOUT_NV12:
    case MJPEG_LAYOUT_NV21: return plane == 0 ? PlaneShape{h, w} : PlaneShape{halfH, 2 * halfW};
    case MJPEG_LAYOUT_I420:
    case MJPEG_LAYOUT_YV12: return plane == 0 ? PlaneShape{h, w} : PlaneShape{halfH, halfW};
    case MJPEG_LAYOUT_I422: return plane == 0 ? PlaneShape{h, w} : PlaneShape{h, halfW};
    default: return {h, w};  // I444 and GRAY
  }
}

uint64_t ModelCompactBytes(const MJPEG_Config& c) {
  uint64_t bytes = 0;
  for (int p = 0; p < ModelPlaneCount(c.layout); ++p) {
    const PlaneShape shape = ModelPlaneShape(c.layout, c.width, c.height, p);
    bytes += shape.rows * shape.rowBytes;
  }
  return bytes;
}

// The output sampling a configuration asks for, as MJPEG_SAMPLING_ (the
// default resolved).
uint32_t ModelSampling(const MJPEG_Config& c) {
  if (c.sampling != MJPEG_SAMPLING_DEFAULT) return c.sampling;
  return c.layout == MJPEG_LAYOUT_GRAY ? MJPEG_SAMPLING_GRAY : MJPEG_SAMPLING_420;
}

// A set of result codes.
class Codes {
 public:
  void Add(int32_t code) {
    if (!Has(code)) codes_.push_back(code);
  }
  bool Has(int32_t code) const {
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
  }
  bool Empty() const { return codes_.empty(); }

 private:
  std::vector<int32_t> codes_;
};

struct SegmentCase {
  uint32_t marker = 0xFE;
  uint32_t length = 0;
  bool nullData = false;
};

// A configuration record and the memory around it.
struct ConfigCase {
  MJPEG_Config config{};              // segments: set when the record is placed
  std::vector<SegmentCase> segments;  // the entries of the array handed over
  bool nullSegments = false;
  bool nullConfig = false;
  bool nullEncoderOut = false;
  mjpeg::CpuFeatures encoderClass = 0;
  mjpeg::CpuFeatures referenceClass = 0;
};

// The oldest record the library takes: the one before `threads`, whose
// callers get one thread.
constexpr uint32_t kOldestConfigSize = offsetof(MJPEG_Config, threads);

// The faults of a configuration (empty when it is valid). A record shorter
// than the oldest gives only MJPEG_ERROR_CONFIG_SIZE: nothing after its size
// field may be read.
Codes ConfigFaults(const ConfigCase& c) {
  const MJPEG_Config& config = c.config;
  Codes faults;
  if (config.size < kOldestConfigSize) {
    faults.Add(MJPEG_ERROR_CONFIG_SIZE);
    return faults;
  }
  if (config.width < 1 || config.width > kMaxDimension || config.height < 1 ||
      config.height > kMaxDimension)
    faults.Add(MJPEG_ERROR_DIMENSIONS);
  if (config.layout < 1 || config.layout > kLayoutCount) faults.Add(MJPEG_ERROR_LAYOUT);
  if (config.sampling > MJPEG_SAMPLING_GRAY) faults.Add(MJPEG_ERROR_SAMPLING);
  if (config.range > MJPEG_RANGE_FULL) faults.Add(MJPEG_ERROR_RANGE);
  if (config.matrix > MJPEG_MATRIX_BT709) faults.Add(MJPEG_ERROR_MATRIX);
  if (config.quality > 100 || config.minQuality > 100) faults.Add(MJPEG_ERROR_QUALITY);
  if (config.restartRows > 65535) faults.Add(MJPEG_ERROR_RESTART);
  if ((config.flags & ~uint32_t{MJPEG_FLAG_OPTIMIZE_HUFFMAN | MJPEG_FLAG_FIT_CAPACITY}) != 0)
    faults.Add(MJPEG_ERROR_FLAGS);
  if (config.densityUnit > 2 || config.xDensity > 65535 || config.yDensity > 65535)
    faults.Add(MJPEG_ERROR_DENSITY);
  if (config.segmentCount > 16) faults.Add(MJPEG_ERROR_SEGMENT);
  if (config.segmentCount > 0 && c.nullSegments) faults.Add(MJPEG_ERROR_NULL_POINTER);
  if (config.segmentCount <= 16 && !c.nullSegments) {
    for (uint32_t i = 0; i < config.segmentCount; ++i) {
      const SegmentCase& s = c.segments[i];
      const bool marker = (s.marker >= 0xE1 && s.marker <= 0xEF) || s.marker == 0xFE;
      if (!marker || s.length > 65533 || (s.length > 0 && s.nullData))
        faults.Add(MJPEG_ERROR_SEGMENT);
    }
  }
  return faults;
}

//----------------------------------------------------------------------------
// Failures

struct Context {
  const ConfigCase* config = nullptr;
  int frame = -1;  // -1: the configuration's calls
};
Context context;

[[noreturn]] void Fail(const char* what, int32_t result) {
  const MJPEG_Config& c = context.config->config;
  std::fprintf(stderr,
               "mjpegx fuzz finding: %s (result %d, frame %d; size %u, %ux%u, layout %u, "
               "sampling %u, range %u, matrix %u, quality %u, restartRows %u, flags %u, "
               "minQuality %u, density %u %u %u, %u segments, classes %u/%u)\n",
               what, result, context.frame, c.size, c.width, c.height, c.layout, c.sampling,
               c.range, c.matrix, c.quality, c.restartRows, c.flags, c.minQuality, c.densityUnit,
               c.xDensity, c.yDensity, c.segmentCount, context.config->encoderClass,
               context.config->referenceClass);
  std::abort();
}

void Require(bool condition, const char* what, int32_t result) {
  if (!condition) Fail(what, result);
}

// Every code the library returns has words of its own.
void RequireNamed(int32_t result) {
  const char* text = MJPEG_ResultText(result);
  Require(text != nullptr && std::strcmp(text, MJPEG_ResultText(1)) != 0,
          "a result code without words", result);
}

//----------------------------------------------------------------------------
// Carving

// A valid value mostly; now and then one of the edges or any value.
uint32_t Field(FuzzDataProducer& tail, uint32_t validMin, uint32_t validMax,
               std::initializer_list<uint32_t> edges) {
  const uint32_t choice = tail.Uint32InRange(0, 15);
  if (choice < 13) return tail.Uint32InRange(validMin, validMax);
  if (choice < 15) return edges.begin()[tail.Uint32InRange(0, uint32_t(edges.size()) - 1)];
  return tail.Uint32();
}

mjpeg::CpuFeatures CarveClass(FuzzDataProducer& tail) {
  const uint32_t choice = tail.Uint32InRange(0, std::size(kCpuClasses));
  return choice < std::size(kCpuClasses) ? kCpuClasses[choice] : tail.Uint32();
}

void CarveDimensions(FuzzDataProducer& tail, MJPEG_Config* c) {
  switch (tail.Uint32InRange(0, 7)) {
    case 6: {  // one dimension at or past a limit, the other small
      const uint32_t edge = std::initializer_list<uint32_t>{0,     1,     65499,       65500,
                                                            65501, 65535, 0x80000000u, 0xFFFFFFFFu}
                                .begin()[tail.Uint32InRange(0, 7)];
      const uint32_t other = tail.Uint32InRange(0, 3);
      if (tail.Bool()) {
        c->width = edge;
        c->height = other;
      } else {
        c->width = other;
        c->height = edge;
      }
      break;
    }
    case 4:
    case 5:
      c->width = tail.Uint32InRange(1, 256);
      c->height = tail.Uint32InRange(1, 256);
      break;
    case 7:
      c->width = tail.Uint32();
      c->height = tail.Uint32();
      break;
    default:
      c->width = tail.Uint32InRange(1, 40);
      c->height = tail.Uint32InRange(1, 40);
      break;
  }
  if (uint64_t{c->width} * c->height > kMaxPixels && c->width <= kMaxDimension &&
      c->height <= kMaxDimension) {
    if (c->width >= c->height)
      c->height = std::max<uint32_t>(1, uint32_t(kMaxPixels / c->width));
    else
      c->width = std::max<uint32_t>(1, uint32_t(kMaxPixels / c->height));
  }
}

ConfigCase CarveConfig(FuzzDataProducer& tail) {
  ConfigCase c;
  MJPEG_Config& config = c.config;
  constexpr uint32_t kSize = sizeof(MJPEG_Config);
  config.size = Field(tail, kSize, kSize, {0, 4, kSize - 8, kSize - 1, kSize + 1, kSize + 64});
  CarveDimensions(tail, &config);
  config.layout = Field(tail, 1, kLayoutCount, {0, kLayoutCount + 1, 0x80000001u});
  config.sampling = Field(tail, 0, MJPEG_SAMPLING_GRAY, {MJPEG_SAMPLING_GRAY + 1});
  config.range = Field(tail, 0, MJPEG_RANGE_FULL, {MJPEG_RANGE_FULL + 1});
  config.matrix = Field(tail, 0, MJPEG_MATRIX_BT709, {MJPEG_MATRIX_BT709 + 1});
  config.quality = Field(tail, 0, 100, {1, 100, 101});
  config.restartRows = Field(tail, 0, 3, {0, 65535, 65536});
  if (config.restartRows > 0 && config.restartRows <= 3 && tail.Uint32InRange(0, 1) == 0)
    config.restartRows = 0;  // most frames without restarts
  config.flags = Field(tail, 0, 3, {4, 0x80000000u, 7});
  config.minQuality = Field(tail, 0, 100, {1, 100, 101});
  config.densityUnit = Field(tail, 0, 2, {3});
  config.xDensity = Field(tail, 0, 65535, {0, 1, 65535, 65536});
  config.yDensity = Field(tail, 0, 65535, {0, 1, 65535, 65536});

  config.segmentCount = Field(tail, 0, 3, {0, 16, 17, kMaxSegmentEntries});
  if (config.segmentCount > 0 && config.segmentCount <= 3 && tail.Uint32InRange(0, 1) == 0)
    config.segmentCount = 0;
  c.nullSegments = tail.Uint32InRange(0, 31) == 31;
  const uint32_t entries = std::min(config.segmentCount, kMaxSegmentEntries);
  for (uint32_t i = 0; i < entries; ++i) {
    SegmentCase s;
    s.marker = Field(tail, 0xE1, 0xEF, {0xFE, 0xFE, 0xE0, 0xDB, 0xD8, 0xFF, 0x1E1, 0});
    if (s.marker <= 0xEF && tail.Uint32InRange(0, 3) == 0) s.marker = 0xFE;
    s.length = Field(tail, 0, 48, {0, 1, 65533, 65534, 65535});
    s.nullData = tail.Uint32InRange(0, 31) == 31;
    c.segments.push_back(s);
  }
  c.nullConfig = tail.Uint32InRange(0, 63) == 63;
  c.nullEncoderOut = tail.Uint32InRange(0, 63) == 63;
  c.encoderClass = CarveClass(tail);
  c.referenceClass = CarveClass(tail);
  return c;
}

enum class Fill { Payload, Noise, Constant, Gradient };

// Content that is a function of the payload and a value.
void FillBytes(Fill fill, uint32_t value, const uint8_t* payload, size_t payloadSize,
               uint8_t* bytes, size_t length) {
  switch (fill) {
    case Fill::Payload:
      if (payloadSize == 0) {
        std::memset(bytes, int(value & 0xFF), length);
        return;
      }
      for (size_t done = 0; done < length; done += payloadSize)
        std::memcpy(bytes + done, payload, std::min(payloadSize, length - done));
      return;
    case Fill::Noise: {
      uint32_t state = value | 1;
      for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = uint8_t(state >> 24);
      }
      return;
    }
    case Fill::Constant: std::memset(bytes, int(value & 0xFF), length); return;
    case Fill::Gradient:
      for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t((i * ((value & 0xFF) | 1)) >> 4);
      return;
  }
}

//----------------------------------------------------------------------------
// Encoders

// The calling thread's processor class while it lives (bits the processor
// does not run masked off: random bits may name AVX2).
class ClassScope {
 public:
  explicit ClassScope(mjpeg::CpuFeatures features)
      : scope_(features & (mjpeg::DecodeCpuFeatures(mjpeg::ReadCpuid()) | ~mjpeg::CpuAvx2)) {}

 private:
  mjpeg::ScopedCpuFeaturesOverride scope_;
};

struct EncoderDeleter {
  void operator()(MJPEG_Encoder* encoder) const { MJPEG_DeleteEncoder(encoder); }
};
using EncoderHandle = std::unique_ptr<MJPEG_Encoder, EncoderDeleter>;

// A valid configuration in memory the library may read: the record (its
// segments array and their data placed too), and copies to check the
// streams against once the originals are gone.
struct PlacedConfig {
  MJPEG_Config config{};  // the values, segments pointing at `array`
  GuardedBuffer record;   // the caller's record: min(size, sizeof) bytes of it
  GuardedBuffer array;
  std::vector<GuardedBuffer> data;
  std::vector<std::vector<uint8_t>> segmentBytes;
};

void PlaceConfig(const ConfigCase& c, const uint8_t* payload, size_t payloadSize,
                 PlacedConfig* placed) {
  placed->config = c.config;
  const uint32_t entries = uint32_t(c.segments.size());
  std::vector<MJPEG_Segment> segments(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const SegmentCase& s = c.segments[i];
    // Data of a valid length is exactly that long; of a length the library
    // must refuse, short (it must not read it).
    const size_t bytes = s.length <= 65533 ? s.length : 16;
    placed->data.emplace_back(bytes);
    FillBytes(Fill::Payload, s.marker + i, payload, payloadSize, placed->data.back().data(), bytes);
    placed->segmentBytes.emplace_back(placed->data.back().begin(), placed->data.back().end());
    segments[i] = {s.marker, s.length, s.nullData ? nullptr : placed->data.back().data()};
  }
  placed->array = GuardedBuffer(entries * sizeof(MJPEG_Segment));
  if (entries > 0) std::memcpy(placed->array.data(), segments.data(), placed->array.size());
  placed->config.segments =
      c.nullSegments ? nullptr : reinterpret_cast<const MJPEG_Segment*>(placed->array.data());
  // The record ends where the caller's (or this version's) ends, 8-aligned.
  const size_t known = std::min<size_t>(c.config.size, sizeof(MJPEG_Config));
  placed->record = GuardedBuffer(std::max<size_t>(8, (known + 7) & ~size_t{7}));
  std::memcpy(placed->record.data(), &placed->config,
              std::min(placed->record.size(), sizeof(MJPEG_Config)));
}

const MJPEG_Config* Record(const PlacedConfig& placed) {
  return reinterpret_cast<const MJPEG_Config*>(placed.record.data());
}

//----------------------------------------------------------------------------
// Streams

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  return length == 0 || std::memcmp(a, b, length) == 0;
}

// A complete stream of the configuration: the start of image, the JFIF
// segment with the configuration's density, the caller's segments in order
// and byte for byte, a frame header of the output sampling, a restart
// interval exactly when one was asked for, the end of image, and a picture
// of the frame's size for stb_image.
void CheckStream(const MJPEG_Config& c, const std::vector<std::vector<uint8_t>>& segmentBytes,
                 const uint8_t* stream, size_t length) {
  Require(length >= 22 && stream[0] == 0xFF && stream[1] == 0xD8, "no start of image", 0);
  Require(stream[length - 2] == 0xFF && stream[length - 1] == 0xD9, "no end of image", 0);
  const uint8_t* p = stream + 2;
  const uint8_t* const end = stream + length - 2;
  Require(p[0] == 0xFF && p[1] == 0xE0 && Be16(p + 2) == 16 && std::memcmp(p + 4, "JFIF", 5) == 0,
          "no JFIF segment first", 0);
  Require(p[11] == c.densityUnit && Be16(p + 12) == (c.xDensity == 0 ? 1 : c.xDensity) &&
              Be16(p + 14) == (c.yDensity == 0 ? 1 : c.yDensity),
          "the JFIF density differs", 0);
  p += 18;
  for (uint32_t i = 0; i < c.segmentCount; ++i) {
    const std::vector<uint8_t>& bytes = segmentBytes[i];
    const uint32_t length = c.segments[i].length;
    Require(end - p >= ptrdiff_t(4 + length) && p[0] == 0xFF && p[1] == c.segments[i].marker &&
                Be16(p + 2) == length + 2 && SameBytes(p + 4, bytes.data(), length),
            "a segment differs", 0);
    p += 4 + length;
  }
  const uint32_t sampling = ModelSampling(c);
  bool frameHeader = false;
  bool restart = false;
  for (;;) {
    Require(end - p >= 4 && p[0] == 0xFF, "a broken marker", 0);
    const uint8_t marker = p[1];
    const uint32_t bytes = Be16(p + 2);
    Require(bytes >= 2 && end - p >= ptrdiff_t(2 + bytes), "a segment past the end", 0);
    Require(marker != 0xE0 && marker != 0xFE && (marker < 0xE1 || marker > 0xEF),
            "a segment the caller did not ask for", 0);
    if (marker == 0xC0) {
      const uint32_t components = p[9];
      Require(Be16(p + 5) == c.height && Be16(p + 7) == c.width, "the frame header's size differs",
              0);
      Require(components == (sampling == MJPEG_SAMPLING_GRAY ? 1u : 3u),
              "the frame header's components differ", 0);
      const uint8_t luma = sampling == MJPEG_SAMPLING_420   ? 0x22
                           : sampling == MJPEG_SAMPLING_422 ? 0x21
                                                            : 0x11;
      Require(p[11] == luma, "the luma sampling differs", 0);
      for (uint32_t k = 1; k < components; ++k)
        Require(p[11 + 3 * k] == 0x11, "a chroma sampling differs", 0);
      frameHeader = true;
    } else if (marker == 0xDD) {
      const uint64_t mcuWidth =
          sampling == MJPEG_SAMPLING_420 || sampling == MJPEG_SAMPLING_422 ? 16 : 8;
      const uint64_t interval = uint64_t{c.restartRows} * ((c.width + mcuWidth - 1) / mcuWidth);
      Require(c.restartRows > 0 && (interval > 65535 || Be16(p + 4) == interval),
              "the restart interval differs", 0);
      restart = true;
    } else {
      Require(marker == 0xDB || marker == 0xC4 || marker == 0xDA, "an unexpected marker", 0);
    }
    if (marker == 0xDA) break;
    p += 2 + bytes;
  }
  Require(frameHeader, "no frame header", 0);
  Require(restart == (c.restartRows > 0), "a restart interval missing", 0);

  mjpeg_test::RgbImage image;
  Require(mjpeg_test::DecodeWithStb(stream, length, &image), "stb_image refused the frame", 0);
  Require(image.width == int(c.width) && image.height == int(c.height), "decoded size differs", 0);
}

//----------------------------------------------------------------------------
// Frames

enum class StrideKind { Compact, Tight, Padded, NegativeTight, NegativePadded, Short, Huge, Null };
enum class OutputPlace { Separate, AfterPlane, BeforePlane, Null };
enum class CapacityKind { Bound, AboveBound, Exact, BelowExact, Small, Random };

struct FrameCase {
  uint32_t quality = 0;
  StrideKind strides[3] = {};
  uint32_t padding[3] = {};
  uint32_t hugeChoice[3] = {};
  OutputPlace place = OutputPlace::Separate;
  int placePlane = 0;
  uint32_t overlap = 0;  // bytes the output shares with the plane
  CapacityKind capacity = CapacityKind::Bound;
  uint32_t capacityValue = 0;
  bool nullEncoder = false;
  bool nullFrame = false;
  bool nullResult = false;
  Fill fill = Fill::Payload;
  uint32_t fillValue = 0;
};

FrameCase CarveFrame(FuzzDataProducer& tail) {
  FrameCase f;
  f.quality = Field(tail, 0, 100, {0, 1, 100, 101, 0xFFFFFFFFu});
  if (tail.Bool()) f.quality = 0;
  const bool sameStrides = tail.Uint32InRange(0, 3) != 0;
  for (int p = 0; p < 3; ++p) {
    if (p == 0 || !sameStrides) {
      constexpr StrideKind kKinds[] = {StrideKind::Compact,
                                       StrideKind::Compact,
                                       StrideKind::Tight,
                                       StrideKind::Padded,
                                       StrideKind::Padded,
                                       StrideKind::NegativeTight,
                                       StrideKind::NegativePadded,
                                       StrideKind::NegativePadded,
                                       StrideKind::Short,
                                       StrideKind::Huge,
                                       StrideKind::Null};
      const uint32_t choice = tail.Uint32InRange(0, 31);
      f.strides[p] = choice < std::size(kKinds) ? kKinds[choice] : StrideKind::Compact;
      f.padding[p] = tail.Uint32InRange(1, 64);
      f.hugeChoice[p] = tail.Uint32InRange(0, 3);
    } else {
      f.strides[p] = f.strides[0];
      f.padding[p] = f.padding[0];
      f.hugeChoice[p] = f.hugeChoice[0];
    }
  }
  switch (tail.Uint32InRange(0, 15)) {
    case 12:
    case 13: f.place = OutputPlace::AfterPlane; break;
    case 14: f.place = OutputPlace::BeforePlane; break;
    case 15: f.place = tail.Bool() ? OutputPlace::Null : OutputPlace::Separate; break;
    default: f.place = OutputPlace::Separate; break;
  }
  f.placePlane = int(tail.Uint32InRange(0, 2));
  f.overlap = tail.Uint32InRange(0, 2) == 0 ? 0 : tail.Uint32InRange(1, 16);
  f.capacity = static_cast<CapacityKind>(tail.Uint32InRange(0, 5));
  f.capacityValue = tail.Uint32();
  f.nullEncoder = tail.Uint32InRange(0, 63) == 63;
  f.nullFrame = tail.Uint32InRange(0, 63) == 63;
  f.nullResult = tail.Uint32InRange(0, 15) == 15;
  f.fill = static_cast<Fill>(tail.Uint32InRange(0, 3));
  f.fillValue = tail.Uint32();
  return f;
}

// A plane as the frame hands it over: its stride and its rows' memory. For
// negative strides the top row lies highest; `span` is the lowest byte of
// the rows.
struct PlaneLayout {
  ptrdiff_t stride = 0;    // as handed over (0: compact)
  ptrdiff_t pitch = 0;     // the distance the library must use
  uint64_t spanBytes = 0;  // from the lowest to one past the highest byte of the rows
  bool readable = false;   // the rows lie in memory of their own
  Codes faults;
};

PlaneLayout LayOutPlane(const FrameCase& f, int p, const PlaneShape& shape) {
  PlaneLayout plane;
  const ptrdiff_t row = ptrdiff_t(shape.rowBytes);
  const ptrdiff_t padded = row + ptrdiff_t(f.padding[p]);
  StrideKind kind = f.strides[p];
  if (kind == StrideKind::Short && row == 1) kind = StrideKind::Tight;         // 0 would be compact
  if (kind == StrideKind::Huge && shape.rows == 2) kind = StrideKind::Padded;  // not detectable
  switch (kind) {
    case StrideKind::Compact:
      plane.stride = 0;
      plane.pitch = row;
      break;
    case StrideKind::Tight: plane.stride = plane.pitch = row; break;
    case StrideKind::Padded: plane.stride = plane.pitch = padded; break;
    case StrideKind::NegativeTight: plane.stride = plane.pitch = -row; break;
    case StrideKind::NegativePadded: plane.stride = plane.pitch = -padded; break;
    case StrideKind::Short: {
      const ptrdiff_t shorter =
          row - ptrdiff_t(std::min<uint32_t>(f.padding[p], uint32_t(row - 1)));
      plane.stride = f.hugeChoice[p] & 1 ? -shorter : shorter;
      plane.faults.Add(MJPEG_ERROR_STRIDE);
      break;
    }
    case StrideKind::Huge: {
      constexpr ptrdiff_t kHuge[] = {PTRDIFF_MAX, -PTRDIFF_MAX, PTRDIFF_MIN, PTRDIFF_MAX - 1};
      plane.stride = kHuge[f.hugeChoice[p]];
      if (shape.rows == 1) {
        // One row: the stride is never followed; PTRDIFF_MIN, whose
        // magnitude has no ptrdiff_t, is refused all the same.
        plane.pitch = plane.stride;
        if (plane.stride == PTRDIFF_MIN) plane.faults.Add(MJPEG_ERROR_STRIDE);
      } else {
        // The rows overflow the address space.
        plane.faults.Add(MJPEG_ERROR_TOO_LARGE);
        if (plane.stride == PTRDIFF_MIN) plane.faults.Add(MJPEG_ERROR_STRIDE);
      }
      break;
    }
    case StrideKind::Null: plane.faults.Add(MJPEG_ERROR_NULL_POINTER); break;
  }
  plane.readable = plane.faults.Empty();
  if (plane.readable) {
    const uint64_t pitch = plane.pitch < 0 ? uint64_t(-plane.pitch) : uint64_t(plane.pitch);
    plane.spanBytes = shape.rows == 1 ? shape.rowBytes : (shape.rows - 1) * pitch + shape.rowBytes;
  }
  return plane;
}

// The memory of one frame: its planes' rows (copied from the compact frame)
// and the output, laid out as the case asks.
struct FrameMemory {
  MJPEG_Frame frame{};
  std::vector<GuardedBuffer> buffers;
  uint8_t* output = nullptr;
  bool overlaps = false;
  const uint8_t* rowTop[3] = {};
  ptrdiff_t rowPitch[3] = {};
};

void CopyRows(const uint8_t* compact, const PlaneShape& shape, uint8_t* top, ptrdiff_t pitch) {
  for (uint64_t r = 0; r < shape.rows; ++r)
    std::memcpy(top + ptrdiff_t(r) * pitch, compact + r * shape.rowBytes, size_t(shape.rowBytes));
}

// Where the top row of a plane lies when its rows start at `low`.
uint8_t* TopRow(uint8_t* low, const PlaneLayout& plane, const PlaneShape& shape) {
  return plane.pitch < 0 ? low + ptrdiff_t(shape.rows - 1) * -plane.pitch : low;
}

//----------------------------------------------------------------------------
// One case

struct Reference {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
};

// The twin of a layout: the same pixels in another layout's byte order, or
// the layout itself. Alpha is ignored, so BGRA and RGBA have BGRX's twin
// too, whatever their fourth bytes hold.
uint32_t TwinLayout(uint32_t layout) {
  switch (layout) {
    case MJPEG_LAYOUT_RGBX:
    case MJPEG_LAYOUT_BGRA:
    case MJPEG_LAYOUT_RGBA: return MJPEG_LAYOUT_BGRX;
    case MJPEG_LAYOUT_RGB24: return MJPEG_LAYOUT_BGR24;
    case MJPEG_LAYOUT_UYVY: return MJPEG_LAYOUT_YUYV;
    case MJPEG_LAYOUT_NV21: return MJPEG_LAYOUT_NV12;
    case MJPEG_LAYOUT_YV12: return MJPEG_LAYOUT_I420;
    default: return layout;
  }
}

// A compact frame of `layout` rewritten in its twin's byte order.
void ToTwinOrder(const MJPEG_Config& c, uint8_t* frame, size_t bytes) {
  const size_t luma = size_t(c.width) * c.height;
  switch (c.layout) {
    case MJPEG_LAYOUT_RGBX:
    case MJPEG_LAYOUT_RGBA:
      for (size_t i = 0; i + 3 < bytes; i += 4) std::swap(frame[i], frame[i + 2]);
      break;
    case MJPEG_LAYOUT_RGB24:
      for (size_t i = 0; i + 2 < bytes; i += 3) std::swap(frame[i], frame[i + 2]);
      break;
    case MJPEG_LAYOUT_UYVY:  // U Y0 V Y1 to Y0 U Y1 V
      for (size_t i = 0; i + 3 < bytes; i += 4) {
        std::swap(frame[i], frame[i + 1]);
        std::swap(frame[i + 2], frame[i + 3]);
      }
      break;
    case MJPEG_LAYOUT_NV21:  // V, U pairs to U, V
      for (size_t i = luma; i + 1 < bytes; i += 2) std::swap(frame[i], frame[i + 1]);
      break;
    case MJPEG_LAYOUT_YV12: {  // the V plane first to the U plane first
      const size_t chroma = (bytes - luma) / 2;
      std::swap_ranges(frame + luma, frame + luma + chroma, frame + luma + chroma);
      break;
    }
    default: break;
  }
}

// The configuration that must give the same stream as `c`: the twin layout,
// every default spelled out, the range of RGB input and the matrix of RGB
// and grey input (which the library ignores) changed.
MJPEG_Config TwinConfig(const MJPEG_Config& c) {
  MJPEG_Config twin = c;
  twin.layout = TwinLayout(c.layout);
  twin.sampling = ModelSampling(c);
  const bool rgb = c.layout <= MJPEG_LAYOUT_RGB24;
  const bool gray = c.layout == MJPEG_LAYOUT_GRAY;
  if (rgb) {
    twin.range = c.range == MJPEG_RANGE_LIMITED ? MJPEG_RANGE_FULL : MJPEG_RANGE_LIMITED;
  } else if (c.range == MJPEG_RANGE_DEFAULT) {
    twin.range = gray ? MJPEG_RANGE_FULL : MJPEG_RANGE_LIMITED;
  }
  if (rgb || gray) {
    twin.matrix = c.matrix == MJPEG_MATRIX_BT709 ? MJPEG_MATRIX_DEFAULT : MJPEG_MATRIX_BT709;
  } else if (c.matrix == MJPEG_MATRIX_DEFAULT) {
    twin.matrix = MJPEG_MATRIX_BT601;
  }
  if (c.minQuality == 0) twin.minQuality = 1;
  if (c.xDensity == 0) twin.xDensity = 1;
  if (c.yDensity == 0) twin.yDensity = 1;
  return twin;
}

// The frame encoded by a fresh encoder of the reference class at `quality`,
// without fitting, from a compact copy of the frame in the twin
// configuration, into exactly `bound` bytes.
Reference EncodeReference(const ConfigCase& c, const PlacedConfig& placed, uint32_t quality,
                          const GuardedBuffer& source, size_t bound) {
  const ClassScope scope(c.referenceClass);
  MJPEG_Config config = TwinConfig(placed.config);
  config.quality = quality;
  config.flags &= ~uint32_t{MJPEG_FLAG_FIT_CAPACITY};
  GuardedBuffer compact(source.data(), source.size());
  ToTwinOrder(placed.config, compact.data(), compact.size());
  MJPEG_Encoder* created = nullptr;
  Reference reference;
  reference.result = MJPEG_CreateEncoder(&config, &created);
  Require(reference.result == MJPEG_OK, "the reference encoder was not created", reference.result);
  const EncoderHandle encoder(created);
  MJPEG_Frame frame;
  const int32_t filled = MJPEG_FillFrame(&config, compact.data(), compact.size(), &frame);
  Require(filled == MJPEG_OK && frame.quality == 0, "MJPEG_FillFrame failed", filled);
  size_t offset = 0;
  for (int p = 0; p < ModelPlaneCount(config.layout); ++p) {
    const PlaneShape shape = ModelPlaneShape(config.layout, config.width, config.height, p);
    Require(
        frame.plane[p] == compact.data() + offset && frame.stride[p] == ptrdiff_t(shape.rowBytes),
        "MJPEG_FillFrame's planes differ from the compact layout", filled);
    offset += size_t(shape.rows * shape.rowBytes);
  }
  GuardedBuffer output(bound, kOutputFill);
  MJPEG_Encoded encoded{};
  reference.result = MJPEG_EncodeFrame(encoder.get(), &frame, output.data(), bound, &encoded);
  RequireNamed(reference.result);
  Require(reference.result == MJPEG_OK, "a valid frame failed at the bound's capacity",
          reference.result);
  Require(encoded.length <= bound, "the stream exceeds the bound", reference.result);
  Require(encoded.quality == quality, "the reference's quality differs", reference.result);
  reference.bytes.assign(output.data(), output.data() + encoded.length);
  return reference;
}

class CaseRunner {
 public:
  CaseRunner(const ConfigCase& c, const uint8_t* payload, size_t payloadSize)
      : c_(c), payload_(payload), payloadSize_(payloadSize) {}

  void Run(const std::vector<FrameCase>& frames);

 private:
  bool CheckConfigCalls(MJPEG_Encoder** created);
  void RunFrame(const FrameCase& f, MJPEG_Encoder* encoder);

  const ConfigCase& c_;
  const uint8_t* payload_;
  size_t payloadSize_;
  PlacedConfig placed_;
  size_t bound_ = 0;
  size_t compactBytes_ = 0;
  uint32_t quality_ = 0;  // the encoder's current quality, as the model has it
  std::vector<std::vector<uint8_t>> segmentBytes_;
};

// The configuration's calls: each gives OK or one of the configuration's
// faults, all of them the same code, and the outputs are written on success
// only. True when an encoder was created.
bool CaseRunner::CheckConfigCalls(MJPEG_Encoder** created) {
  const Codes faults = ConfigFaults(c_);
  const MJPEG_Config* const record = c_.nullConfig ? nullptr : Record(placed_);
  constexpr size_t kUntouchedSize = 0x5A5A5A5A;

  size_t bound = kUntouchedSize;
  const int32_t bounded = MJPEG_MaxFrameSize(record, &bound);
  RequireNamed(bounded);
  size_t compact = kUntouchedSize;
  const int32_t sized = MJPEG_CompactFrameSize(record, &compact);
  MJPEG_Frame untouchedFrame;
  std::memset(&untouchedFrame, 0x5A, sizeof untouchedFrame);
  MJPEG_Frame frame = untouchedFrame;
  const uint8_t anyByte = 0;
  const int32_t filled = MJPEG_FillFrame(record, &anyByte, 0, &frame);
  MJPEG_Encoder* const untouchedEncoder = reinterpret_cast<MJPEG_Encoder*>(uintptr_t{0x5E55});
  MJPEG_Encoder* encoder = untouchedEncoder;
  int32_t createdResult;
  {
    const ClassScope scope(c_.encoderClass);
    createdResult = MJPEG_CreateEncoder(record, c_.nullEncoderOut ? nullptr : &encoder);
  }
  RequireNamed(createdResult);

  Require(MJPEG_MaxFrameSize(record, nullptr) == MJPEG_ERROR_NULL_POINTER &&
              MJPEG_CompactFrameSize(record, nullptr) == MJPEG_ERROR_NULL_POINTER &&
              MJPEG_FillFrame(record, nullptr, 0, &frame) == MJPEG_ERROR_NULL_POINTER &&
              MJPEG_FillFrame(record, &anyByte, 0, nullptr) == MJPEG_ERROR_NULL_POINTER,
          "a missing pointer was not refused", 0);
  if (c_.nullConfig || c_.nullEncoderOut) {
    Require(
        createdResult == MJPEG_ERROR_NULL_POINTER || (!c_.nullConfig && faults.Has(createdResult)),
        "a missing pointer was not refused", createdResult);
    Require(encoder == untouchedEncoder, "the encoder handle written on failure", createdResult);
    if (c_.nullConfig) {
      Require(bounded == MJPEG_ERROR_NULL_POINTER && sized == MJPEG_ERROR_NULL_POINTER &&
                  filled == MJPEG_ERROR_NULL_POINTER,
              "a missing configuration was not refused", bounded);
      return false;
    }
  }
  if (!faults.Empty()) {
    Require(faults.Has(bounded), "a faulty configuration gave another result", bounded);
    Require(
        sized == bounded && filled == bounded && (c_.nullEncoderOut || createdResult == bounded),
        "the configuration's calls disagree", createdResult);
    Require(bound == kUntouchedSize && compact == kUntouchedSize &&
                std::memcmp(&frame, &untouchedFrame, sizeof frame) == 0 &&
                encoder == untouchedEncoder,
            "an output written on failure", bounded);
    return false;
  }
  Require(bounded == MJPEG_OK && sized == MJPEG_OK, "a valid configuration was refused", bounded);
  Require(compact == ModelCompactBytes(c_.config), "the compact frame's size differs", sized);
  Require(filled == MJPEG_ERROR_INPUT_TOO_SHORT, "MJPEG_FillFrame accepted a short buffer", filled);
  Require(std::memcmp(&frame, &untouchedFrame, sizeof frame) == 0,
          "MJPEG_FillFrame wrote the frame on failure", filled);
  if (c_.nullEncoderOut) return false;
  Require(createdResult == MJPEG_OK && encoder != nullptr && encoder != untouchedEncoder,
          "a valid configuration's encoder was not created", createdResult);
  bound_ = bound;
  compactBytes_ = compact;
  *created = encoder;
  return true;
}

void CaseRunner::Run(const std::vector<FrameCase>& frames) {
  PlaceConfig(c_, payload_, payloadSize_, &placed_);
  MJPEG_Encoder* created = nullptr;
  if (!CheckConfigCalls(&created)) return;
  const EncoderHandle encoder(created);
  quality_ = c_.config.quality == 0 ? 75 : c_.config.quality;
  // The segments are read during creation only: their memory goes now, and
  // the streams must still carry their bytes.
  segmentBytes_ = std::move(placed_.segmentBytes);
  placed_.data.clear();
  placed_.array = GuardedBuffer();
  placed_.record = GuardedBuffer();
  placed_.config.segments = nullptr;
  std::vector<MJPEG_Segment> kept;
  for (uint32_t i = 0; i < c_.config.segmentCount; ++i)
    kept.push_back({c_.segments[i].marker, c_.segments[i].length, segmentBytes_[i].data()});
  placed_.config.segments = kept.data();

  for (size_t i = 0; i < frames.size(); ++i) {
    context.frame = int(i);
    RunFrame(frames[i], encoder.get());
  }
}

void CaseRunner::RunFrame(const FrameCase& f, MJPEG_Encoder* encoder) {
  const MJPEG_Config& config = placed_.config;
  const int planes = ModelPlaneCount(config.layout);

  // The frame's content, compact.
  GuardedBuffer compact(compactBytes_);
  FillBytes(f.fill, f.fillValue, payload_, payloadSize_, compact.data(), compact.size());

  Codes faults;
  if (f.nullEncoder || f.nullFrame || f.place == OutputPlace::Null)
    faults.Add(MJPEG_ERROR_NULL_POINTER);
  if (f.quality > 100) faults.Add(MJPEG_ERROR_QUALITY);
  PlaneShape shapes[3];
  PlaneLayout layouts[3];
  for (int p = 0; p < planes; ++p) {
    shapes[p] = ModelPlaneShape(config.layout, config.width, config.height, p);
    layouts[p] = LayOutPlane(f, p, shapes[p]);
    if (layouts[p].faults.Has(MJPEG_ERROR_NULL_POINTER)) faults.Add(MJPEG_ERROR_NULL_POINTER);
    if (layouts[p].faults.Has(MJPEG_ERROR_STRIDE)) faults.Add(MJPEG_ERROR_STRIDE);
    if (layouts[p].faults.Has(MJPEG_ERROR_TOO_LARGE)) faults.Add(MJPEG_ERROR_TOO_LARGE);
  }
  const uint32_t quality = f.quality != 0 && f.quality <= 100 ? f.quality : quality_;

  // The reference, for a frame whose only possible fault is its output.
  std::optional<Reference> reference;
  if (faults.Empty()) {
    reference = EncodeReference(c_, placed_, quality, compact, bound_);
    CheckStream(config, segmentBytes_, reference->bytes.data(), reference->bytes.size());
  }
  const size_t exact = reference ? reference->bytes.size() : bound_;
  size_t capacity = bound_;
  switch (f.capacity) {
    case CapacityKind::Bound: capacity = bound_; break;
    case CapacityKind::AboveBound: capacity = bound_ + (f.capacityValue & 0xFFF) + 1; break;
    case CapacityKind::Exact: capacity = exact; break;
    case CapacityKind::BelowExact:
      capacity = exact - std::min<size_t>(exact, (f.capacityValue & 15) + 1);
      break;
    case CapacityKind::Small: capacity = f.capacityValue & 63; break;
    case CapacityKind::Random: capacity = f.capacityValue % (bound_ + 1); break;
  }

  // The planes' memory and the output, one arena when they touch.
  FrameMemory memory;
  const GuardedBuffer inaccessible(0);  // unused planes point at its page
  for (int p = 0; p < 3; ++p) {
    memory.frame.plane[p] = inaccessible.data();
    memory.frame.stride[p] = ptrdiff_t(f.capacityValue) - ptrdiff_t(p);
  }
  memory.frame.quality = f.quality;
  const int placePlane = f.placePlane % planes;
  const bool sharesArena =
      (f.place == OutputPlace::AfterPlane || f.place == OutputPlace::BeforePlane) &&
      layouts[placePlane].readable;
  size_t compactOffset = 0;
  for (int p = 0; p < planes; ++p) {
    const PlaneLayout& plane = layouts[p];
    memory.frame.stride[p] = plane.stride;
    const uint8_t* source = compact.data() + compactOffset;
    compactOffset += size_t(shapes[p].rows * shapes[p].rowBytes);
    if (f.strides[p] == StrideKind::Null && plane.faults.Has(MJPEG_ERROR_NULL_POINTER)) {
      memory.frame.plane[p] = nullptr;
      continue;
    }
    if (!plane.readable) {
      // Refused before any row is read: one row is enough.
      memory.buffers.emplace_back(source, size_t(shapes[p].rowBytes));
      memory.frame.plane[p] = memory.buffers.back().data();
      continue;
    }
    const size_t span = size_t(plane.spanBytes);
    uint8_t* low = nullptr;
    if (sharesArena && p == placePlane) {
      const size_t shared = std::min<size_t>({f.overlap, span, capacity});
      memory.buffers.emplace_back(span + capacity - shared, 0x3C);
      uint8_t* const arena = memory.buffers.back().data();
      if (f.place == OutputPlace::AfterPlane) {
        low = arena;
        memory.output = arena + span - shared;
      } else {
        memory.output = arena;
        low = arena + capacity - shared;
      }
      memory.overlaps = shared > 0;
      std::memset(memory.output, kOutputFill, capacity);
    } else {
      memory.buffers.emplace_back(span, 0x3C);
      low = memory.buffers.back().data();
    }
    uint8_t* const top = TopRow(low, plane, shapes[p]);
    CopyRows(source, shapes[p], top, plane.pitch);
    memory.frame.plane[p] = top;
    memory.rowTop[p] = top;
    memory.rowPitch[p] = plane.pitch;
  }
  if (memory.output == nullptr && f.place != OutputPlace::Null) {
    memory.buffers.emplace_back(capacity, kOutputFill);
    memory.output = memory.buffers.back().data();
  }
  if (memory.overlaps) faults.Add(MJPEG_ERROR_OVERLAP);

  const MJPEG_Encoded untouched = {0x5A5A5A5A, 0x5A5A5A5A};
  MJPEG_Encoded encoded = untouched;
  int32_t result;
  {
    const ClassScope scope(c_.encoderClass);
    result =
        MJPEG_EncodeFrame(f.nullEncoder ? nullptr : encoder, f.nullFrame ? nullptr : &memory.frame,
                          memory.output, capacity, f.nullResult ? nullptr : &encoded);
  }
  RequireNamed(result);

  // The input stays as it was.
  compactOffset = 0;
  for (int p = 0; p < planes; ++p) {
    const uint8_t* source = compact.data() + compactOffset;
    compactOffset += size_t(shapes[p].rows * shapes[p].rowBytes);
    if (memory.rowTop[p] == nullptr) continue;
    for (uint64_t r = 0; r < shapes[p].rows; ++r)
      Require(std::memcmp(memory.rowTop[p] + ptrdiff_t(r) * memory.rowPitch[p],
                          source + r * shapes[p].rowBytes, size_t(shapes[p].rowBytes)) == 0,
              "the input was modified", result);
  }
  if (result != MJPEG_OK)
    Require(encoded.length == untouched.length && encoded.quality == untouched.quality,
            "*result written on failure", result);

  if (!faults.Empty()) {
    Require(faults.Has(result), "a faulty frame gave another result", result);
    if (!memory.overlaps && memory.output != nullptr) {
      for (size_t i = 0; i < capacity; ++i)
        Require(memory.output[i] == kOutputFill, "output written on a refused frame", result);
    }
    return;
  }
  quality_ = quality;  // the frame's quality holds for the next ones

  const bool fit = (config.flags & MJPEG_FLAG_FIT_CAPACITY) != 0;
  const std::vector<uint8_t>& expected = reference->bytes;
  const uint32_t lowest = std::min(quality, config.minQuality == 0 ? 1u : config.minQuality);
  if (capacity >= expected.size()) {
    Require(result == MJPEG_OK, "a frame that fits failed", result);
  } else if (!fit) {
    Require(result == MJPEG_ERROR_OUTPUT_TOO_SMALL, "a frame that does not fit gave another result",
            result);
    return;
  } else {
    Require(result == MJPEG_OK || result == MJPEG_ERROR_OUTPUT_TOO_SMALL,
            "a fitted frame gave another result", result);
    if (result != MJPEG_OK) {
      const Reference at = EncodeReference(c_, placed_, lowest, compact, bound_);
      Require(at.bytes.size() > capacity, "a frame that fits at the lowest quality failed", result);
      return;
    }
  }
  const uint8_t* const stream = memory.output;
  if (f.nullResult) {
    // No length to read: a frame that fits at its quality is the reference's.
    if (capacity >= expected.size())
      Require(std::memcmp(stream, expected.data(), expected.size()) == 0,
              "the stream differs from the reference encoder's", result);
    return;
  }
  const size_t length = encoded.length;
  Require(length <= capacity && length <= bound_, "a stream beyond the capacity or the bound",
          result);
  if (encoded.quality == quality) {
    Require(length == expected.size() && std::memcmp(stream, expected.data(), length) == 0,
            "the stream differs from the reference encoder's", result);
    return;
  }
  Require(fit && encoded.quality >= lowest && encoded.quality < quality,
          "a quality outside the fitting range", result);
  Require(capacity < expected.size(), "a lower quality for a frame that fits", result);
  const Reference at = EncodeReference(c_, placed_, encoded.quality, compact, bound_);
  Require(length == at.bytes.size() && std::memcmp(stream, at.bytes.data(), length) == 0,
          "the fitted stream differs from the reference encoder's at its quality", result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDataProducer tail(data, size);
  const ConfigCase c = CarveConfig(tail);
  std::vector<FrameCase> frames(tail.Uint32InRange(1, kMaxFrames));
  for (FrameCase& frame : frames) frame = CarveFrame(tail);
  context = Context{&c, -1};
  CaseRunner(c, tail.Remaining(), tail.RemainingSize()).Run(frames);
  return 0;
}
