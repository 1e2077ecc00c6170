// The frames of the Windows build equal those of the Linux builds on every
// processor class: the static library with each class forced, and the DLL
// with the class it detects.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "win/encoder_dll.h"
#include "win/frame_digests.h"
#include "win/reference_digests.h"

namespace mjpeg_test {
namespace {

std::set<std::string> ReadDigests(const char* path) {
  std::set<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// Every line must appear in every reference list; prints the ones that do not.
void ExpectInEveryReference(const std::vector<std::string>& lines) {
  for (const char* path : kReferenceDigestFiles) {
    SCOPED_TRACE(path);
    const std::set<std::string> reference = ReadDigests(path);
    ASSERT_FALSE(reference.empty()) << "no digests in " << path;
    int differing = 0;
    for (const std::string& line : lines) {
      if (reference.count(line) == 0) {
        ++differing;
        ADD_FAILURE() << "not in the Linux build's digests: " << line;
      }
    }
    EXPECT_EQ(differing, 0) << "of " << lines.size() << " frames";
  }
}

TEST(FrameDigests, StaticLibraryMatchesLinuxOnEveryProcessorClass) {
  for (const mjpeg::CpuFeatures features : RunnableProcessorClasses()) {
    SCOPED_TRACE(testing::Message() << "features 0x" << std::hex << features);
    ExpectInEveryReference(DigestFrameSetForced(features));
  }
}

TEST(FrameDigests, DllMatchesLinuxOnTheDetectedClass) {
  const EncoderDll dll;
  ASSERT_TRUE(dll.complete());
  const mjpeg::CpuFeatures detected = mjpeg::DetectCpuFeatures();
  std::cout << "[          ] mjpeg.dll runs with features 0x" << std::hex << detected << std::dec
            << "\n";
  ExpectInEveryReference(DigestFrameSet(dll.entryPoints(), detected));
}

}  // namespace
}  // namespace mjpeg_test
