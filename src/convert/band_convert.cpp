// The portable band converters of the extended interface, the constants of
// the input's colour transform, and the table that picks the band converter
// of a processor, layout and output sampling.
#include <cassert>

#include "convert/band_converter.h"
#include "convert/band_variants.h"

namespace mjpeg {

// The arithmetic below shifts negative values right and relies on the shift
// being arithmetic (a floor), as every supported compiler makes it.
static_assert((-3 >> 1) == -2);

namespace {

//----------------------------------------------------------------------------
// Geometry and small helpers

inline const uint8_t* SourceRow(const BandSource& source, int plane, int row) {
  return source.plane[plane] + row * source.stride[plane];
}

inline int Min(int a, int b) { return a < b ? a : b; }

inline uint8_t Clamp255(int32_t value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// log2 of the output's chroma footprint, horizontally and vertically.
constexpr int ChromaShiftX(OutputSampling sampling) {
  return sampling == OutputSampling::S444 ? 0 : 1;
}
constexpr int ChromaShiftY(OutputSampling sampling) {
  return sampling == OutputSampling::S420 ? 1 : 0;
}

//----------------------------------------------------------------------------
// RGB input

// Where an RGB layout keeps its channels: bytes per pixel and the positions
// of R and B (G is always byte 1). The alpha or X byte is never read.
struct RgbFormat {
  int bytes, red, blue;
};

constexpr bool IsRgb(PixelLayout layout) {
  return layout == PixelLayout::Bgrx || layout == PixelLayout::Rgbx ||
         layout == PixelLayout::Bgra || layout == PixelLayout::Rgba ||
         layout == PixelLayout::Bgr24 || layout == PixelLayout::Rgb24;
}

constexpr RgbFormat RgbFormatOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Bgrx:
    case PixelLayout::Bgra: return {4, 2, 0};
    case PixelLayout::Rgbx:
    case PixelLayout::Rgba: return {4, 0, 2};
    case PixelLayout::Bgr24: return {3, 2, 0};
    case PixelLayout::Rgb24: return {3, 0, 2};
    default: return {0, 0, 0};
  }
}

// Luma of every pixel; chroma from the channel sums over each chroma
// sample's footprint, the last column and row repeated at an odd edge.
template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertRgbBand(const BandSource& source, int rows, int width, SampleArray* planes) {
  constexpr RgbFormat f = RgbFormatOf(kLayout);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* p = SourceRow(source, 0, r);
    uint8_t* luma = planes[0][r];
    for (int x = 0; x < width; ++x, p += f.bytes) {
      luma[x] = static_cast<uint8_t>(
          (kRgbToY.r * p[f.red] + kRgbToY.g * p[1] + kRgbToY.b * p[f.blue] + kRgbLumaBias) >>
          kRgbLumaShift);
    }
  }
  if constexpr (kSampling != OutputSampling::Gray) {
    constexpr int hs = ChromaShiftX(kSampling);
    constexpr int vs = ChromaShiftY(kSampling);
    constexpr int shift = RgbChromaShift(hs + vs);
    constexpr int32_t bias = RgbChromaBias(hs + vs);
    const int chromaRows = (rows + vs) >> vs;
    const int chromaWidth = (width + hs) >> hs;
    for (int j = 0; j < chromaRows; ++j) {
      const uint8_t* top = SourceRow(source, 0, j << vs);
      const uint8_t* bottom = SourceRow(source, 0, Min((j << vs) + vs, rows - 1));
      uint8_t* cb = planes[1][j];
      uint8_t* cr = planes[2][j];
      for (int c = 0; c < chromaWidth; ++c) {
        const int x0 = (c << hs) * f.bytes;
        const int x1 = Min((c << hs) + hs, width - 1) * f.bytes;
        int32_t rs = top[x0 + f.red];
        int32_t gs = top[x0 + 1];
        int32_t bs = top[x0 + f.blue];
        if (hs) {
          rs += top[x1 + f.red];
          gs += top[x1 + 1];
          bs += top[x1 + f.blue];
        }
        if (vs) {
          rs += bottom[x0 + f.red];
          gs += bottom[x0 + 1];
          bs += bottom[x0 + f.blue];
          if (hs) {
            rs += bottom[x1 + f.red];
            gs += bottom[x1 + 1];
            bs += bottom[x1 + f.blue];
          }
        }
        cb[c] = Clamp255((kRgbToCb.r * rs + kRgbToCb.g * gs + kRgbToCb.b * bs + bias) >> shift);
        cr[c] = Clamp255((kRgbToCr.r * rs + kRgbToCr.g * gs + kRgbToCr.b * bs + bias) >> shift);
      }
    }
  }
}

