// HTTP basic authentication: the expected credentials, read from a file, and
// a comparison whose time does not depend on where the bytes differ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mjpeg_serve {

// Standard base64 with padding.
std::string Base64(std::string_view bytes);

// The credentials in the file's first line, "user:password" (a final CR or
// LF is not part of them); nothing, with `error` set, when the file cannot
// be read or the line has no colon.
std::optional<std::string> ReadCredentials(const std::string& path, std::string* error);

// Compares in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

class BasicAuth {
 public:
  explicit BasicAuth(const std::string& credentials) : token_(Base64(credentials)) {}
  // True when `authorization` (the header's value) is "Basic <token>" for
  // the credentials; the scheme's name is read in any case.
  bool Accepts(std::string_view authorization) const;

 private:
  std::string token_;
};

}  // namespace mjpeg_serve
