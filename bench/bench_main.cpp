// The benchmark program: Google Benchmark's console output, then the tables
// of the whole-frame ratios and of the extended interface.
#include <vector>

#include <benchmark/benchmark.h>

#include "extended_frame_bench.h"
#include "frame_bench.h"

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    collected.insert(collected.end(), runs.begin(), runs.end());
  }
  std::vector<Run> collected;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  mjpeg_bench::PrintFrameSummary(reporter.collected);
  mjpeg_bench::PrintExtendedSummary(reporter.collected);
  benchmark::Shutdown();
  return 0;
}
