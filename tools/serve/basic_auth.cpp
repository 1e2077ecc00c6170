// HTTP basic authentication.
#include "basic_auth.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace mjpeg_serve {

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through uint8_t first, because a negative char would spread its sign bits
    // over the whole group.
    const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                           uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kDigits[group >> shift & 63];
  }
  // One byte left: its 8 bits fill two digits, with zero bits added, and "==" completes the four.
  // "a" is 0x61, so the digits are 24 and 16 and the text is "YQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left give three digits and one "=": "ab" becomes "YWI=".
    const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += kDigits[group >> 6 & 63];
    text += '=';
  }
  return text;
}

std::optional<std::string> ReadCredentials(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return std::nullopt;
  }
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // The first test also catches an empty line, so front() is not reached without a character. The
  // user name must not be empty; the password may be, and may itself contain colons.
  if (line.find(':') == std::string::npos || line.front() == ':') {
    *error = "'" + path + "' must hold user:password on its first line";
    return std::nullopt;
  }
  return line;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Differing lengths are recorded up front, because the padding with zeros below would make "a"
  // equal to "a" followed by a zero byte.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const size_t length = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered without leaving the loop, so the time does not show how many
    // leading bytes matched.
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

bool BasicAuth::Accepts(std::string_view authorization) const {
  constexpr std::string_view kScheme = "basic ";
  // An absent header, which the server passes as an empty value, ends here.
  if (authorization.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return false;
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  // Compares the encoded forms, so the client's token is never decoded and malformed base64 is
  // simply a mismatch.
  return ConstantTimeEqual(token, token_);
}

}  // namespace mjpeg_serve