//----------------------------------------------------------------------------
// YUV and grey input

// Where a YUV layout keeps its samples. Y of pixel x: byte lumaFirst +
// lumaStep x of the pixel's row of plane 0. U (V) of chroma sample i: byte
// uFirst (vFirst) + chromaStep i of the chroma row of plane uPlane (vPlane).
// shiftX, shiftY: log2 of the source's chroma footprint. Grey has no chroma
// (U = V = 128).
struct YuvFormat {
  int lumaStep, lumaFirst;
  int uPlane, vPlane, uFirst, vFirst, chromaStep;
  int shiftX, shiftY;
  bool chroma;
};

constexpr YuvFormat YuvFormatOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Yuyv: return {2, 0, 0, 0, 1, 3, 4, 1, 0, true};
    case PixelLayout::Uyvy: return {2, 1, 0, 0, 0, 2, 4, 1, 0, true};
    case PixelLayout::Nv12: return {1, 0, 1, 1, 0, 1, 2, 1, 1, true};
    case PixelLayout::Nv21: return {1, 0, 1, 1, 1, 0, 2, 1, 1, true};
    case PixelLayout::I420: return {1, 0, 1, 2, 0, 0, 1, 1, 1, true};
    case PixelLayout::I422: return {1, 0, 1, 2, 0, 0, 1, 1, 0, true};
    case PixelLayout::I444: return {1, 0, 1, 2, 0, 0, 1, 0, 0, true};
    default: return {1, 0, 0, 0, 0, 0, 0, 0, 0, false};
  }
}

// The source chroma samples that one output chroma sample covers along one
// axis: the first, and the second when the output halves the source's
// resolution (the last sample repeated at an odd edge). An output of higher
// resolution repeats the source's samples.
struct Cover {
  int first, second;
  bool pair;
};

constexpr Cover CoverOf(int index, int outputShift, int sourceShift, int sourceCount) {
  if (outputShift > sourceShift) return {2 * index, Min(2 * index + 1, sourceCount - 1), true};
  if (outputShift < sourceShift) return {index >> 1, index >> 1, false};
  return {index, index, false};
}

// The converted U or V samples of one source chroma row.
struct ConvertedChroma {
  const uint8_t* u;
  const uint8_t* v;
  int step;
  const ColorTransform* t;

  uint8_t U(int i) const {
    const int32_t cu = u[i * step] - 128, cv = v[i * step] - 128;
    return Clamp255(((t->uu * cu + t->uv * cv + kYuvBias) >> kYuvShift) + 128);
  }
  uint8_t V(int i) const {
    const int32_t cu = u[i * step] - 128, cv = v[i * step] - 128;
    return Clamp255(((t->vu * cu + t->vv * cv + kYuvBias) >> kYuvShift) + 128);
  }
};

