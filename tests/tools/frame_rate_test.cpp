// Frame rates read from the command line and YUV4MPEG2 headers, and shown back.
#include "frame_rate.h"

#include <gtest/gtest.h>

namespace mjpeg_encode {
namespace {

TEST(FrameRate, ParsesIntegersDecimalsAndFractions) {
  constexpr struct {
    const char* text;
    uint32_t numerator, denominator;  // 0 / 0: refused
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

}  // namespace
}  // namespace mjpeg_encode
