// One run of the tool: open the input and the output, encode every frame,
// finish the output, report.
#pragma once

#include <cstdio>
#include <ostream>

#include "options.h"

namespace mjpeg_encode {

constexpr int kExitSuccess = 0;
constexpr int kExitFailedRun = 1;
constexpr int kExitUsage = 2;

// Messages and the summary go to `err`; the progress line to `terminal`
// (null: none). Returns the exit status.
int RunEncoder(const Options& options, std::ostream& err, std::FILE* terminal);

}  // namespace mjpeg_encode