// Luma from each pixel's Y and the chroma sample that covers the pixel;
// chroma converted at the source's resolution, then averaged (rounding up)
// or repeated to the output's.
template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertYuvBand(const BandSource& source, int rows, int width, const ColorTransform& t,
                    SampleArray* planes) {
  constexpr YuvFormat f = YuvFormatOf(kLayout);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* y = SourceRow(source, 0, r) + f.lumaFirst;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    if (f.chroma) {
      u = SourceRow(source, f.uPlane, r >> f.shiftY) + f.uFirst;
      v = SourceRow(source, f.vPlane, r >> f.shiftY) + f.vFirst;
    }
    uint8_t* luma = planes[0][r];
    if (!f.chroma || (t.yu == 0 && t.yv == 0)) {
      // Without cross terms (the same sums, a shorter loop).
      for (int x = 0; x < width; ++x)
        luma[x] = Clamp255((t.yy * (y[x * f.lumaStep] - t.lumaOffset) + kYuvBias) >> kYuvShift);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int i = (x >> f.shiftX) * f.chromaStep;
      const int32_t sum = t.yy * (y[x * f.lumaStep] - t.lumaOffset) + t.yu * (u[i] - 128) +
                          t.yv * (v[i] - 128) + kYuvBias;
      luma[x] = Clamp255(sum >> kYuvShift);
    }
  }
  if constexpr (kSampling != OutputSampling::Gray) {
    constexpr int hs = ChromaShiftX(kSampling);
    constexpr int vs = ChromaShiftY(kSampling);
    const int outputRows = (rows + vs) >> vs;
    const int outputWidth = (width + hs) >> hs;
    const int sourceRows = (rows + f.shiftY) >> f.shiftY;
    const int sourceWidth = (width + f.shiftX) >> f.shiftX;
    auto chromaRow = [&](int j) {
      return ConvertedChroma{SourceRow(source, f.uPlane, j) + f.uFirst,
                             SourceRow(source, f.vPlane, j) + f.vFirst, f.chromaStep, &t};
    };
    for (int j = 0; j < outputRows; ++j) {
      uint8_t* cb = planes[1][j];
      uint8_t* cr = planes[2][j];
      if (!f.chroma) {
        for (int c = 0; c < outputWidth; ++c) cb[c] = cr[c] = 128;
        continue;
      }
      const Cover down = CoverOf(j, vs, f.shiftY, sourceRows);
      const ConvertedChroma top = chromaRow(down.first);
      const ConvertedChroma bottom = chromaRow(down.second);
      if (hs == f.shiftX && vs == f.shiftY) {
        // The source's own sampling (the same values, a shorter loop).
        for (int c = 0; c < outputWidth; ++c) {
          cb[c] = top.U(c);
          cr[c] = top.V(c);
        }
        continue;
      }
      for (int c = 0; c < outputWidth; ++c) {
        const Cover across = CoverOf(c, hs, f.shiftX, sourceWidth);
        const int count = (across.pair ? 2 : 1) * (down.pair ? 2 : 1);
        int su = top.U(across.first), sv = top.V(across.first);
        if (across.pair) {
          su += top.U(across.second);
          sv += top.V(across.second);
        }
        if (down.pair) {
          su += bottom.U(across.first);
          sv += bottom.V(across.first);
          if (across.pair) {
            su += bottom.U(across.second);
            sv += bottom.V(across.second);
          }
        }
        const int shift = count == 4 ? 2 : count == 2 ? 1 : 0;
        cb[c] = static_cast<uint8_t>((su + (count >> 1)) >> shift);
        cr[c] = static_cast<uint8_t>((sv + (count >> 1)) >> shift);
      }
    }
  }
}

//----------------------------------------------------------------------------
// The colour transform's constants

// The matrices between R, G, B (0..1) and Y (0..1), Cb, Cr (-0.5..0.5) of
// the luma weights kr and kb (kg = 1 - kr - kb):
//   Y = kr R + kg G + kb B,  Cb = (B - Y) / (2 (1 - kb)),  Cr = (R - Y) / (2 (1 - kr));
//   R = Y + 2 (1 - kr) Cr,  B = Y + 2 (1 - kb) Cb,  G = (Y - kr R - kb B) / kg.
struct Matrix3 {
  double m[3][3];
};

constexpr Matrix3 RgbToYcbcr(double kr, double kb) {
  const double kg = 1 - kr - kb;
  return {{{kr, kg, kb},
           {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5},
           {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))}}};
}

constexpr Matrix3 YcbcrToRgb(double kr, double kb) {
  const double kg = 1 - kr - kb;
  return {{{1, 0, 2 * (1 - kr)},
           {1, -2 * (1 - kb) * kb / kg, -2 * (1 - kr) * kr / kg},
           {1, 2 * (1 - kb), 0}}};
}

constexpr Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 p{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) p.m[i][j] += a.m[i][k] * b.m[k][j];
  return p;
}

constexpr Matrix3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// BT.709 (kr 0.2126, kb 0.0722) to R, G, B, then to BT.601 (kr 0.299, kb
// 0.114): Y' = Y + 0.10158 Cb + 0.19608 Cr, Cb' = 0.98985 Cb - 0.11065 Cr,
// Cr' = -0.07245 Cb + 0.98340 Cr (and Y's own weight 1).
constexpr Matrix3 kBt709ToBt601 = Multiply(RgbToYcbcr(0.299, 0.114), YcbcrToRgb(0.2126, 0.0722));

constexpr int32_t RoundToInt(double value) {
  return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5);
}

