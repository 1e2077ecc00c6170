// The extended interface (mjpegx.h) on whole frames of the natural clip,
// beside the fixed interface (mjpeg.h) where both take the input: the input
// layouts at 1920 x 1080 and quality 75, every input layout to every output
// sampling with its cost per pixel, the fixed cost of a small frame, and
// optimised Huffman tables against the standard ones. The table is printed
// after the runs.
#include "extended_frame_bench.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mjpeg.h"
#include "mjpegx.h"
#include "support/kernel_choice.h"
#include "support/natural_clip.h"
#include "support/thread_clock.h"

namespace mjpeg_bench {
namespace {

// Each benchmark is a Job run by BenchmarkJob, which encodes clip frames through FrameEncoder, a
// wrapper that gives both interfaces one shape. Results travel as named counters into the
// reporter's runs, and PrintExtendedSummary later finds them again by benchmark name. The name
// functions are therefore the link between registration and table, and both sides must go through
// them. Time is taken around each Encode call on the thread's clock, and the counters are computed
// from that sum and not from the library's own timing.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int32_t kQuality = 75;
constexpr uint32_t kSmall = 64;

// One encoder's job: the fixed interface with a Format value, or the
// extended one with a layout, an output sampling and flags.
struct Job {
  // Decides how code is read and which encoder is created; when true, sampling and flags are
  // ignored.
  bool fixed;
  uint32_t code;  // Format value or MJPEG_LAYOUT_
  uint32_t sampling = MJPEG_SAMPLING_DEFAULT;
  uint32_t flags = 0;
};

// The name is also part of the benchmark's name, so it must be unique within its table: results
// are keyed by it, and a duplicate would overwrite the other row's figures.
struct Row {
  const char* name;  // as the table prints it
  Job job;
};

// The input layouts, each extended row beside the fixed one of the same
// input where there is one. The fixed interface's RGB rows are bottom-up,
// the extended ones top-down.
const Row kLayoutRows[] = {
    {"I420 fixed", {true, FormatYuvPlanar}},
    {"I420", {false, MJPEG_LAYOUT_I420}},
    {"NV12", {false, MJPEG_LAYOUT_NV12}},
    {"BGRX32 fixed (bottom-up)", {true, FormatBgrx32}},
    {"BGRX", {false, MJPEG_LAYOUT_BGRX}},
    {"RGBX", {false, MJPEG_LAYOUT_RGBX}},
    {"BGR24 fixed (bottom-up)", {true, FormatBgr24}},
    {"BGR24", {false, MJPEG_LAYOUT_BGR24}},
    {"RGB24", {false, MJPEG_LAYOUT_RGB24}},
    {"YUYV fixed", {true, FormatYuyv}},
    {"YUYV", {false, MJPEG_LAYOUT_YUYV}},
    {"I422", {false, MJPEG_LAYOUT_I422}},
    {"I444", {false, MJPEG_LAYOUT_I444}},
    {"GRAY (grey output)", {false, MJPEG_LAYOUT_GRAY}},
};

// Every input layout to every output sampling: the cost per pixel of each
// pair (grey input to a colour sampling gets neutral chroma).
struct Named {
  const char* name;
  uint32_t value;
};
// The 15 layouts and 4 samplings make 60 benchmarks. The order here is the order of the printed
// rows.
const Named kMatrixLayouts[] = {
    {"BGRX", MJPEG_LAYOUT_BGRX}, {"RGBX", MJPEG_LAYOUT_RGBX},   {"BGRA", MJPEG_LAYOUT_BGRA},
    {"RGBA", MJPEG_LAYOUT_RGBA}, {"BGR24", MJPEG_LAYOUT_BGR24}, {"RGB24", MJPEG_LAYOUT_RGB24},
    {"YUYV", MJPEG_LAYOUT_YUYV}, {"UYVY", MJPEG_LAYOUT_UYVY},   {"NV12", MJPEG_LAYOUT_NV12},
    {"NV21", MJPEG_LAYOUT_NV21}, {"I420", MJPEG_LAYOUT_I420},   {"YV12", MJPEG_LAYOUT_YV12},
    {"I422", MJPEG_LAYOUT_I422}, {"I444", MJPEG_LAYOUT_I444},   {"GRAY", MJPEG_LAYOUT_GRAY},
};
// The order here is the order of the printed columns.
const Named kMatrixSamplings[] = {
    {"4:2:0", MJPEG_SAMPLING_420},
    {"4:2:2", MJPEG_SAMPLING_422},
    {"4:4:4", MJPEG_SAMPLING_444},
    {"grey", MJPEG_SAMPLING_GRAY},
};

// The cost of a frame of 64 x 64: the fixed interface sets up its
// compressor on every MJPEG_Encode, the extended encoder once.
const Row kFrameCostRows[] = {
    {"I420 fixed (MJPEG_Encode)", {true, FormatYuvPlanar}},
    {"I420 (one encoder)", {false, MJPEG_LAYOUT_I420}},
    {"BGRX32 fixed (MJPEG_Encode)", {true, FormatBgrx32}},
    {"BGRX (one encoder)", {false, MJPEG_LAYOUT_BGRX}},
};

constexpr int32_t kHuffmanQualities[] = {50, 75, 95};
const Job kStandardHuffman = {false, MJPEG_LAYOUT_I420};
// Differs from the standard job only in the flag; the sampling is spelled out because aggregate
// members are initialized in order.
const Job kOptimizedHuffman = {false, MJPEG_LAYOUT_I420, MJPEG_SAMPLING_DEFAULT,
                               MJPEG_FLAG_OPTIMIZE_HUFFMAN};

// Takes a Row, like FrameCostName, so that PrintRows can receive either as a function pointer. The
// leading "Extended/" is what Collect filters on, here and in the other names.
std::string LayoutName(const Row& row) { return std::string("Extended/Layouts/") + row.name; }
std::string MatrixName(const Named& layout, const Named& sampling) {
  return std::string("Extended/Matrix/") + layout.name + "/" + sampling.name;
}
std::string FrameCostName(const Row& row) { return std::string("Extended/FrameCost/") + row.name; }
// Quality 75 with optimised tables gives "Extended/Huffman/I420/q75/optimised".
std::string HuffmanName(int32_t quality, bool optimized) {
  return "Extended/Huffman/I420/q" + std::to_string(quality) +
         (optimized ? "/optimised" : "/standard");
}

// An encoder of either interface, created once for many frames.
class FrameEncoder {
 public:
  // A failure is kept in result_ and not thrown, so callers must check ready() before the first
  // Encode.
  FrameEncoder(const Job& job, uint32_t width, uint32_t height, int32_t quality)
      : job_(job), width_(width) {
    if (job.fixed) {
      const EncoderParams params{width, height, LayoutStride(job.code, width), quality};
      result_ = MJPEG_CreateEncoderSession(job.code, &params, nullptr, &session_);
      // Two bytes per pixel, 4147200 for a 1920 x 1080 frame; the extended branch asks the library
      // for its bound instead.
      output_.resize(2 * size_t(width) * height);
      return;
    }
    config_.size = sizeof config_;
    config_.width = width;
    config_.height = height;
    config_.layout = job.code;
    config_.sampling = job.sampling;
    config_.quality = uint32_t(quality);
    config_.flags = job.flags;
    size_t bound = 0;
    result_ = MJPEG_MaxFrameSize(&config_, &bound);
    // Skipped when the size query failed, so that problem() reports the first error.
    if (result_ == MJPEG_OK) result_ = MJPEG_CreateEncoder(&config_, &encoder_);
    output_.resize(bound);
  }
  ~FrameEncoder() {
    // At most one of the two handles was created, depending on job.fixed; the other is still null.
    if (session_ != nullptr) MJPEG_DeleteEncoderSession(&session_);
    MJPEG_DeleteEncoder(encoder_);
  }
  // A copy would hold the same handle and delete it a second time.
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // The two interfaces number their layouts separately, so the same code must be looked up through
  // the matching clip function.
  const Clip& clip(uint32_t height) const {
    return job_.fixed ? NaturalClip(job_.code, width_, height)
                      : NaturalExtendedClip(job_.code, width_, height);
  }
  // Each interface has its own success value, so result_ can be judged only together with
  // job_.fixed.
  bool ready() const { return job_.fixed ? result_ == ResultOk : result_ == MJPEG_OK; }
  // One text stands for every failure of the fixed interface, including a failed encode.
  const char* problem() const { return job_.fixed ? "no session" : MJPEG_ResultText(result_); }

