// The band converters: the portable ones against a floating-point model of
// the conversion (within 1, exact at the levels that must be), the colour
// transform's constants against their derivation, the table's choices, and
// every vector converter against the portable one, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "convert/band_cases.h"
#include "convert/band_converter.h"
#include "convert/test_buffers.h"

namespace mjpeg {
namespace {

using mjpeg_test::BandLayout;
using mjpeg_test::BandLayouts;
using mjpeg_test::BandSampling;
using mjpeg_test::BandSamplings;
using mjpeg_test::GuardedPlanes;
using mjpeg_test::GuardedRows;
using mjpeg_test::TestRandom;

//----------------------------------------------------------------------------
// Source bands and output planes

enum class Pitch { Tight, Padded };

// One band of a source frame, every plane in guarded rows (a read past a
// row's last byte faults); bottom-up planes are passed with negative strides.
class SourceBand {
 public:
  SourceBand(PixelLayout layout, int width, int rows, Pitch pitch, bool bottomUp)
      : layout_(layout),
        width_(width),
        rows_(rows),
        bottomUp_(bottomUp),
        shapes_(mjpeg_test::PlaneShapesOf(layout, width, rows)) {
    // Every plane gets guarded rows of its own, so an overrun in one cannot land unnoticed in
    // another. An I420 band of 3 rows by 5 pixels has a Y plane of 3 rows of 5 bytes and two
    // chroma planes of 2 rows of 3 bytes.
    for (int p = 0; p < shapes_.count; ++p) {
      const mjpeg_test::PlaneShape& s = shapes_.plane[p];
      planes_.push_back(std::make_unique<GuardedRows>(
          s.rows, s.rowBytes, mjpeg_test::RowPitch(s.rowBytes, pitch == Pitch::Padded)));
    }
  }

  // Describes the band as a converter receives it. plane[p] points at the top row of the picture,
  // which for a bottom-up band is the last row in memory; the negative stride then makes plane +
  // row * stride walk down the picture. Planes the layout lacks keep their zero initialisation.
  BandSource Source() {
    BandSource source{};
    for (int p = 0; p < shapes_.count; ++p) {
      source.plane[p] = Row(p, 0);
      source.stride[p] = bottomUp_ ? -planes_[p]->Pitch() : planes_[p]->Pitch();
    }
    return source;
  }

  // Row `row` of plane p, counted from the top of the picture.
  uint8_t* Row(int p, int row) {
    GuardedRows& g = *planes_[p];
    // Turns a picture row into a memory row: in a bottom-up band of 16 rows, row 0 is memory row
    // 15. The model and the fills go through here, so they need not know the row order.
    return g.Row(bottomUp_ ? g.RowCount() - 1 - row : row);
  }

  // Every byte of every row from `next()`.
  template <typename Next>
  void Fill(Next&& next) {
    // Bytes are drawn plane by plane, from the top row down and left to right, whatever the row
    // order in memory. Callers that count calls, such as RgbWorkedSamples, rely on this order.
    // Padding between rows is not touched.
    for (int p = 0; p < shapes_.count; ++p)
      for (int r = 0; r < shapes_.plane[p].rows; ++r)
        for (size_t i = 0; i < shapes_.plane[p].rowBytes; ++i) Row(p, r)[i] = next();
  }

  PixelLayout Layout() const { return layout_; }
  int Width() const { return width_; }
  int Rows() const { return rows_; }