// The transform of a matrix on normalised values, for input whose luma and
// chroma span lumaRange and chromaRange of the output's 255 levels, and
// whose black is at lumaOffset.
constexpr ColorTransform TransformOf(const Matrix3& m, double lumaRange, double chromaRange,
                                     int32_t lumaOffset) {
  const double one = 1 << kYuvShift;
  const double y = one * 255 / lumaRange;
  const double c = one * 255 / chromaRange;
  return {lumaOffset,
          RoundToInt(y * m.m[0][0]),
          RoundToInt(c * m.m[0][1]),
          RoundToInt(c * m.m[0][2]),
          RoundToInt(c * m.m[1][1]),
          RoundToInt(c * m.m[1][2]),
          RoundToInt(c * m.m[2][1]),
          RoundToInt(c * m.m[2][2])};
}

// Full range: Y 0..255, Cb, Cr 0..255 around 128; limited: Y 16..235,
// Cb, Cr 16..240.
constexpr ColorTransform kFull601 = TransformOf(kIdentity, 255, 255, 0);
constexpr ColorTransform kLimited601 = TransformOf(kIdentity, 219, 224, 16);
constexpr ColorTransform kFull709 = TransformOf(kBt709ToBt601, 255, 255, 0);
constexpr ColorTransform kLimited709 = TransformOf(kBt709ToBt601, 219, 224, 16);

static_assert(kFull601.yy == 16384 && kFull601.uu == 16384 && kFull601.vv == 16384);
static_assert(kLimited601.yy == 19077 && kLimited601.uu == 18651 && kLimited601.vv == 18651);

//----------------------------------------------------------------------------
// The table

struct ConverterRow {
  PixelLayout layout;
  OutputSampling sampling;
  BandConverter portable;
  BandConverter sse2;  // null: none
  BandConverter avx2;  // null: none
};

enum Vectors { kPortableOnly, kWithSse2, kWithAvx2 };

// A row of the table; kShared is the layout whose converters run (the same
// bytes: alpha is ignored).
template <PixelLayout kLayout, OutputSampling kSampling, Vectors kVectors = kPortableOnly,
          PixelLayout kShared = kLayout>
constexpr ConverterRow Row() {
  ConverterRow row{kLayout, kSampling, ConvertBand<kShared, kSampling>, nullptr, nullptr};
#if MJPEG_VECTOR_KERNELS
  if constexpr (kVectors >= kWithSse2) row.sse2 = ConvertBandSse2<kShared, kSampling>;
#if MJPEG_AVX2_KERNELS
  if constexpr (kVectors >= kWithAvx2) row.avx2 = ConvertBandAvx2<kShared, kSampling>;
#endif
#endif
  return row;
}

using L = PixelLayout;
using S = OutputSampling;

