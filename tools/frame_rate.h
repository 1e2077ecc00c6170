// Frame rates as exact fractions, as AVI and YUV4MPEG2 store them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mjpeg_encode {

struct FrameRate {
  uint32_t numerator = 30;  // frames ...
  uint32_t denominator = 1; // ... per this many seconds

  double PerSecond() const { return double(numerator) / denominator; }
};

// Reads "25", "29.97" or "30000/1001" (also "30000:1001"); the fraction is
// reduced. Nothing for zero, negative or malformed rates.
std::optional<FrameRate> ParseFrameRate(const std::string& text);

// True for rates from 1/1000 to 1000 frames per second, the ones the tool
// accepts on its command line.
bool IsUsableFrameRate(FrameRate rate);

// "30", "29.97" or "30000/1001", whichever shows the rate exactly.
std::string FormatFrameRate(FrameRate rate);

}  // namespace mjpeg_encode