 private:
  PixelLayout layout_;
  int width_;
  int rows_;
  bool bottomUp_;
  mjpeg_test::PlaneShapes shapes_;
  std::vector<std::unique_ptr<GuardedRows>> planes_;
};

// The samples a converter fills: Y rows x width, chroma rows x columns.
struct Filled {
  int rows, width, chromaRows, chromaWidth;
};

Filled FilledOf(const BandSampling& s, int rows, int width) {
  // Grey output has no chroma samples, and the zero sizes make WroteOnlyFilled demand that both
  // chroma planes stay untouched.
  if (!s.chroma) return {rows, width, 0, 0};
  // Rounds up, so an odd edge still gets a chroma sample: width 5 at 4:2:0 gives (5 + 1) >> 1 = 3.
  // Adding the shift itself is right for shifts of 0 and 1, the two that occur in BandSamplings; a
  // shift of 2 would need 3 added.
  return {rows, width, (rows + s.shiftY) >> s.shiftY, (width + s.shiftX) >> s.shiftX};
}

void Convert(BandConverter convert, SourceBand& band, const ColorTransform& transform,
             GuardedPlanes& planes) {
  // The converter takes rows before width, the reverse of the order in SourceBand's constructor.
  convert(band.Source(), band.Rows(), band.Width(), transform, planes.Planes());
}

// The converter wrote exactly the samples of the fill contract.
::testing::AssertionResult WroteOnlyFilled(const GuardedPlanes& planes, const Filled& f) {
  ::testing::AssertionResult result = planes.OnlyWritten(0, f.rows, f.width);
  // A later plane is checked only while the earlier ones passed, so the message kept is that of
  // the first failing plane.
  if (result) result = planes.OnlyWritten(1, f.chromaRows, f.chromaWidth);
  if (result) result = planes.OnlyWritten(2, f.chromaRows, f.chromaWidth);
  return result;
}

//----------------------------------------------------------------------------
// The floating-point model

struct InputKind {
  const char* name;
  InputRange range;
  InputMatrix matrix;
};

constexpr InputKind kYuvInputs[] = {
    {"limited 601", InputRange::Limited, InputMatrix::Bt601},
    {"full 601", InputRange::Full, InputMatrix::Bt601},
    {"limited 709", InputRange::Limited, InputMatrix::Bt709},
    {"full 709", InputRange::Full, InputMatrix::Bt709},
};
// BT.601 alone is enough here: without chroma the matrix has nothing to act on, and the transform
// test below checks that grey yields the same constants for BT.709.
constexpr InputKind kGreyInputs[] = {
    {"limited", InputRange::Limited, InputMatrix::Bt601},
    {"full", InputRange::Full, InputMatrix::Bt601},
};
// One entry keeps the test loops uniform. The model ignores range and matrix for RGB, which goes
// straight to full-range BT.601.
constexpr InputKind kRgbInputs[] = {{"rgb", InputRange::Full, InputMatrix::Bt601}};

// A view over one of the arrays above, which differ in length. The lower-case begin() and end()
// let a range-based for loop use it, and the pointers stay valid because the arrays have static
// storage.
struct InputKinds {
  const InputKind* begin_;
  const InputKind* end_;
  const InputKind* begin() const { return begin_; }
  const InputKind* end() const { return end_; }
};

InputKinds InputKindsOf(const BandLayout& layout) {
  if (layout.rgb) return {std::begin(kRgbInputs), std::end(kRgbInputs)};
  if (layout.layout == PixelLayout::Gray) return {std::begin(kGreyInputs), std::end(kGreyInputs)};
  return {std::begin(kYuvInputs), std::end(kYuvInputs)};
}

struct Rgb {
  int r, g, b;
};

Rgb RgbOf(SourceBand& band, int row, int x) {
  const uint8_t* p = band.Row(0, row);
  switch (band.Layout()) {
    case PixelLayout::Bgrx:
    case PixelLayout::Bgra: return {p[4 * x + 2], p[4 * x + 1], p[4 * x]};
    case PixelLayout::Rgbx:
    case PixelLayout::Rgba: return {p[4 * x], p[4 * x + 1], p[4 * x + 2]};
    case PixelLayout::Bgr24: return {p[3 * x + 2], p[3 * x + 1], p[3 * x]};
    case PixelLayout::Rgb24: return {p[3 * x], p[3 * x + 1], p[3 * x + 2]};
    // Not reached by the model, which calls this for RGB layouts alone; it gives the function a
    // value for the remaining layouts.
    default: return {0, 0, 0};
  }
}

struct Yuv {
  int y, u, v;
};

// Y of the pixel and U, V of the chroma sample that covers it.
Yuv YuvOf(SourceBand& band, int row, int x) {
  // Right for the planar layouts and grey. The packed layouts below ignore it and take Y from the
  // pixel pair, but the read stays inside their rows too, as those hold at least two bytes a
  // pixel.
  const int y = band.Row(0, row)[x];
  switch (band.Layout()) {
    case PixelLayout::Yuyv: {
      // Two pixels share four bytes, Y0 U Y1 V. Pixel 5 lies in the pair at byte 8: its Y is byte
      // 8 + 2 = 10, with U at 9 and V at 11.
      const uint8_t* pair = band.Row(0, row) + 4 * (x / 2);
      return {pair[2 * (x % 2)], pair[1], pair[3]};
    }
    case PixelLayout::Uyvy: {
      // The same pairs with chroma first, U Y0 V Y1, so pixel 5 has its Y at byte 8 + 3 = 11, U at
      // 8 and V at 10.
      const uint8_t* pair = band.Row(0, row) + 4 * (x / 2);
      return {pair[1 + 2 * (x % 2)], pair[0], pair[2]};
    }
    case PixelLayout::Nv12: {
      // Chroma is interleaved, so the index of the sample doubles again: pixels 4 and 5 both use
      // bytes 4 and 5. Writing 2 * (x / 2) instead of x keeps odd pixels from starting on a V
      // byte.
      const uint8_t* uv = band.Row(1, row / 2) + 2 * (x / 2);
      return {y, uv[0], uv[1]};
    }
    case PixelLayout::Nv21: {
      const uint8_t* vu = band.Row(1, row / 2) + 2 * (x / 2);
      return {y, vu[1], vu[0]};
    }
    case PixelLayout::I420: return {y, band.Row(1, row / 2)[x / 2], band.Row(2, row / 2)[x / 2]};
    case PixelLayout::I422: return {y, band.Row(1, row)[x / 2], band.Row(2, row)[x / 2]};
    case PixelLayout::I444: return {y, band.Row(1, row)[x], band.Row(2, row)[x]};
    default: return {y, 128, 128};
  }
}

// log2 of the source's chroma footprint.
struct SourceShift {
  int x, y;
};

SourceShift SourceShiftOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Yuyv:
    case PixelLayout::Uyvy:
    case PixelLayout::I422: return {1, 0};
    case PixelLayout::Nv12:
    case PixelLayout::Nv21:
    case PixelLayout::I420: return {1, 1};
    // Covers 4:4:4 and also grey, whose chroma is a constant 128. With no shift, the chroma loops
    // step pixel by pixel and stay within the Y row.
    default: return {0, 0};
  }
}

