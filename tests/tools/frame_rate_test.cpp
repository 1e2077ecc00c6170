// Frame rates read from the command line and YUV4MPEG2 headers, and shown back.
#include "frame_rate.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

// A decimal becomes a fraction in lowest terms: 23.976 is 23976/1000, and dividing both by 8 gives
// 2997/125. A colon works like a slash, and a number that does not fit 32 bits is refused, as
// 4294967296 shows.
TEST(FrameRate, ParsesIntegersDecimalsAndFractions) {
  constexpr struct {
    const char* text;
    uint32_t numerator, denominator;  // 0 / 0: refused
    // The shown text need not be the input: 60/2 comes back as 30 and .5 as 0.5, while 30000/1001,
    // which has no finite decimal, stays a fraction.
    const char* shown;
  } kCases[] = {
      {"30", 30, 1, "30"},
      {"25", 25, 1, "25"},
      {"29.97", 2997, 100, "29.97"},
      {"23.976", 2997, 125, "23.976"},
      {"12.5", 25, 2, "12.5"},
      {".5", 1, 2, "0.5"},
      {"30000/1001", 30000, 1001, "30000/1001"},
      {"30000:1001", 30000, 1001, "30000/1001"},
      {"60/2", 30, 1, "30"},
      {"4294967295", 4294967295u, 1, "4294967295"},
      {"0", 0, 0, ""},
      {"0/1", 0, 0, ""},
      {"1/0", 0, 0, ""},
      {"0.0", 0, 0, ""},
      {"-5", 0, 0, ""},
      {"25fps", 0, 0, ""},
      {"", 0, 0, ""},
      {"30.", 0, 0, ""},
      {"1.2.3", 0, 0, ""},
      {"4294967296", 0, 0, ""},
      {"1/2/3", 0, 0, ""},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.text);
    const auto rate = ParseFrameRate(entry.text);
    if (entry.numerator == 0) {
      EXPECT_FALSE(rate);
      continue;
    }
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->numerator, entry.numerator);
    EXPECT_EQ(rate->denominator, entry.denominator);
    EXPECT_EQ(FormatFrameRate(*rate), entry.shown);
  }
}

// Both ends are inclusive and apply to the quotient, so 1000000/1000 passes and 1000001/1000 does
// not. Comparing by cross-multiplication needs 64 bits: 4294967295 * 1000 wraps to 4294966296 in
// 32, which would make 4294967295/4294967295 look too fast.
TEST(FrameRate, UsableRatesLieFrom1In1000To1000PerSecond) {
  constexpr struct {
    FrameRate rate;
    bool usable;
  } kCases[] = {
      {{1, 1000}, true},        {{1, 1001}, false},       {{1000, 1}, true},
      {{1001, 1}, false},       {{1000000, 1000}, true},  {{1000001, 1000}, false},
      {{30000, 1001}, true},    {{4294967295u, 1}, false}, {{1, 4294967295u}, false},
      {{4294967295u, 4294967295u}, true},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::to_string(entry.rate.numerator) + "/" + std::to_string(entry.rate.denominator));
    EXPECT_EQ(IsUsableFrameRate(entry.rate), entry.usable);
  }
}

}  // namespace
}  // namespace mjpeg_encode
