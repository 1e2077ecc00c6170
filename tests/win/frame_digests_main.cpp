// Prints the digests of the frame set for every processor class this machine
// runs; the Windows tests compare the DLL's frames with this list.
#include <cstdio>

#include "win/frame_digests.h"

int main() {
  for (const mjpeg::CpuFeatures features : mjpeg_test::RunnableProcessorClasses()) {
    for (const std::string& line : mjpeg_test::DigestFrameSetForced(features)) {
      std::printf("%s\n", line.c_str());
    }
  }
  return 0;
}