int RoundClamp(double value) {
  // Halves round up, then the result is clamped to a byte. Pure red has Cr = 128 + 127.5 = 255.5,
  // which rounds to 256 and ends as 255.
  const double rounded = std::floor(value + 0.5);
  return static_cast<int>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Y, Cb, Cr (0..255, chroma around 128) of a full-range BT.601 value of R,
// G, B in 0..1 (Cb, Cr of the mean of a footprint: the same weights).
struct Ycc {
  double y, cb, cr;
};

Ycc Bt601Of(double r, double g, double b) {
  // The divisors are 2 * (1 - 0.114) = 1.772 and 2 * (1 - 0.299) = 1.402, which bring both
  // differences to -0.5..0.5. Red gives Y = 76.2 and Cb = 128 - 43.0 = 85.0. Nothing is clamped
  // here; callers do that with RoundClamp.
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return {255 * y, 128 + 255 * (b - y) / 1.772, 128 + 255 * (r - y) / 1.402};
}

// Full-range BT.601 of a YUV sample of the input kind, through R, G, B for
// BT.709.
Ycc YccOf(int y, int u, int v, const InputKind& input, bool grey) {
  // Limited range maps luma 16..235 onto 0..1 and chroma to a span of 224 around 128. Values
  // outside, such as Y = 10, become negative or exceed 1 and are left so until the final
  // RoundClamp.
  const bool limited = input.range == InputRange::Limited;
  const double yn = (y - (limited ? 16 : 0)) / (limited ? 219.0 : 255.0);
  if (grey) return {255 * yn, 128, 128};
  const double un = (u - 128) / (limited ? 224.0 : 255.0);
  const double vn = (v - 128) / (limited ? 224.0 : 255.0);
  // Input and output share a matrix here, so changing the range is all that is needed.
  if (input.matrix == InputMatrix::Bt601) return {255 * yn, 128 + 255 * un, 128 + 255 * vn};
  // Undoes BT.709: Cr gives R, Cb gives B, and G follows from the luma equation. R, G and B are
  // not clamped in between, which keeps the whole path linear, as a single matrix in the converter
  // must be. Neutral chroma gives R = G = B = yn, so greys keep their level.
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double r = yn + 2 * (1 - kr) * vn;
  const double b = yn + 2 * (1 - kb) * un;
  const double g = (yn - kr * r - kb * b) / kg;
  return Bt601Of(r, g, b);
}

struct ModelPlanes {
  // Rows of expected samples for Y, Cb and Cr. The chroma planes stay empty for grey output, so
  // MatchesModel has nothing to compare there.
  std::vector<std::vector<int>> plane[3];
};

// The model of a band: RGB from the mean colour of each footprint; YUV
// converted at the source's resolution (rounded), then averaged with the
// integer rounding rule or repeated.
ModelPlanes ModelBand(SourceBand& band, const BandLayout& layout, const BandSampling& sampling,
                      const InputKind& input) {
  const int rows = band.Rows(), width = band.Width();
  const bool grey = layout.layout == PixelLayout::Gray;
  const Filled f = FilledOf(sampling, rows, width);
  ModelPlanes model;
  for (int r = 0; r < rows; ++r) {
    std::vector<int> luma(width);
    for (int x = 0; x < width; ++x) {
      if (layout.rgb) {
        const Rgb p = RgbOf(band, r, x);
        luma[x] = RoundClamp(Bt601Of(p.r / 255.0, p.g / 255.0, p.b / 255.0).y);
      } else {
        const Yuv p = YuvOf(band, r, x);
        // The chroma takes part in luma too: under BT.709 the conversion has cross terms from Cb
        // and Cr into Y, so each pixel needs the chroma sample that covers it.
        luma[x] = RoundClamp(YccOf(p.y, p.u, p.v, input, grey).y);
      }
    }
    model.plane[0].push_back(luma);
  }
  if (!sampling.chroma) return model;
  const SourceShift source = layout.rgb ? SourceShift{0, 0} : SourceShiftOf(layout.layout);
  // The size of the source's chroma, rounded up: an I420 band 5 pixels wide has 3 chroma columns.
  // These counts limit the repeated edge sample further down.
  const int sourceWidth = (width + source.x) >> source.x;
  const int sourceRows = (rows + source.y) >> source.y;
  // The source chroma sample (j, i), converted and rounded.
  auto converted = [&](int j, int i, int component) {
    // YuvOf wants pixel coordinates, so the chroma index is scaled back up: column 2 of I420
    // becomes pixel 4, which leads back to column 2. The last column of an odd width lands on the
    // last pixel, never beyond it. Which pixel supplies Y does not matter, because Y adds nothing
    // to Cb or Cr.
    const Yuv p = YuvOf(band, j << source.y, i << source.x);
    const Ycc c = YccOf(p.y, p.u, p.v, input, grey);
    return RoundClamp(component == 1 ? c.cb : c.cr);
  };
  for (int j = 0; j < f.chromaRows; ++j) {
    std::vector<int> cb(f.chromaWidth), cr(f.chromaWidth);
    for (int c = 0; c < f.chromaWidth; ++c) {
      if (layout.rgb) {
        double r = 0, g = 0, b = 0;
        // The number of pixels in a footprint: 4 for 4:2:0, 2 for 4:2:2 and 1 for 4:4:4.
        const int n = 1 << (sampling.shiftX + sampling.shiftY);
        for (int dy = 0; dy <= sampling.shiftY; ++dy) {
          for (int dx = 0; dx <= sampling.shiftX; ++dx) {
            // Past an odd edge the last pixel counts again, so the divisor n stays right. At width
            // 5, output column 2 averages pixel 4 with itself.
            const Rgb p = RgbOf(band, std::min((j << sampling.shiftY) + dy, rows - 1),
                                std::min((c << sampling.shiftX) + dx, width - 1));
            r += p.r / 255.0 / n;
            g += p.g / 255.0 / n;
            b += p.b / 255.0 / n;
          }
        }
        // For RGB the colours are averaged first and rounded once, at the end, while the YUV path
        // below rounds each source sample before averaging. Changing either order could move
        // results by a level.
        const Ycc mean = Bt601Of(r, g, b);
        cb[c] = RoundClamp(mean.cb);
        cr[c] = RoundClamp(mean.cr);
        continue;
      }
      // The source samples along each axis: two when the output halves the
      // resolution (the last one repeated at an odd edge), else the one
      // that covers the output sample.
      auto cover = [](int index, int outputShift, int sourceShift, int count) {
        // With 5 source samples, halving index 2 gives {4, 4}, the last sample repeated. Going
        // from 4:2:0 to 4:4:4, output index 5 takes source sample 2. Equal resolutions map one to
        // one.
        if (outputShift > sourceShift)
          return std::vector<int>{2 * index, std::min(2 * index + 1, count - 1)};
        return std::vector<int>{outputShift < sourceShift ? index / 2 : index};
      };
      const std::vector<int> across = cover(c, sampling.shiftX, source.x, sourceWidth);
      const std::vector<int> down = cover(j, sampling.shiftY, source.y, sourceRows);
      for (int component = 1; component <= 2; ++component) {
        int sum = 0;
        for (int jj : down)
          for (int ii : across) sum += converted(jj, ii, component);
        // One, two or four samples take part, and adding n / 2 before dividing rounds halves up:
        // 10 and 11 give (21 + 1) / 2 = 11. With a single sample n / 2 is 0 and the value passes
        // unchanged.
        const int n = static_cast<int>(across.size() * down.size());
        (component == 1 ? cb : cr)[c] = (sum + n / 2) / n;
      }
    }
    model.plane[1].push_back(cb);
    model.plane[2].push_back(cr);
  }
  return model;
}

// Every filled sample within `tolerance` of the model.
::testing::AssertionResult MatchesModel(const GuardedPlanes& planes, const ModelPlanes& model,
                                        int tolerance) {
  for (int c = 0; c < 3; ++c) {
    // The loops follow the model's size, not the planes', so samples beyond the filled area are
    // not looked at here; WroteOnlyFilled covers those.
    for (size_t r = 0; r < model.plane[c].size(); ++r) {
      for (size_t x = 0; x < model.plane[c][r].size(); ++x) {
        const int got = planes.Row(c, static_cast<int>(r))[x];
        const int expected = model.plane[c][r][x];
        if (std::abs(got - expected) > tolerance) {
          return ::testing::AssertionFailure() << "component " << c << " row " << r << " column "
                                               << x << ": " << got << ", model " << expected;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

BandConverter Portable(const BandLayout& layout, const BandSampling& sampling) {
  // An empty feature set rules out the vector converters and leaves the portable one.
  return SelectBandConverter(0, layout.layout, sampling.sampling);
}

//----------------------------------------------------------------------------
// The portable converters against the model

// Random bands of every layout, sampling and input kind, odd and even sizes,
// both row orders: every sample within 1 of the model.
TEST(BandConverters, PortableMatchTheModelWithinOne) {
  TestRandom random(mjpeg_test::TestSeed());
  // Widths 1 to 3 consist almost wholly of edge; 17 and 33 leave one pixel beyond a multiple of
  // 16, and 8 and 64 leave none.
  constexpr int kWidths[] = {1, 2, 3, 5, 8, 17, 33, 64};
  for (const BandLayout& layout : BandLayouts) {
    for (const BandSampling& sampling : BandSamplings) {
      const BandConverter convert = Portable(layout, sampling);
      ASSERT_NE(convert, nullptr) << layout.name << " " << sampling.name;
      for (const InputKind& input : InputKindsOf(layout)) {
        const ColorTransform transform =
            MakeColorTransform(layout.layout, input.range, input.matrix);
        for (int width : kWidths) {
          // Odd row counts make the 4:2:0 footprints repeat the last row, and the last two values
          // are a band one row short and a full one.
          for (int rows : {1, 2, 3, sampling.bandRows - 1, sampling.bandRows}) {
            SCOPED_TRACE(::testing::Message() << layout.name << " to " << sampling.name << ", "
                                              << input.name << ", " << width << " x " << rows);
            // Odd widths run bottom-up and even ones top-down, so both row orders are covered
            // without doubling the cases.
            SourceBand band(layout.layout, width, rows, Pitch::Padded, width % 2 == 1);
            band.Fill([&] { return random.Byte(); });
            // New planes for each case: WroteOnlyFilled must judge one conversion, not what an
            // earlier one left behind.
            GuardedPlanes planes(width);
            Convert(convert, band, transform, planes);
            ASSERT_TRUE(WroteOnlyFilled(planes, FilledOf(sampling, rows, width)));
            // The tolerance of 1 leaves room for the converters' fixed-point constants, which are
            // rounded to 14 fractional bits, while the model works in double precision.
            ASSERT_TRUE(MatchesModel(planes, ModelBand(band, layout, sampling, input), 1));
          }
        }
      }
    }
  }
}

// Uniform colours give these samples everywhere, at every sampling: black
// and white exactly, greys exactly with neutral chroma.
TEST(BandConverters, RgbWorkedSamples) {
  // A uniform colour is its own average, so one expected triple serves every sampling. Green gives
  // Y = 0.587 * 255 = 149.7, Cb = 128 - 84.5 = 43.5 and Cr = 128 - 106.8 = 21.2, thus 150, 44 and
  // 21. Blue's Cb of 255.5 is clamped to 255.
  constexpr struct {
    const char* name;
    uint8_t r, g, b;
    uint8_t y, cb, cr;
  } kColours[] = {
      {"black", 0, 0, 0, 0, 128, 128},
      {"white", 255, 255, 255, 255, 128, 128},
      {"grey 1", 1, 1, 1, 1, 128, 128},
      {"grey 128", 128, 128, 128, 128, 128, 128},
      {"grey 254", 254, 254, 254, 254, 128, 128},
      {"red", 255, 0, 0, 76, 85, 255},
      {"green", 0, 255, 0, 150, 44, 21},
      {"blue", 0, 0, 255, 29, 255, 107},
  };
  for (const BandLayout& layout : BandLayouts) {
    if (!layout.rgb) continue;
    for (const BandSampling& sampling : BandSamplings) {
      for (const auto& colour : kColours) {
        for (int width : {1, 6, 35}) {
          SCOPED_TRACE(::testing::Message() << layout.name << " to " << sampling.name << ", "
                                            << colour.name << ", width " << width);
          // One row short of a band is an odd count, so the vertically halved sampling also has to
          // handle a missing last row.
          const int rows = sampling.bandRows - 1;
          SourceBand band(layout.layout, width, rows, Pitch::Tight, false);
          size_t i = 0;
          const int bytes =
              layout.layout == PixelLayout::Bgr24 || layout.layout == PixelLayout::Rgb24 ? 3 : 4;
          const bool redFirst = layout.layout == PixelLayout::Rgbx ||
                                layout.layout == PixelLayout::Rgba ||
                                layout.layout == PixelLayout::Rgb24;
          band.Fill([&] {
            // Fill delivers bytes in row order, so the running count gives the position in the row
            // and then the channel in the pixel. With 4 bytes and width 6 a row has 24 bytes, so
            // byte 26 is byte 2 of the next row, channel 2.
            const int channel =
                static_cast<int>(i++ % (bytes * static_cast<size_t>(width)) % bytes);
            if (channel == 1) return colour.g;
            // Written as uint8_t because the lambda's return type is deduced, and all its return
            // statements must agree on it.
            if (channel == 3) return uint8_t{0x5A};  // alpha or X: ignored
            return (channel == 0) == redFirst ? colour.r : colour.b;
          });
          GuardedPlanes planes(width);
          // The transform is left empty on purpose: the expected samples must come out without it,
          // since it describes YUV input.
          Convert(Portable(layout, sampling), band, {}, planes);
          const Filled f = FilledOf(sampling, rows, width);
          for (int r = 0; r < f.rows; ++r)
            for (int x = 0; x < f.width; ++x) ASSERT_EQ(planes.Row(0, r)[x], colour.y);
          for (int r = 0; r < f.chromaRows; ++r) {
            for (int x = 0; x < f.chromaWidth; ++x) {
              ASSERT_EQ(planes.Row(1, r)[x], colour.cb);
              ASSERT_EQ(planes.Row(2, r)[x], colour.cr);
            }
          }
        }
      }
    }
  }
}

// Full-range BT.601 input passes through unchanged: the same sampling in and
// out copies every sample; another sampling averages (rounding up) or
// repeats the source's chroma. Grey input gives neutral chroma.
TEST(BandConverters, FullRange601IsExact) {
  TestRandom random(mjpeg_test::TestSeed());
  for (const BandLayout& layout : BandLayouts) {
    if (layout.rgb) continue;
    const SourceShift source = SourceShiftOf(layout.layout);
    const bool grey = layout.layout == PixelLayout::Gray;
    const ColorTransform transform =
        MakeColorTransform(layout.layout, InputRange::Full, InputMatrix::Bt601);
    for (const BandSampling& sampling : BandSamplings) {
      for (int width : {1, 2, 7, 16, 31}) {
        for (int rows : {1, 2, sampling.bandRows - 1, sampling.bandRows}) {
          SCOPED_TRACE(::testing::Message()
                       << layout.name << " to " << sampling.name << ", " << width << " x " << rows);
          SourceBand band(layout.layout, width, rows, Pitch::Tight, rows % 2 == 0);
          band.Fill([&] { return random.Byte(); });
          GuardedPlanes planes(width);
          Convert(Portable(layout, sampling), band, transform, planes);
          for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x)
              ASSERT_EQ(planes.Row(0, r)[x], YuvOf(band, r, x).y) << r << ", " << x;
          const Filled f = FilledOf(sampling, rows, width);
          const int sourceWidth = (width + source.x) >> source.x;
          const int sourceRows = (rows + source.y) >> source.y;
          for (int j = 0; j < f.chromaRows; ++j) {
            for (int c = 0; c < f.chromaWidth; ++c) {
              // Source samples (jj, ii): two per axis where the output halves.
              int su = 0, sv = 0, n = 0;
              // Each axis is decided separately. I422 to 4:2:0 halves only the rows and averages 2
              // samples, I444 to 4:2:0 halves both and averages 4, and I420 to 4:4:4 halves
              // neither and repeats each sample.
              const bool halveX = sampling.shiftX > source.x, halveY = sampling.shiftY > source.y;
              for (int dy = 0; dy <= (halveY ? 1 : 0); ++dy) {
                for (int dx = 0; dx <= (halveX ? 1 : 0); ++dx) {
                  const int jj = halveY ? std::min(2 * j + dy, sourceRows - 1)
                                        : (sampling.shiftY < source.y ? j / 2 : j);
                  const int ii = halveX ? std::min(2 * c + dx, sourceWidth - 1)
                                        : (sampling.shiftX < source.x ? c / 2 : c);
                  const Yuv p = YuvOf(band, jj << source.y, ii << source.x);
                  su += p.u;
                  sv += p.v;
                  ++n;
                }
              }
              // The same rounding as in the model, but on the raw bytes: full-range BT.601 input
              // needs no conversion, so the result is exact. For n = 1 it is a plain copy.
              const int u = grey ? 128 : (su + n / 2) / n, v = grey ? 128 : (sv + n / 2) / n;
              ASSERT_EQ(planes.Row(1, j)[c], u) << "Cb " << j << ", " << c;
              ASSERT_EQ(planes.Row(2, j)[c], v) << "Cr " << j << ", " << c;
            }
          }
        }
      }
    }
  }
}

// Limited-range luma: 16 and below give 0, 235 and above 255, whatever the
// matrix (with neutral chroma); neutral chroma stays 128.
TEST(BandConverters, LimitedRangeLevels) {
  // Values next to the limits show the clamp at work: Y = 15 would give about -1.2 and becomes 0,
  // while 236 would give 220 * 255 / 219 = 256.2 and becomes 255.
  constexpr struct {
    uint8_t in, out;
  } kLevels[] = {{0, 0}, {15, 0}, {16, 0}, {235, 255}, {236, 255}, {255, 255}};
  for (const BandLayout& layout : BandLayouts) {
    if (layout.rgb) continue;
    for (InputMatrix matrix : {InputMatrix::Bt601, InputMatrix::Bt709}) {
      const ColorTransform transform =
          MakeColorTransform(layout.layout, InputRange::Limited, matrix);
      for (const auto& level : kLevels) {
        for (const BandSampling& sampling : BandSamplings) {
          SCOPED_TRACE(::testing::Message()
                       << layout.name << " to " << sampling.name << ", Y " << int{level.in});
          // An odd width and an odd row count, so the repeated edge samples are part of the check.
          const int width = 9, rows = sampling.bandRows - 1;
          SourceBand band(layout.layout, width, rows, Pitch::Tight, false);
          // Luma bytes are the level (both of a packed pair), chroma bytes 128.
          band.Fill([] { return uint8_t{128}; });
          const bool packed =
              layout.layout == PixelLayout::Yuyv || layout.layout == PixelLayout::Uyvy;
          const int first = layout.layout == PixelLayout::Uyvy ? 1 : 0;
          // A packed row holds whole pairs: width 9 occupies five pairs and so has 10 luma bytes.
          // The tenth belongs to no pixel of the band but is set to the level as well.
          const int lumaBytes = packed ? 2 * ((width + 1) / 2) : width;
          for (int r = 0; r < rows; ++r) {
            uint8_t* row = band.Row(0, r);
            // In packed rows luma is every second byte, starting at 0 for Yuyv and at 1 for Uyvy;
            // the bytes between keep the neutral 128 from the fill.
            for (int x = 0; x < lumaBytes; ++x) row[packed ? 2 * x + first : x] = level.in;
          }
          GuardedPlanes planes(width);
          Convert(Portable(layout, sampling), band, transform, planes);
          const Filled f = FilledOf(sampling, rows, width);
          for (int r = 0; r < f.rows; ++r)
            for (int x = 0; x < f.width; ++x) ASSERT_EQ(planes.Row(0, r)[x], level.out);
          for (int r = 0; r < f.chromaRows; ++r) {
            for (int x = 0; x < f.chromaWidth; ++x) {
              ASSERT_EQ(planes.Row(1, r)[x], 128);
              ASSERT_EQ(planes.Row(2, r)[x], 128);
            }
          }
        }
      }
    }
  }
}

//----------------------------------------------------------------------------
// The colour transform's constants

// Each constant is the real value times 2^14, rounded to nearest; the BT.709
// ones computed here through R, G, B from the two matrices' luma weights.
TEST(BandConverters, TransformConstantsFollowTheirDerivation) {
  struct Real {
    double yy, yu, yv, uu, uv, vu, vv;
  };
  // Full-range BT.601 of the BT.709 basis vectors (Y, Cb, Cr normalised).
  auto through = [](double y, double cb, double cr) {
    // Goes from BT.709 to R, G, B and on to BT.601, without offsets or scaling to bytes. The map
    // is linear, so feeding it the three unit vectors yields the columns of the combined matrix.
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
    const double g = (y - kr * r - kb * b) / kg;
    const double y601 = 0.299 * r + 0.587 * g + 0.114 * b;
    return Ycc{y601, (b - y601) / 1.772, (r - y601) / 1.402};
  };
  const Ycc ofY = through(1, 0, 0), ofCb = through(0, 1, 0), ofCr = through(0, 0, 1);
  // Rearranges columns into the members' order, where the first letter names the output and the
  // second the input: uv is what Cr adds to Cb, hence ofCr.cb.
  const Real bt709{ofY.y, ofCb.y, ofCr.y, ofCb.cb, ofCr.cb, ofCb.cr, ofCr.cr};
  const Real bt601{1, 0, 0, 1, 0, 0, 1};
  // Y adds nothing to either chroma output, which is why no constant for that is compared below.
  // The tolerance covers double-precision rounding.
  EXPECT_NEAR(ofY.cb, 0, 1e-12);
  EXPECT_NEAR(ofY.cr, 0, 1e-12);
  // Limited luma has 219 steps and limited chroma 224, so they need different factors to fill the
  // 255 of full range.
  constexpr double kLimitedY = 255.0 / 219, kLimitedC = 255.0 / 224;
  const struct {
    const char* name;
    PixelLayout layout;
    InputRange range;
    InputMatrix matrix;
    Real real;
    double scaleY, scaleC;
    int lumaOffset;
  } kCases[] = {
      {"I420 full 601", PixelLayout::I420, InputRange::Full, InputMatrix::Bt601, bt601, 1, 1, 0},
      {"Nv12 limited 601", PixelLayout::Nv12, InputRange::Limited, InputMatrix::Bt601, bt601,
       kLimitedY, kLimitedC, 16},
      {"Yuyv full 709", PixelLayout::Yuyv, InputRange::Full, InputMatrix::Bt709, bt709, 1, 1, 0},
      {"I444 limited 709", PixelLayout::I444, InputRange::Limited, InputMatrix::Bt709, bt709,
       kLimitedY, kLimitedC, 16},
      {"Gray full", PixelLayout::Gray, InputRange::Full, InputMatrix::Bt709, bt601, 1, 1, 0},
      {"Gray limited",
       PixelLayout::Gray,
       InputRange::Limited,
       InputMatrix::Bt601,
       {1, 0, 0, 1, 0, 0, 1},
       kLimitedY,
       1,
       16},
  };
  // 2^14 is the fixed-point unit. 255 / 219 * 16384 = 19077.3 becomes 19077, and lround also
  // rounds negative constants to the nearest integer.
  auto fixed = [](double value) { return static_cast<int32_t>(std::lround(value * 16384)); };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ColorTransform t = MakeColorTransform(c.layout, c.range, c.matrix);
    EXPECT_EQ(t.lumaOffset, c.lumaOffset);
    // The scale belongs to the input, not to the output: yy takes the luma factor, while yu and
    // yv, though part of the Y result, take the chroma factor. Grey expects a chroma factor of 1
    // even for limited range.
    EXPECT_EQ(t.yy, fixed(c.real.yy * c.scaleY));
    EXPECT_EQ(t.yu, fixed(c.real.yu * c.scaleC));
    EXPECT_EQ(t.yv, fixed(c.real.yv * c.scaleC));
    EXPECT_EQ(t.uu, fixed(c.real.uu * c.scaleC));
    EXPECT_EQ(t.uv, fixed(c.real.uv * c.scaleC));
    EXPECT_EQ(t.vu, fixed(c.real.vu * c.scaleC));
    EXPECT_EQ(t.vv, fixed(c.real.vv * c.scaleC));
  }
  // The worked values: 255/219 and 255/224 of 2^14; the BT.709 cross terms.
  const ColorTransform limited709 =
      MakeColorTransform(PixelLayout::I420, InputRange::Limited, InputMatrix::Bt709);
  // Fixed numbers beside the derived ones, so that a mistake shared by the derivation above and
  // the function would still be noticed. The negative uv and vu mean that a rise in one chroma
  // input lowers the other output.
  EXPECT_EQ(limited709.yy, 19077);
  EXPECT_EQ(limited709.yu, 1895);
  EXPECT_EQ(limited709.yv, 3657);
  EXPECT_EQ(limited709.uu, 18462);
  EXPECT_EQ(limited709.uv, -2064);
  EXPECT_EQ(limited709.vu, -1351);
  EXPECT_EQ(limited709.vv, 18342);
}

//----------------------------------------------------------------------------
// The table

// Every layout and sampling has a portable converter; the aliases share
// theirs; the vector converters exist where they were written.
TEST(BandConverters, TableChoices) {
  for (const BandLayout& layout : BandLayouts)
    for (const BandSampling& sampling : BandSamplings)
      EXPECT_NE(Portable(layout, sampling), nullptr) << layout.name << " " << sampling.name;
  // A layout or sampling outside the enumerations must give null instead of an entry read beyond
  // the table, with vector features or without.
  EXPECT_EQ(SelectBandConverter(CpuSse2, static_cast<PixelLayout>(99), OutputSampling::S420),
            nullptr);
  EXPECT_EQ(SelectBandConverter(0, PixelLayout::I420, static_cast<OutputSampling>(9)), nullptr);
  // The converters are only compared here, never called, so the test may ask for SSE2 and AVX2 on
  // a processor that lacks them. Bgra and Bgrx can share one converter because the fourth byte is
  // ignored.
  for (CpuFeatures features : {CpuFeatures{0}, CpuSse2, CpuSse2 | CpuAvx2}) {
    for (const BandSampling& sampling : BandSamplings) {
      EXPECT_EQ(SelectBandConverter(features, PixelLayout::Bgra, sampling.sampling),
                SelectBandConverter(features, PixelLayout::Bgrx, sampling.sampling));
      EXPECT_EQ(SelectBandConverter(features, PixelLayout::Rgba, sampling.sampling),
                SelectBandConverter(features, PixelLayout::Rgbx, sampling.sampling));
    }
  }
}

//----------------------------------------------------------------------------
// The vector converters against the portable ones

enum class Content { Random, Extremes, Zero, Full };

uint8_t NextByte(Content content, TestRandom& random) {
  // Range limits and their neighbours, the clamps' edges.
  static constexpr uint8_t kExtremes[] = {0,   1,   15,  16,  17,  127, 128, 129,
                                          234, 235, 236, 239, 240, 241, 254, 255};
  switch (content) {
    case Content::Random: return random.Byte();
    // The 16 is the number of entries in kExtremes and has to change with it.
    case Content::Extremes: return kExtremes[random.Next() % 16];
    case Content::Zero: return 0;
    case Content::Full: return 255;
  }
  return 0;
}

// The first sample where two outputs differ within the filled samples.
::testing::AssertionResult SamePlanes(const GuardedPlanes& expected, const GuardedPlanes& got,
                                      const Filled& f) {
  for (int c = 0; c < 3; ++c) {
    // The sizes differ between luma and chroma; grey output has zero chroma rows, so its loop ends
    // after the Y plane.
    const int rows = c == 0 ? f.rows : f.chromaRows;
    const int width = c == 0 ? f.width : f.chromaWidth;
    for (int r = 0; r < rows; ++r) {
      for (int x = 0; x < width; ++x) {
        if (expected.Row(c, r)[x] != got.Row(c, r)[x]) {
          return ::testing::AssertionFailure()
                 << "component " << c << " row " << r << " column " << x << ": "
                 << int{got.Row(c, r)[x]} << ", portable " << int{expected.Row(c, r)[x]};
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every vector converter of this processor, every layout and sampling that
// has one, every input kind: widths 1..70 and wide ones, every row count of
// a band, tight and padded rows, top-down and bottom-up, random bytes and
// (for full bands) extreme, all-0 and all-255 ones. The vector output equals
// the portable one byte for byte, and nothing outside the filled samples
// is written or read.
TEST(BandConverters, VectorsEqualPortable) {
  TestRandom random(mjpeg_test::TestSeed());
  // Every width to 70 passes twice the 32 bytes of an AVX2 register, so each possible tail length
  // occurs after zero, one and two full registers. The larger widths sit on and beside round
  // sizes.
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  for (int w : {127, 128, 129, 255, 256, 257, 1000, 1920, 1921}) widths.push_back(w);
  for (const BandLayout& layout : BandLayouts) {
    for (const BandSampling& sampling : BandSamplings) {
      const BandConverter portable = Portable(layout, sampling);
      // Starting the list with the portable converter skips any combination for which selection
      // falls back to it, as comparing it with itself would prove nothing.
      std::vector<BandConverter> tested{portable};
      // In a build without vector kernels this array is empty, so the loop does nothing and the
      // test passes.
      for (const mjpeg_test::VectorClass& vectors : mjpeg_test::VectorClasses) {
        const BandConverter convert =
            SelectBandConverter(vectors.features, layout.layout, sampling.sampling);
        // Selecting is harmless on any processor, calling is not, so the check stands before the
        // first call. It also comes before push_back, so a converter that was skipped is not noted
        // as tested.
        if (!mjpeg_test::RunsOnThisProcessor(vectors.features)) continue;
        // The AVX2 class may be given the same function as the SSE2 class; it then needs no second
        // run.
        if (std::find(tested.begin(), tested.end(), convert) != tested.end()) continue;
        tested.push_back(convert);
        for (const InputKind& input : InputKindsOf(layout)) {
          const ColorTransform transform =
              MakeColorTransform(layout.layout, input.range, input.matrix);
          for (int width : widths) {
            for (int rows = 1; rows <= sampling.bandRows; ++rows) {
              // Wide bands keep only 1, 2 and the last two row counts, for example 1, 2, 15 and 16
              // at 4:2:0, which limits the run time while keeping the edges.
              if (width > 70 && rows > 2 && rows < sampling.bandRows - 1) continue;
              // The two parities differ, so consecutive widths go through all four combinations.
              // With 1 row, width 4 is bottom-up and padded, 5 top-down and padded, 6 bottom-up
              // and tight, 7 top-down and tight.
              const bool bottomUp = (width + rows) % 2 == 1;
              const Pitch pitch = (width / 2 + rows) % 2 == 1 ? Pitch::Padded : Pitch::Tight;
              for (Content content :
                   {Content::Random, Content::Extremes, Content::Zero, Content::Full}) {
                if (content != Content::Random && rows != sampling.bandRows) continue;
                SCOPED_TRACE(::testing::Message()
                             << vectors.name << " " << layout.name << " to " << sampling.name
                             << ", " << input.name << ", " << width << " x " << rows
                             << (bottomUp ? " bottom-up" : "")
                             << (pitch == Pitch::Padded ? " padded" : "") << ", content "
                             << static_cast<int>(content));
                SourceBand band(layout.layout, width, rows, pitch, bottomUp);
                band.Fill([&] { return NextByte(content, random); });
                GuardedPlanes expected(width), got(width);
                // Both converters read the same band but write to planes of their own, so neither
                // can cover up a sample the other failed to write.
                Convert(portable, band, transform, expected);
                Convert(convert, band, transform, got);
                const Filled f = FilledOf(sampling, rows, width);
                ASSERT_TRUE(SamePlanes(expected, got, f));
                // SamePlanes looks only inside the filled area; this second check catches a vector
                // store that runs past the row's end or into further rows.
                ASSERT_TRUE(WroteOnlyFilled(got, f));
              }
            }
          }
        }
      }
    }
  }
}

// The vector converters exist where they were written (and in every build
// that has vector kernels).
TEST(BandConverters, VectorConvertersWhereWritten) {
  // Without vector kernels there is nothing to select, so the test passes without checking.
  if (!MJPEG_VECTOR_KERNELS) return;
  // Pairs that must have a converter of their own with SSE2. The list makes no claim about pairs
  // left out of it.
  constexpr struct {
    PixelLayout layout;
    OutputSampling sampling;
  } kSse2[] = {
      {PixelLayout::Bgrx, OutputSampling::S420},  {PixelLayout::Rgba, OutputSampling::S422},
      {PixelLayout::Bgr24, OutputSampling::S444}, {PixelLayout::Rgb24, OutputSampling::S420},
      {PixelLayout::Nv12, OutputSampling::S420},  {PixelLayout::Nv21, OutputSampling::S420},
      {PixelLayout::I420, OutputSampling::S420},  {PixelLayout::Yuyv, OutputSampling::S422},
      {PixelLayout::Uyvy, OutputSampling::S420},  {PixelLayout::I422, OutputSampling::S422},
      {PixelLayout::I444, OutputSampling::S444},  {PixelLayout::Gray, OutputSampling::Gray},
      {PixelLayout::I422, OutputSampling::S420},  {PixelLayout::I444, OutputSampling::S420},
      {PixelLayout::I444, OutputSampling::S422},  {PixelLayout::I420, OutputSampling::S422},
      {PixelLayout::I420, OutputSampling::S444},  {PixelLayout::Nv12, OutputSampling::S422},
      {PixelLayout::Nv12, OutputSampling::S444},  {PixelLayout::Nv21, OutputSampling::S422},
      {PixelLayout::Nv21, OutputSampling::S444},
  };
  // A pointer different from the portable one proves that a vector converter is in the table.
  // VectorsEqualPortable cannot show this, because it silently skips a pair that falls back to the
  // portable converter.
  for (const auto& pair : kSse2) {
    EXPECT_NE(SelectBandConverter(CpuSse2, pair.layout, pair.sampling),
              SelectBandConverter(0, pair.layout, pair.sampling))
        << static_cast<int>(pair.layout) << " " << static_cast<int>(pair.sampling);
    // MMX and its extension are not enough: without the SSE2 bit the selection must return the
    // portable converter.
    EXPECT_EQ(SelectBandConverter(CpuMmx | CpuMmxExt, pair.layout, pair.sampling),
              SelectBandConverter(0, pair.layout, pair.sampling));
  }
}

}  // namespace
}  // namespace mjpeg
