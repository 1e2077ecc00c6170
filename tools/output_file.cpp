// Creating outputs under the run's rules.
#include "output_file.h"

#include <cerrno>
#include <cstring>

namespace mjpeg_encode {

std::string ExistingOutputText(const std::string& path) {
  return "'" + path + "' already exists; give -y to overwrite it, or choose another name";
}

std::string OutputIsInputText(const std::string& path) {
  return "'" + path + "' is the input file itself (or another name of it); writing it would "
         "destroy the input: choose another output name";
}

std::FILE* CreateOutputFile(const std::string& path, const OutputRules& rules,
                            std::string* error) {
  // This test has to come before the open, since a replacing open truncates at once and would
  // empty the input. A path that names nothing yields no identity, which never equals a set one.
  if (rules.input && IdentifyPath(path) == rules.input) {
    *error = OutputIsInputText(path);
    return nullptr;
  }
  // errno must reach the message below unchanged: EEXIST picks the text about -y.
  std::FILE* file = OpenFileForWriting(path, !rules.replaceExisting);
  if (file != nullptr) return file;
  *error = errno == EEXIST ? ExistingOutputText(path)
                           : "cannot write '" + path + "': " + std::strerror(errno);
  return nullptr;
}

}  // namespace mjpeg_encode
