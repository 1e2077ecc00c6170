// Whole frames of the natural clip through MJPEG_Encode, per layout, size
// and quality, each frame followed by the same job done by ffmpeg's mjpeg
// encoder at the same quantizer tables: megapixels per second, the ratio of
// the two and bytes per frame.
#include "frame_bench.h"

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "mjpeg.h"
#include "support/ffmpeg_peer.h"
#include "support/kernel_choice.h"
#include "support/natural_clip.h"
#include "support/thread_clock.h"

namespace mjpeg_bench {
namespace {

// Registers one benchmark per combination of size, layout and quality, times both encoders on the
// same frames in each, and afterwards turns the reported counters into a table. The name built
// here is the only link between these stages: registration files a run under it, and the summary
// rebuilds it to find that run. A change to its form must therefore keep the "Frame/" prefix, by
// which the summary picks out its own runs.
std::string FrameBenchmarkName(const LayoutInfo& layout, const FrameSize& size, int32_t quality) {
  return std::string("Frame/") + layout.name + "/" + size.name + "/q" + std::to_string(quality);
}

// One frame with the library, then the same frame with the peer, every
// iteration: both see the same state of the machine, and the ratio of their
// times holds even when the machine's speed drifts.
void BenchmarkFramePair(benchmark::State& state, uint32_t format, FrameSize size,
                        int32_t quality) {
  const KernelChoice kernels;
  const Clip& clip = NaturalClip(format, size.width, size.height);
  const EncoderParams params{size.width, size.height, LayoutStride(format, size.width), quality};
  EncoderSession* session = nullptr;
  if (MJPEG_CreateEncoderSession(format, &params, nullptr, &session) != ResultOk) {
    state.SkipWithError("no session");
    return;
  }
  FfmpegPeer peer(format, size.width, size.height, quality);
  std::vector<uint8_t> output(2 * size_t(size.width) * size.height);
  // The length of the first frame is passed for every frame, so the clip's frames must all be
  // equally long.
  const uint32_t inputLength = uint32_t(clip.frames[0].size());
  double oursSeconds = 0, peerSeconds = 0, oursBytes = 0, peerBytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    const uint8_t* frame = clip.frames[next].data();
    uint32_t outputLength = 0;
    const double start = ThreadSeconds();
    const int32_t result =
        MJPEG_Encode(session, frame, &inputLength, output.data(), &outputLength);
    // One reading ends the library's interval and starts the peer's, so no time falls between the
    // two; the result is checked only after the last reading, outside both intervals.
    const double between = ThreadSeconds();
    const size_t peerLength = peer.Encode(frame);
    const double end = ThreadSeconds();
    if (result != ResultOk) {
      // Leaving by break rather than return still reaches the deletion of the session below.
      state.SkipWithError("a frame failed");
      break;
    }
    oursSeconds += between - start;
    peerSeconds += end - between;
    oursBytes += outputLength;
    peerBytes += double(peerLength);
    next = (next + 1) % clip.frames.size();
  }
  MJPEG_DeleteEncoderSession(&session);
  const double frames = double(state.iterations());
  const double megapixels = double(size.width) * size.height / 1e6 * frames;
  state.counters["mjpeg_MP/s"] = megapixels / oursSeconds;
  state.counters["ffmpeg_MP/s"] = megapixels / peerSeconds;
  // Time over time, as the pixel count is the same for both and cancels out: 3 s for the peer
  // against 1.5 s for the library gives 2, so above 1 the library is the faster.
  state.counters["ratio"] = peerSeconds / oursSeconds;
  state.counters["mjpeg_bytes"] = oursBytes / frames;
  state.counters["ffmpeg_bytes"] = peerBytes / frames;
  uint16_t dc[2] = {0, 0};
  state.counters["same_ac_tables"] = peer.SameAcTables(dc) ? 1 : 0;
}

// All qualities of a layout and size together (the clip is made once for
// them).
const bool Registered = [] {
  // Runs during static initialisation, so that the benchmarks exist before main starts them; the
  // returned value serves only to initialise the constant.
  for (const FrameSize& size : FrameSizes) {
    for (const LayoutInfo& layout : Layouts) {
      for (int32_t quality : Qualities) {
        benchmark::RegisterBenchmark(FrameBenchmarkName(layout, size, quality).c_str(),
                                     BenchmarkFramePair, layout.format, size, quality)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

//----------------------------------------------------------------------------
// The summary

struct Measured {
  // The numbers here are sums over the runs added so far; they become means only when the table
  // divides them by the run count.
  double ours = 0;  // megapixels per second
  double peer = 0;
  double ratio = 0;
  double oursBytes = 0;
  double peerBytes = 0;
  // Starts true and is combined by "and", so a single run with differing tables marks the whole
  // row.
  bool sameTables = true;
  int runs = 0;
};

double CounterOr(const benchmark::BenchmarkReporter::Run& run, const char* name, double otherwise) {
  const auto found = run.counters.find(name);
  return found == run.counters.end() ? otherwise : double(found->second);
}

}  // namespace

void PrintFrameSummary(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  // Repetitions: their median when it is there, else the mean of the runs.
  std::map<std::string, Measured> byName;
  std::map<std::string, Measured> medians;
  for (const auto& run : runs) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (run.error_occurred || run.run_name.str().rfind("Frame/", 0) != 0) continue;
    const bool median = run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate &&
                        run.aggregate_name == "median";
    // Other aggregates, such as the mean or the standard deviation, must not be added to the sums
    // as if they were runs.
    if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && !median) continue;
    // The run name lacks the suffix of the aggregate, so a median gets the same key as its
    // repetitions.
    Measured& m = (median ? medians : byName)[run.run_name.str()];
    m.ours += CounterOr(run, "mjpeg_MP/s", 0);
    m.peer += CounterOr(run, "ffmpeg_MP/s", 0);
    m.ratio += CounterOr(run, "ratio", 0);
    m.oursBytes += CounterOr(run, "mjpeg_bytes", 0);
    m.peerBytes += CounterOr(run, "ffmpeg_bytes", 0);
    m.sameTables = m.sameTables && CounterOr(run, "same_ac_tables", 1) != 0;
    m.runs += 1;
  }
  // Replaces the sums instead of adding to them: repetitions of 10, 12 and 20 MP/s stand as 42
  // over 3 runs, a mean of 14, until the median's entry, 12 over 1 run, takes their place.
  for (const auto& [name, m] : medians) byName[name] = m;
  if (byName.empty()) return;

  std::printf("\nWhole frames of the natural clip, one thread, CPU time of the thread:\n"
              "mjpeg (this library) and ffmpeg (libswscale to 4:2:0 where needed, then its\n"
              "mjpeg encoder at the same AC quantizer tables, standard Huffman tables),\n"
              "frame by frame in turn\n");
  std::printf("%-10s %3s %-7s %11s %11s %7s %12s %12s\n", "size", "q", "layout", "mjpeg MP/s",
              "ffmpeg MP/s", "ratio", "mjpeg bytes", "ffmpeg bytes");
  for (const FrameSize& size : FrameSizes) {
    for (int32_t quality : Qualities) {
      for (const LayoutInfo& layout : Layouts) {
        const auto found = byName.find(FrameBenchmarkName(layout, size, quality));
        // Combinations that were filtered out or failed have no entry and get no row.
        if (found == byName.end()) continue;
        const Measured& m = found->second;
        // The run count is at least 1, since an entry is created and counted in the same pass. The
        // ratio is the mean of the runs' ratios, so over several runs it can differ slightly from
        // the quotient of the two speed columns.
        std::printf("%-10s %3d %-7s %11.1f %11.1f %6.2fx %12.0f %12.0f%s\n", size.name, quality,
                    layout.name, m.ours / m.runs, m.peer / m.runs, m.ratio / m.runs,
                    m.oursBytes / m.runs, m.peerBytes / m.runs,
                    m.sameTables ? "" : "  (ffmpeg tables differ)");
      }
    }
  }
  for (int32_t quality : Qualities) {
    const QuantizerTables tables = LibraryQuantizerTables(quality);
    std::printf("q%d DC quantizers: mjpeg %u (Y) and %u (Cb, Cr), ffmpeg 8 and 8\n", quality,
                unsigned(tables.luma[0]), unsigned(tables.chroma[0]));
  }
}

}  // namespace mjpeg_bench
