// Parsing and printing of exact frame rates.
#include "frame_rate.h"

#include <cctype>
#include <numeric>

namespace mjpeg_encode {

namespace {

// Digits only, no sign, value below 2^32.
std::optional<uint64_t> ParseCount(const std::string& text) {
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum, so the range
  // test can wait until the end.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return value;
}

// Divides out the common factor before testing the 32-bit limit, so 23976/1000 becomes 2997/125
// and large terms may still fit. A zero in either place gives nothing.
std::optional<FrameRate> Reduced(uint64_t numerator, uint64_t denominator) {
  if (numerator == 0 || denominator == 0) return std::nullopt;
  const uint64_t divisor = std::gcd(numerator, denominator);
  numerator /= divisor;
  denominator /= divisor;
  if (numerator > UINT32_MAX || denominator > UINT32_MAX) return std::nullopt;
  return FrameRate{static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator)};
}

}  // namespace

// Tries the fraction form first, then a whole number, then a decimal, which becomes a fraction
// over a power of ten without passing through floating point.
std::optional<FrameRate> ParseFrameRate(const std::string& text) {
  const size_t slash = text.find_first_of("/:");
  if (slash != std::string::npos) {
    const auto numerator = ParseCount(text.substr(0, slash));
    const auto denominator = ParseCount(text.substr(slash + 1));
    if (!numerator || !denominator) return std::nullopt;
    return Reduced(*numerator, *denominator);
  }
  const size_t point = text.find('.');
  if (point == std::string::npos) {
    const auto whole = ParseCount(text);
    if (!whole) return std::nullopt;
    return Reduced(*whole, 1);
  }
  const std::string integerPart = text.substr(0, point);
  const std::string fractionPart = text.substr(point + 1);
  if (fractionPart.empty() || fractionPart.size() > 6) return std::nullopt;
  // An empty integer part counts as zero, so \".5\" is read as 1/2, while \"5.\" was refused
  // above.
  const auto whole = integerPart.empty() ? std::optional<uint64_t>(0) : ParseCount(integerPart);
  const auto fraction = ParseCount(fractionPart);
  if (!whole || !fraction) return std::nullopt;
  uint64_t scale = 1;
  for (size_t i = 0; i < fractionPart.size(); ++i) scale *= 10;
  // For \"29.97\" this is 29 * 100 + 97 = 2997 over 100.
  return Reduced(*whole * scale + *fraction, scale);
}

bool IsUsableFrameRate(FrameRate rate) {
  const uint64_t numerator = rate.numerator, denominator = rate.denominator;
  // Cross-multiplying in 64 bits avoids both rounding and overflow; a zero numerator fails the
  // lower bound.
  return denominator != 0 && numerator * 1000 >= denominator && numerator <= denominator * 1000;
}

std::string FormatFrameRate(FrameRate rate) {
  if (rate.denominator == 1) return std::to_string(rate.numerator);
  uint64_t scale = 1;
  for (int digits = 1; digits <= 6; ++digits) {
    scale *= 10;
    // A decimal is exact once the denominator divides the power of ten; 1001 never does, so
    // 30000/1001 falls through to the fraction form.
    if (scale % rate.denominator == 0) {
      const uint64_t scaled = uint64_t{rate.numerator} * (scale / rate.denominator);
      std::string fraction = std::to_string(scaled % scale);
      // Restores leading zeros lost in the conversion: 1201/40 gives scaled 30025 at three digits,
      // whose remainder 25 must become 025 to print 30.025.
      fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
      while (fraction.back() == '0') fraction.pop_back();
      return std::to_string(scaled / scale) + "." + fraction;
    }
  }
  return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

}  // namespace mjpeg_encode
