// Whole frames of the natural clip through MJPEG_Encode, per layout, size
// and quality, each followed by the same job done by ffmpeg's mjpeg encoder
// at the same quantizer tables: megapixels per second and bytes per frame.
#include "frame_bench.h"

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "mjpeg.h"
#include "support/ffmpeg_peer.h"
#include "support/natural_clip.h"

namespace mjpeg_bench {
namespace {

constexpr const char* OursName = "mjpeg";
constexpr const char* PeerName = "ffmpeg";

std::string FrameBenchmarkName(const LayoutInfo& layout, const FrameSize& size, int32_t quality,
                               const char* encoder) {
  return std::string("Frame/") + layout.name + "/" + size.name + "/q" + std::to_string(quality) +
         "/" + encoder;
}

void ReportFrames(benchmark::State& state, const Clip& clip, double totalBytes) {
  const double megapixels = double(clip.width) * clip.height / 1e6;
  state.counters["MP/s"] =
      benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = benchmark::Counter(totalBytes, benchmark::Counter::kAvgIterations);
}

void BenchmarkOurs(benchmark::State& state, uint32_t format, FrameSize size, int32_t quality) {
  const Clip& clip = NaturalClip(format, size.width, size.height);
  const EncoderParams params{size.width, size.height, LayoutStride(format, size.width), quality};
  EncoderSession* session = nullptr;
  if (MJPEG_CreateEncoderSession(format, &params, nullptr, &session) != ResultOk) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<uint8_t> output(2 * size_t(size.width) * size.height);
  const uint32_t inputLength = uint32_t(clip.frames[0].size());
  double totalBytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    uint32_t outputLength = 0;
    if (MJPEG_Encode(session, clip.frames[next].data(), &inputLength, output.data(),
                     &outputLength) != ResultOk) {
      state.SkipWithError("a frame failed");
      break;
    }
    totalBytes += outputLength;
    next = (next + 1) % clip.frames.size();
  }
  MJPEG_DeleteEncoderSession(&session);
  ReportFrames(state, clip, totalBytes);
}

void BenchmarkPeer(benchmark::State& state, uint32_t format, FrameSize size, int32_t quality) {
  const Clip& clip = NaturalClip(format, size.width, size.height);
  FfmpegPeer peer(format, size.width, size.height, quality);
  double totalBytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    totalBytes += double(peer.Encode(clip.frames[next].data()));
    next = (next + 1) % clip.frames.size();
  }
  ReportFrames(state, clip, totalBytes);
  uint16_t dc[2] = {0, 0};
  state.counters["same_ac_tables"] = peer.SameAcTables(dc) ? 1 : 0;
  state.counters["dc_quantizer"] = dc[0];
}

// Ours and the peer one after the other for every case, all qualities of a
// layout and size together (the clip is made once for them).
const bool Registered = [] {
  for (const FrameSize& size : FrameSizes) {
    for (const LayoutInfo& layout : Layouts) {
      for (int32_t quality : Qualities) {
        benchmark::RegisterBenchmark(FrameBenchmarkName(layout, size, quality, OursName).c_str(),
                                     BenchmarkOurs, layout.format, size, quality)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(FrameBenchmarkName(layout, size, quality, PeerName).c_str(),
                                     BenchmarkPeer, layout.format, size, quality)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

//----------------------------------------------------------------------------
// The summary

struct Measured {
  double megapixelsPerSecond = 0;
  double bytes = 0;
  bool sameTables = true;
  double dcQuantizer = 0;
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
    if (run.error_occurred || run.run_name.str().rfind("Frame/", 0) != 0) continue;
    const bool median = run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate &&
                        run.aggregate_name == "median";
    if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && !median) continue;
    Measured& m = (median ? medians : byName)[run.run_name.str()];
    m.megapixelsPerSecond += CounterOr(run, "MP/s", 0);
    m.bytes += CounterOr(run, "bytes", 0);
    m.sameTables = m.sameTables && CounterOr(run, "same_ac_tables", 1) != 0;
    m.dcQuantizer = CounterOr(run, "dc_quantizer", 0);
    m.runs += 1;
  }
  for (const auto& [name, m] : medians) byName[name] = m;
  if (byName.empty()) return;

  std::printf("\nWhole frames of the natural clip, one thread: mjpeg (this library) and ffmpeg\n"
              "(libswscale to 4:2:0 where needed, then its mjpeg encoder at the same AC\n"
              "quantizer tables, standard Huffman tables)\n");
  std::printf("%-10s %3s %-7s %11s %11s %7s %12s %12s %s\n", "size", "q", "layout", "mjpeg MP/s",
              "ffmpeg MP/s", "ratio", "mjpeg bytes", "ffmpeg bytes", "");
  for (const FrameSize& size : FrameSizes) {
    for (int32_t quality : Qualities) {
      for (const LayoutInfo& layout : Layouts) {
        const auto ours = byName.find(FrameBenchmarkName(layout, size, quality, OursName));
        const auto peer = byName.find(FrameBenchmarkName(layout, size, quality, PeerName));
        if (ours == byName.end() || peer == byName.end()) continue;
        const Measured o = ours->second, p = peer->second;
        const double oursRate = o.megapixelsPerSecond / o.runs;
        const double peerRate = p.megapixelsPerSecond / p.runs;
        std::printf("%-10s %3d %-7s %11.1f %11.1f %6.2fx %12.0f %12.0f%s\n", size.name, quality,
                    layout.name, oursRate, peerRate, oursRate / peerRate, o.bytes / o.runs,
                    p.bytes / p.runs, p.sameTables ? "" : "  (ffmpeg tables differ)");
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