constexpr ConverterRow kConverters[] = {
    Row<L::Bgrx, S::S420, kWithAvx2>(),
    Row<L::Bgrx, S::S422, kWithAvx2>(),
    Row<L::Bgrx, S::S444, kWithAvx2>(),
    Row<L::Bgrx, S::Gray, kWithAvx2>(),
    Row<L::Rgbx, S::S420, kWithAvx2>(),
    Row<L::Rgbx, S::S422, kWithAvx2>(),
    Row<L::Rgbx, S::S444, kWithAvx2>(),
    Row<L::Rgbx, S::Gray, kWithAvx2>(),

    Row<L::Bgra, S::S420, kWithAvx2, L::Bgrx>(),
    Row<L::Bgra, S::S422, kWithAvx2, L::Bgrx>(),
    Row<L::Bgra, S::S444, kWithAvx2, L::Bgrx>(),
    Row<L::Bgra, S::Gray, kWithAvx2, L::Bgrx>(),
    Row<L::Rgba, S::S420, kWithAvx2, L::Rgbx>(),
    Row<L::Rgba, S::S422, kWithAvx2, L::Rgbx>(),
    Row<L::Rgba, S::S444, kWithAvx2, L::Rgbx>(),
    Row<L::Rgba, S::Gray, kWithAvx2, L::Rgbx>(),

    Row<L::Bgr24, S::S420, kWithAvx2>(),
    Row<L::Bgr24, S::S422, kWithAvx2>(),
    Row<L::Bgr24, S::S444, kWithAvx2>(),
    Row<L::Bgr24, S::Gray, kWithAvx2>(),
    Row<L::Rgb24, S::S420, kWithAvx2>(),
    Row<L::Rgb24, S::S422, kWithAvx2>(),
    Row<L::Rgb24, S::S444, kWithAvx2>(),
    Row<L::Rgb24, S::Gray, kWithAvx2>(),

    Row<L::Yuyv, S::S420, kWithSse2>(),
    Row<L::Yuyv, S::S422, kWithSse2>(),
    Row<L::Yuyv, S::S444>(),
    Row<L::Yuyv, S::Gray, kWithSse2>(),
    Row<L::Uyvy, S::S420, kWithSse2>(),
    Row<L::Uyvy, S::S422, kWithSse2>(),
    Row<L::Uyvy, S::S444>(),
    Row<L::Uyvy, S::Gray, kWithSse2>(),

    Row<L::Nv12, S::S420, kWithSse2>(),
    Row<L::Nv12, S::S422, kWithSse2>(),
    Row<L::Nv12, S::S444, kWithSse2>(),
    Row<L::Nv12, S::Gray, kWithSse2>(),
    Row<L::Nv21, S::S420, kWithSse2>(),
    Row<L::Nv21, S::S422, kWithSse2>(),
    Row<L::Nv21, S::S444, kWithSse2>(),
    Row<L::Nv21, S::Gray, kWithSse2>(),

    Row<L::I420, S::S420, kWithSse2>(),
    Row<L::I420, S::S422, kWithSse2>(),
    Row<L::I420, S::S444, kWithSse2>(),
    Row<L::I420, S::Gray, kWithSse2>(),
    Row<L::I422, S::S420, kWithSse2>(),
    Row<L::I422, S::S422, kWithSse2>(),
    Row<L::I422, S::S444>(),
    Row<L::I422, S::Gray, kWithSse2>(),
    Row<L::I444, S::S420, kWithSse2>(),
    Row<L::I444, S::S422, kWithSse2>(),
    Row<L::I444, S::S444, kWithSse2>(),
    Row<L::I444, S::Gray, kWithSse2>(),

    Row<L::Gray, S::S420, kWithSse2>(),
    Row<L::Gray, S::S422, kWithSse2>(),
    Row<L::Gray, S::S444, kWithSse2>(),
    Row<L::Gray, S::Gray, kWithSse2>(),
};

}  // namespace

//----------------------------------------------------------------------------
// The portable converters, the transform and the choice

template <PixelLayout kLayout, OutputSampling kSampling>
void ConvertBand(const BandSource& source, int rows, int width, const ColorTransform& transform,
                 SampleArray* planes) {
  if constexpr (IsRgb(kLayout)) {
    ConvertRgbBand<kLayout, kSampling>(source, rows, width, planes);
  } else {
    ConvertYuvBand<kLayout, kSampling>(source, rows, width, transform, planes);
  }
}

ColorTransform MakeColorTransform(PixelLayout layout, InputRange range, InputMatrix matrix) {
  const bool full = range == InputRange::Full;
  if (IsRgb(layout)) return kFull601;  // not used: RGB has its fixed weights
  if (layout == PixelLayout::Gray) {
    ColorTransform grey = kFull601;
    if (!full) {
      grey.lumaOffset = kLimited601.lumaOffset;
      grey.yy = kLimited601.yy;
    }
    return grey;
  }
  if (matrix == InputMatrix::Bt709) return full ? kFull709 : kLimited709;
  return full ? kFull601 : kLimited601;
}

bool VectorTransform(const ColorTransform& t) {
  auto factor = [](int32_t value) { return value >= -32768 && value <= 32767; };
  return factor(t.yy) && factor(t.yu) && factor(t.yv) && factor(t.uu) && factor(t.uv) &&
         factor(t.vu) && factor(t.vv) && t.lumaOffset >= 0 && t.lumaOffset <= 255;
}

BandConverter SelectBandConverter(CpuFeatures features, PixelLayout layout,
                                  OutputSampling sampling) {
  for (const ConverterRow& row : kConverters) {
    if (row.layout != layout || row.sampling != sampling) continue;
    BandConverter chosen = row.portable;
    if ((features & CpuSse2) && row.sse2 != nullptr) chosen = row.sse2;
    if ((features & CpuSse2) && (features & CpuAvx2) && row.avx2 != nullptr) chosen = row.avx2;
    assert(chosen != nullptr);
    return chosen;
  }
  return nullptr;
}

}  // namespace mjpeg
