// The extended interface's band converters alone: every band of a 1920 x
// 1080 frame in turn, per layout, output sampling, input kind (YUV: limited
// and full BT.601, limited BT.709; grey: limited and full) and processor
// class (portable, then each vector class whose converter differs), in
// megapixels per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "convert/band_cases.h"
#include "convert/band_converter.h"
#include "simd/processor_classes.h"

namespace mjpeg_bench {
namespace {

// Benchmarks are registered by a namespace-scope initializer, one per layout, sampling, input kind
// and distinct converter. Each run builds its own source frame and output planes, then hands the
// selected converter one band per iteration and wraps to the top after the last band. Allocation
// and filling happen before the timed loop, which holds only pointer arithmetic, the conversion
// and the pixel count.
constexpr int Width = 1920;
constexpr int Height = 1080;

struct BandCase {
  mjpeg_test::BandLayout layout;
  mjpeg_test::BandSampling sampling;
  mjpeg::InputRange range;
  mjpeg::InputMatrix matrix;
  mjpeg::CpuFeatures features;
};

// The frame's planes, with compact rows, of smooth content and some noise.
struct Frame {
  mjpeg_test::PlaneShapes shapes;
  std::vector<uint8_t> planes[3];

  explicit Frame(mjpeg::PixelLayout layout)
      : shapes(mjpeg_test::PlaneShapesOf(layout, Width, Height)) {
    // The generator starts from a fixed seed, so the same layout gives the same bytes in every run
    // and processor classes are compared on equal input.
    uint32_t noise = 1;
    for (int p = 0; p < shapes.count; ++p) {
      const mjpeg_test::PlaneShape& s = shapes.plane[p];
      planes[p].resize(s.rowBytes * s.rows);
      for (int r = 0; r < s.rows; ++r) {
        for (size_t i = 0; i < s.rowBytes; ++i) {
          noise = noise * 1664525u + 1013904223u;
          // The sum stays within a byte: the pattern gives 0 to 199, the offset 30 and the top
          // three noise bits 0 to 7, so samples run from 30 to 236 and the cast drops nothing.
          planes[p][r * s.rowBytes + i] =
              static_cast<uint8_t>((i / 7 + r / 3 + p * 50) % 200 + 30 + (noise >> 29));
        }
      }
    }
  }
};

// The component planes of one band.
struct BandPlanes {
  std::vector<uint8_t> samples[3];
  std::vector<mjpeg::SampleRow> rows[3];
  mjpeg::SampleArray planes[3];

  // Every plane gets the full width and bandRows rows, whatever the sampling.
  explicit BandPlanes(int bandRows) {
    for (int c = 0; c < 3; ++c) {
      samples[c].resize(size_t(Width) * bandRows);
      for (int r = 0; r < bandRows; ++r) rows[c].push_back(samples[c].data() + size_t(r) * Width);
      // Taken only once the row list is complete, because a further push_back could move the list
      // and leave this pointer dangling.
      planes[c] = rows[c].data();
    }
  }
};

void BenchmarkBand(benchmark::State& state, BandCase c) {
  const mjpeg::BandConverter convert =
      mjpeg::SelectBandConverter(c.features, c.layout.layout, c.sampling.sampling);
  const mjpeg::ColorTransform transform =
      mjpeg::MakeColorTransform(c.layout.layout, c.range, c.matrix);
  const Frame frame(c.layout.layout);
  BandPlanes band(c.sampling.bandRows);
  const int bandRows = c.sampling.bandRows;
  // Rounds up so that a partial band at the bottom counts: bands of 16 rows give (1080 + 15) / 16
  // = 68, bands of 8 rows exactly 135.
  const int bands = (Height + bandRows - 1) / bandRows;
  int index = 0;
  int64_t pixels = 0;
  for (auto _ : state) {
    const int firstRow = index * bandRows;
    // The last band may be short. With 16-row bands, band 67 starts at row 1072 and has only 8
    // rows left.
    const int rows = firstRow + bandRows <= Height ? bandRows : Height - firstRow;
    mjpeg::BandSource source{};
    for (int p = 0; p < frame.shapes.count; ++p) {
      const size_t pitch = frame.shapes.plane[p].rowBytes;
      // A plane with fewer rows than the frame is taken as vertically halved, so its band starts
      // at half the row: luma row 16 goes with chroma row 8.
      const bool halfRows = frame.shapes.plane[p].rows < Height;
      source.plane[p] = frame.planes[p].data() + (halfRows ? firstRow / 2 : firstRow) * pitch;
      source.stride[p] = static_cast<ptrdiff_t>(pitch);
    }
    convert(source, rows, Width, transform, band.planes);
    // Makes the compiler treat the output planes as read, so the conversion's stores must really
    // happen.
    benchmark::ClobberMemory();
    // Counts the rows actually converted, since multiplying iterations by bandRows would overstate
    // the short last band.
    pixels += int64_t(rows) * Width;
    index = (index + 1) % bands;
  }
  state.counters["MP/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// Initializing this constant is what registers the benchmarks; its value carries no information.
const bool Registered = [] {
  struct Class {
    const char* name;
    mjpeg::CpuFeatures features;
  };
  // The portable class comes first, so it keeps the name when a vector class selects the same
  // function.
  std::vector<Class> classes{{"portable", 0}};
  for (const mjpeg_test::VectorClass& v : mjpeg_test::VectorClasses) {
    if (mjpeg_test::RunsOnThisProcessor(v.features)) classes.push_back({v.name, v.features});
  }
  for (const mjpeg_test::BandLayout& layout : mjpeg_test::BandLayouts) {
    for (const mjpeg_test::BandSampling& sampling : mjpeg_test::BandSamplings) {
      struct Kind {
        const char* name;
        mjpeg::InputRange range;
        mjpeg::InputMatrix matrix;
      };
      std::vector<Kind> kinds{{"", mjpeg::InputRange::Full, mjpeg::InputMatrix::Bt601}};
      if (!layout.rgb) {
        kinds = {{"limited/", mjpeg::InputRange::Limited, mjpeg::InputMatrix::Bt601},
                 {"full/", mjpeg::InputRange::Full, mjpeg::InputMatrix::Bt601}};
        if (layout.layout != mjpeg::PixelLayout::Gray)
          kinds.push_back({"limited709/", mjpeg::InputRange::Limited, mjpeg::InputMatrix::Bt709});
      }
      for (const Kind& kind : kinds) {
        std::vector<mjpeg::BandConverter> seen;
        for (const Class& c : classes) {
          const mjpeg::BandConverter convert =
              mjpeg::SelectBandConverter(c.features, layout.layout, sampling.sampling);
          bool known = false;
          // Converters are compared by function pointer. A class that selects one already seen for
          // this layout, sampling and kind is skipped, which avoids timing the same code twice
          // under two names.
          for (mjpeg::BandConverter s : seen) known = known || s == convert;
          if (known) continue;
          seen.push_back(convert);
          const std::string name =
              std::string("Band/") + layout.name + "/" + sampling.name + "/" + kind.name + c.name;
          benchmark::RegisterBenchmark(
              name.c_str(), BenchmarkBand,
              BandCase{layout, sampling, kind.range, kind.matrix, c.features});
        }
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace mjpeg_bench
