// After every call the x87 registers are empty again, as the 32-bit calling
// convention requires: MMX code that does not end with EMMS would leave them
// marked in use, and the host's next floating-point load would give NaN. The
// DLL is checked on the class it detects, the static library on every class.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/frames.h"
#include "win/encoder_dll.h"

namespace mjpeg_test {
namespace {

constexpr uint16_t kAllRegistersEmpty = 0xFFFF;

// The x87 tag word, two bits per register (11: empty). fnstenv masks the
// floating-point exceptions, so the environment is loaded back at once.
uint16_t X87TagWord() {
  struct {
    uint32_t control, status, tag, instruction[2], operand[2];
  } environment;
  asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
  return static_cast<uint16_t>(environment.tag);
}

// Encodes one frame of every format; returns the tag word after each call.
std::vector<uint16_t> TagWordsAfterEncoding(const EncoderEntryPoints& entry) {
  constexpr uint32_t kFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                   FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
  std::vector<uint16_t> tags;
  for (const uint32_t format : kFormats) {
    const int32_t stride = TightStride(format, 72);
    const GuardedBuffer frame = MakeFrame(format, 72, 40, stride, format + 1);
    const EncoderParams params = {72, 40, stride, 80};
    EncoderSession* session = nullptr;
    EXPECT_EQ(entry.createEncoderSession(format, &params, nullptr, &session), ResultOk);
    std::vector<uint8_t> output(2 * 72 * 40);
    const uint32_t inputLength = static_cast<uint32_t>(frame.size());
    uint32_t outputLength = 0;
    EXPECT_EQ(entry.encode(session, frame.data(), &inputLength, output.data(), &outputLength),
              ResultOk);
    tags.push_back(X87TagWord());
    entry.deleteEncoderSession(&session);
  }
  return tags;
}

TEST(X87State, EmptyAfterEveryFrameOfTheDll) {
  ASSERT_EQ(X87TagWord(), kAllRegistersEmpty);
  const EncoderDll dll;
  ASSERT_TRUE(dll.complete());
  for (const uint16_t tag : TagWordsAfterEncoding(dll.entryPoints())) {
    EXPECT_EQ(tag, kAllRegistersEmpty);
  }
}

TEST(X87State, EmptyAfterEveryFrameOnEveryProcessorClass) {
  ASSERT_EQ(X87TagWord(), kAllRegistersEmpty);
  for (const mjpeg::CpuFeatures features : RunnableProcessorClasses()) {
    SCOPED_TRACE(testing::Message() << "features 0x" << std::hex << features);
    const mjpeg::ScopedCpuFeaturesOverride forced(features);
    for (const uint16_t tag : TagWordsAfterEncoding(StaticLibraryEntryPoints())) {
      EXPECT_EQ(tag, kAllRegistersEmpty);
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
