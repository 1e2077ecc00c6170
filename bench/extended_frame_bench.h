// The extended interface on whole frames: the table printed after the runs.
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

namespace mjpeg_bench {

// Prints the input layouts' and output samplings' speed and cost per pixel,
// the cost of a small frame for both interfaces, and optimised Huffman's
// saving and cost, from the runs of the extended benchmarks among `runs`.
void PrintExtendedSummary(const std::vector<benchmark::BenchmarkReporter::Run>& runs);

}  // namespace mjpeg_bench
