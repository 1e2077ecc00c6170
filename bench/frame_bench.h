// Whole frames, the library next to the ffmpeg peer: the table of ratios
// printed after the runs.
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

namespace mjpeg_bench {

// Prints, per size and quality, each layout's megapixels per second and
// bytes per frame for both encoders and the ratio of their speeds, from the
// runs of the whole-frame benchmarks among `runs`.
void PrintFrameSummary(const std::vector<benchmark::BenchmarkReporter::Run>& runs);

}  // namespace mjpeg_bench
