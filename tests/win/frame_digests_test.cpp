// The frames of the Windows build equal those of a Linux build on every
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

namespace mjpeg_test {
namespace {

std::set<std::string> ReadReferenceDigests() {
  std::set<std::string> lines;
  std::ifstream file(MJPEG_REFERENCE_DIGESTS);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// Every line must appear in the reference; prints the ones that do not.
void ExpectAllInReference(const std::vector<std::string>& lines,
                          const std::set<std::string>& reference) {
  int differing = 0;
  for (const std::string& line : lines) {
    if (reference.count(line) == 0) {
      ++differing;
      ADD_FAILURE() << "not in the Linux build's digests: " << line;
    }
  }
  EXPECT_EQ(differing, 0) << "of " << lines.size() << " frames";
}

class FrameDigests : public ::testing::Test {
 protected:
  void SetUp() override {
    reference = ReadReferenceDigests();
    ASSERT_FALSE(reference.empty()) << "no digests in " << MJPEG_REFERENCE_DIGESTS;
  }
  std::set<std::string> reference;
};

TEST_F(FrameDigests, StaticLibraryMatchesLinuxOnEveryProcessorClass) {
  for (const mjpeg::CpuFeatures features : RunnableProcessorClasses()) {
    SCOPED_TRACE(testing::Message() << "features 0x" << std::hex << features);
    ExpectAllInReference(DigestFrameSetForced(features), reference);
  }
}

TEST_F(FrameDigests, DllMatchesLinuxOnTheDetectedClass) {
  const EncoderDll dll;
  ASSERT_TRUE(dll.complete());
  const mjpeg::CpuFeatures detected = mjpeg::DetectCpuFeatures();
  std::cout << "[          ] mjpeg.dll runs with features 0x" << std::hex << detected << std::dec
            << "\n";
  ExpectAllInReference(DigestFrameSet(dll.entryPoints(), detected), reference);
}

}  // namespace
}  // namespace mjpeg_test
