// mjpeg.dll loaded by name at run time, the way a Windows host loads it.
#pragma once

#include <string>
#include <vector>

#include "win/frame_digests.h"

namespace mjpeg_test {

class EncoderDll {
 public:
  EncoderDll();   // LoadLibrary("mjpeg.dll") and GetProcAddress of the three names
  ~EncoderDll();  // FreeLibrary
  EncoderDll(const EncoderDll&) = delete;
  EncoderDll& operator=(const EncoderDll&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // True when all three functions were found.
  bool complete() const;
  const EncoderEntryPoints& entryPoints() const { return entry_; }
  // The names in the DLL's export directory, in its order.
  std::vector<std::string> exportedNames() const;
  // FILEVERSION of the version resource as "major.minor.patch.build", or empty.
  std::string fileVersion() const;
  // FreeLibrary's result; afterwards the DLL is no longer loaded.
  bool unload();

 private:
  void* module_;
  EncoderEntryPoints entry_;
};

}  // namespace mjpeg_test