  // Encodes one frame; the stream's length, or 0 with problem() set.
  size_t Encode(const std::vector<uint8_t>& frame) {
    if (job_.fixed) {
      // The lengths are passed by address, so both are set afresh for every frame.
      const uint32_t inputLength = uint32_t(frame.size());
      uint32_t outputLength = 0;
      result_ = MJPEG_Encode(session_, frame.data(), &inputLength, output_.data(), &outputLength);
      return result_ == ResultOk ? outputLength : 0;
    }
    MJPEG_Frame planes;
    // Describes the contiguous frame as planes according to config_. This runs inside Encode and
    // so counts towards the measured time of the extended rows.
    result_ = MJPEG_FillFrame(&config_, frame.data(), frame.size(), &planes);
    MJPEG_Encoded encoded{};
    if (result_ == MJPEG_OK)
      result_ = MJPEG_EncodeFrame(encoder_, &planes, output_.data(), output_.size(), &encoded);
    // A failure in either step yields 0, which BenchmarkJob takes as an error.
    return result_ == MJPEG_OK ? encoded.length : 0;
  }

 private:
  Job job_;
  uint32_t width_;
  int32_t result_ = 0;
  EncoderSession* session_ = nullptr;
  MJPEG_Config config_{};
  MJPEG_Encoder* encoder_ = nullptr;
  std::vector<uint8_t> output_;
};

// The frames of the clip in turn, each timed alone on the thread's clock.
void BenchmarkJob(benchmark::State& state, Job job, uint32_t width, uint32_t height,
                  int32_t quality) {
  // Declared before the encoder, so it exists throughout the encoder's creation, use and
  // destruction.
  const KernelChoice kernels;
  FrameEncoder encoder(job, width, height, quality);
  if (!encoder.ready()) {
    state.SkipWithError(encoder.problem());
    return;
  }
  // Fetched before the loop, so making the clip is not part of any measurement.
  const Clip& clip = encoder.clip(height);
  double seconds = 0, bytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    // Only the Encode call lies between the two clock readings; choosing the frame and adding up
    // bytes stay outside.
    const double start = ThreadSeconds();
    const size_t length = encoder.Encode(clip.frames[next]);
    seconds += ThreadSeconds() - start;
    // Leaves before the counters are set, so a failed run carries its message and no partial
    // figures.
    if (length == 0) {
      state.SkipWithError(encoder.problem());
      return;
    }
    bytes += double(length);
    next = (next + 1) % clip.frames.size();
  }
  const double frames = double(state.iterations());
  const double pixels = double(width) * height * frames;
  // These are plain values, already divided by the thread's seconds, so no rate flag is wanted.
  // For example, 100 frames of 1920 x 1080 are 207.36 megapixels; in 2 seconds that makes 103.68
  // MP/s, about 9.65 ns per pixel and 20000 us per frame.
  state.counters["MP/s"] = pixels / 1e6 / seconds;
  state.counters["ns/pixel"] = seconds * 1e9 / pixels;
  state.counters["us/frame"] = seconds * 1e6 / frames;
  state.counters["bytes"] = bytes / frames;
}

// The Unit calls affect only the times in the library's console output; the table reads the
// counters, whose units are fixed by their names.
const bool Registered = [] {
  for (const Row& row : kLayoutRows)
    benchmark::RegisterBenchmark(LayoutName(row).c_str(), BenchmarkJob, row.job, kWidth, kHeight,
                                 kQuality)
        ->Unit(benchmark::kMillisecond);
  // Layout by layout, so that each layout's clip is made once.
  for (const Named& layout : kMatrixLayouts) {
    for (const Named& sampling : kMatrixSamplings) {
      // The job's flags keep their default of 0, so the matrix runs without optimised tables.
      benchmark::RegisterBenchmark(MatrixName(layout, sampling).c_str(), BenchmarkJob,
                                   Job{false, layout.value, sampling.value}, kWidth, kHeight,
                                   kQuality)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const Row& row : kFrameCostRows)
    benchmark::RegisterBenchmark(FrameCostName(row).c_str(), BenchmarkJob, row.job, kSmall, kSmall,
                                 kQuality)
        ->Unit(benchmark::kMicrosecond);
  for (const int32_t quality : kHuffmanQualities) {
    for (const bool optimized : {false, true})
      benchmark::RegisterBenchmark(HuffmanName(quality, optimized).c_str(), BenchmarkJob,
                                   optimized ? kOptimizedHuffman : kStandardHuffman, kWidth,
                                   kHeight, quality)
          ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

//----------------------------------------------------------------------------
// The table

struct Measured {
  double megapixels = 0;  // per second
  double nsPerPixel = 0;
  double usPerFrame = 0;
  double bytes = 0;
  // When this is not empty, the figures were never filled in and stay 0, so readers must test it
  // first.
  std::string error;
};

// A counter that is absent reads as 0 and does not fail.
double CounterOr(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto found = run.counters.find(name);
  return found == run.counters.end() ? 0 : double(found->second);
}

// Per name: the median of repetitions when there is one, else the last run.
std::map<std::string, Measured> Collect(
    const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  std::map<std::string, Measured> byName;
  // Kept apart from the plain runs so that a median wins whatever order the runs arrive in.
  std::map<std::string, Measured> medians;
  for (const auto& run : runs) {
    // The run name has no aggregate suffix, so a median and the repetitions it summarises share
    // one key.
    const std::string name = run.run_name.str();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("Extended/", 0) != 0) continue;
    const bool aggregate = run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate;
    // Mean, deviation and other aggregates are dropped, or they would compete with the median for
    // the same key.
    if (aggregate && run.aggregate_name != "median") continue;
    Measured m;
    if (run.error_occurred) {
      m.error = run.error_message;
    } else {
      m.megapixels = CounterOr(run, "MP/s");
      m.nsPerPixel = CounterOr(run, "ns/pixel");
      m.usPerFrame = CounterOr(run, "us/frame");
      m.bytes = CounterOr(run, "bytes");
    }
    (aggregate ? medians : byName)[name] = m;
  }
  // With three repetitions, byName holds the third until the median replaces it here.
  for (const auto& [name, m] : medians) byName[name] = m;
  return byName;
}

// Prints in table order, not in map order. A row that was not run is left out, a failed one shows
// its message in place of the figures, and perFrame selects the time per frame over the throughput
// columns.
void PrintRows(const std::map<std::string, Measured>& measured, const Row* rows, size_t count,
               std::string (*nameOf)(const Row&), bool perFrame) {
  for (size_t i = 0; i < count; ++i) {
    const auto found = measured.find(nameOf(rows[i]));
    if (found == measured.end()) continue;
    const Measured& m = found->second;
    if (!m.error.empty()) {
      std::printf("  %-30s %s\n", rows[i].name, m.error.c_str());
    } else if (perFrame) {
      std::printf("  %-30s %10.1f %12.0f\n", rows[i].name, m.usPerFrame, m.bytes);
    } else {
      std::printf("  %-30s %8.1f %9.2f %12.0f\n", rows[i].name, m.megapixels, m.nsPerPixel,
                  m.bytes);
    }
  }
}

}  // namespace

void PrintExtendedSummary(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  const std::map<std::string, Measured> measured = Collect(runs);
  // Nothing is printed when a benchmark filter left out all the extended runs.
  if (measured.empty()) return;
  std::printf(
      "\nThe extended interface (mjpegx.h) on the natural clip, one thread, CPU time of\n"
      "the thread; \"fixed\" rows run the fixed interface (mjpeg.h), the others one\n"
      "extended encoder, compact top-down frames through MJPEG_FillFrame.\n");
  std::printf("\nInput layouts, %ux%u, q%d, default output sampling (4:2:0):\n", kWidth, kHeight,
              kQuality);
  std::printf("  %-30s %8s %9s %12s\n", "input", "MP/s", "ns/pixel", "bytes/frame");
  PrintRows(measured, kLayoutRows, std::size(kLayoutRows), LayoutName, false);
  std::printf("\nEvery input layout to every output sampling, %ux%u, q%d: MP/s and ns/pixel\n",
              kWidth, kHeight, kQuality);
  std::printf("  %-6s", "input");
  for (const Named& sampling : kMatrixSamplings) std::printf(" %17s", sampling.name);
  std::printf("\n");
  for (const Named& layout : kMatrixLayouts) {
    std::printf("  %-6s", layout.name);
    for (const Named& sampling : kMatrixSamplings) {
      const auto found = measured.find(MatrixName(layout, sampling));
      if (found == measured.end()) {
        // Unlike in PrintRows, a missing result needs a placeholder here, or the later columns
        // would shift.
        std::printf(" %17s", "-");
      } else if (!found->second.error.empty()) {
        std::printf(" %17s", "failed");
      } else {
        // Two numbers of 8 with a space between fill the same 17 characters as the headings and
        // placeholders.
        std::printf(" %8.1f %8.2f", found->second.megapixels, found->second.nsPerPixel);
      }
    }
    std::printf("\n");
  }
  std::printf("\nCost of a frame, %ux%u, q%d:\n", kSmall, kSmall, kQuality);
  std::printf("  %-30s %10s %12s\n", "interface", "us/frame", "bytes/frame");
  PrintRows(measured, kFrameCostRows, std::size(kFrameCostRows), FrameCostName, true);

  std::printf("\nOptimised Huffman tables (MJPEG_FLAG_OPTIMIZE_HUFFMAN), I420 %ux%u:\n", kWidth,
              kHeight);
  std::printf("  %-4s %14s %14s %8s %13s %13s %7s\n", "q", "standard bytes", "optimised bytes",
              "saving", "standard ms", "optimised ms", "cost");
  for (const int32_t quality : kHuffmanQualities) {
    const auto standard = measured.find(HuffmanName(quality, false));
    const auto optimized = measured.find(HuffmanName(quality, true));
    // The row compares the two runs, so it is dropped unless both were made.
    if (standard == measured.end() || optimized == measured.end()) continue;
    const Measured& s = standard->second;
    const Measured& o = optimized->second;
    if (!s.error.empty() || !o.error.empty()) {
      std::printf("  q%-3d not measured: %s frames failed: %s\n", quality,
                  o.error.empty() ? "standard" : "optimised",
                  (o.error.empty() ? s.error : o.error).c_str());
      continue;
    }
    // Saving and cost are both relative to the standard tables. With 500000 and 460000 bytes the
    // saving is 8.0%, and with 20000 and 24000 us the times print as 20.00 and 24.00 ms and the
    // cost as 1.20x.
    std::printf("  q%-3d %14.0f %14.0f %7.1f%% %13.2f %13.2f %6.2fx\n", quality, s.bytes, o.bytes,
                100.0 * (s.bytes - o.bytes) / s.bytes, s.usPerFrame / 1e3, o.usPerFrame / 1e3,
                o.usPerFrame / s.usPerFrame);
  }
}

}  // namespace mjpeg_bench
