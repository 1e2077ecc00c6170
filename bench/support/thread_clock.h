// The clock of the whole-frame benchmarks: CPU time of the calling thread,
// so that what the other processes of a busy machine take is not counted.
#pragma once

#include <time.h>

namespace mjpeg_bench {

inline double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace mjpeg_bench
