// The pixel-format converters alone, portable, SSE2 and AVX2: every 16-row stripe
// of a natural 1920 x 1080 frame in turn, megapixels per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "convert/converters.h"
#include "kernels/kernel_variants.h"
#include "support/natural_clip.h"

namespace mjpeg_bench {
namespace {

// Each table row ties a converter to the clip format it reads and the processor features it needs,
// and a namespace-scope initializer registers every row. Support is checked when a benchmark runs,
// so an unsupported row shows up as skipped instead of vanishing from the list. The timed loop
// sends one stripe per iteration either through the packed converter or through the planar copier,
// and both write into the same kind of 4:2:0 output planes.
constexpr uint32_t Width = 1920;
constexpr uint32_t Height = 1080;
constexpr int StripeRows = 16;

struct ConverterVariant {
  const char* name;
  // Handed to NaturalClip and LayoutFrameBytes, so it must match the input the row's function
  // expects.
  uint32_t format;
  mjpeg::StripeConverter convert;  // null: the planar copy below
  mjpeg::PlanarStripeCopier copy;
  mjpeg::CpuFeatures required;
};

// Each row sets exactly one of convert and copy. The AVX2 rows are compiled only with
// MJPEG_AVX2_KERNELS, so their functions are not referenced in builds without those kernels.
constexpr ConverterVariant Converters[] = {
    {"ConvertBgrx", 0, mjpeg::ConvertBgrx, nullptr, 0},
    {"ConvertBgrxSse2", 0, mjpeg::ConvertBgrxSse2, nullptr, mjpeg::CpuSse2},
#if MJPEG_AVX2_KERNELS
    {"ConvertBgrxAvx2", 0, mjpeg::ConvertBgrxAvx2, nullptr, mjpeg::CpuSse2 | mjpeg::CpuAvx2},
#endif
    {"ConvertBgr", 1, mjpeg::ConvertBgr, nullptr, 0},
    {"ConvertBgrSse2", 1, mjpeg::ConvertBgrSse2, nullptr, mjpeg::CpuSse2},
#if MJPEG_AVX2_KERNELS
    {"ConvertBgrAvx2", 1, mjpeg::ConvertBgrAvx2, nullptr, mjpeg::CpuSse2 | mjpeg::CpuAvx2},
#endif
    {"ConvertYuyv", 2, mjpeg::ConvertYuyv, nullptr, 0},
    {"ConvertYuyvSse2", 2, mjpeg::ConvertYuyvSse2, nullptr, mjpeg::CpuSse2},
#if MJPEG_AVX2_KERNELS
    {"ConvertYuyvAvx2", 2, mjpeg::ConvertYuyvAvx2, nullptr, mjpeg::CpuSse2 | mjpeg::CpuAvx2},
#endif
    {"ConvertUyvy", 3, mjpeg::ConvertUyvy, nullptr, 0},
    {"ConvertUyvySse2", 3, mjpeg::ConvertUyvySse2, nullptr, mjpeg::CpuSse2},
#if MJPEG_AVX2_KERNELS
    {"ConvertUyvyAvx2", 3, mjpeg::ConvertUyvyAvx2, nullptr, mjpeg::CpuSse2 | mjpeg::CpuAvx2},
#endif
    {"CopyPlanes", 5, nullptr, mjpeg::CopyPlanes, 0},
    {"CopyPlanesSse2", 5, nullptr, mjpeg::CopyPlanesSse2, mjpeg::CpuSse2},
#if MJPEG_AVX2_KERNELS
    {"CopyPlanesAvx2", 5, nullptr, mjpeg::CopyPlanesAvx2, mjpeg::CpuSse2 | mjpeg::CpuAvx2},
#endif
};

// The three component planes of one MCU band.
struct BandPlanes {
  std::vector<uint8_t> samples[3];
  std::vector<mjpeg::SampleRow> rows[3];
  mjpeg::SampleArray planes[3];

  // Luma gets 16 rows of 1920 samples and each chroma plane 8 rows of 960.
  BandPlanes() {
    for (int c = 0; c < 3; ++c) {
      const uint32_t width = c == 0 ? Width : Width / 2;
      const int count = c == 0 ? StripeRows : StripeRows / 2;
      samples[c].resize(size_t(width) * count);
      for (int r = 0; r < count; ++r) rows[c].push_back(samples[c].data() + size_t(r) * width);
      planes[c] = rows[c].data();
    }
  }
};

void BenchmarkConverter(benchmark::State& state, ConverterVariant variant) {
  // Checked before anything else, so that a converter is not entered on a processor lacking its
  // instructions.
  if (!mjpeg_test::Runs(variant.required)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const std::vector<uint8_t>& frame = NaturalClip(variant.format, Width, Height).frames[0];
  BandPlanes band;
  // Rounds down, so each stripe is full: 1080 / 16 = 67 stripes cover 1072 rows, and the last 8
  // rows are left out.
  const int stripes = Height / StripeRows;
  // A frame one row high gives the bytes per row; only the packed branch uses this.
  const size_t pitch = LayoutFrameBytes(variant.format, Width, 1);
  const uint8_t* luma = frame.data();
  // The plane pointers matter only to the planar copy. Cb starts after 2073600 luma bytes and Cr
  // 518400 bytes later.
  const uint8_t* cb = luma + size_t(Width) * Height;
  const uint8_t* cr = cb + size_t(Width) * Height / 4;
  int stripe = 0;
  for (auto _ : state) {
    if (variant.convert != nullptr) {
      variant.convert(frame.data() + stripe * StripeRows * pitch, ptrdiff_t(pitch), band.planes,
                      StripeRows, int(Width));
    } else {
      // Evaluated left to right, stripe 1 gives 16 / 2 * 1920 / 2 = 7680, which is 8 chroma rows
      // of 960 bytes.
      const size_t chromaOffset = size_t(stripe) * StripeRows / 2 * Width / 2;
      variant.copy(luma + size_t(stripe) * StripeRows * Width, cb + chromaOffset,
                   cr + chromaOffset, band.planes, StripeRows, StripeRows / 2, int(Width));
    }
    benchmark::ClobberMemory();
    stripe = (stripe + 1) % stripes;
  }
  // The product is exact because each iteration converts the same 1920 * 16 = 30720 pixels.
  state.counters["MP/s"] = benchmark::Counter(
      double(Width) * StripeRows * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

const bool Registered = [] {
  for (const ConverterVariant& variant : Converters)
    benchmark::RegisterBenchmark((std::string("Convert/") + variant.name).c_str(),
                                 BenchmarkConverter, variant);
  return true;
}();

}  // namespace
}  // namespace mjpeg_bench
