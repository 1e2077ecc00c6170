// The project's DLLs loaded by name at run time, the way a Windows host
// loads them: mjpeg.dll (the three session functions) and mjpegx.dll (the
// extended interface).
#pragma once

#include <string>
#include <vector>

#include "mjpegx.h"
#include "win/frame_digests.h"

namespace mjpeg_test {

// A DLL loaded with LoadLibrary from the program's folder.
class LoadedDll {
 public:
  explicit LoadedDll(const wchar_t* name);  // LoadLibrary
  ~LoadedDll();                             // FreeLibrary
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // GetProcAddress; null when the name is not exported.
  void* find(const char* name) const;
  // The names in the DLL's export directory, in its order.
  std::vector<std::string> exportedNames() const;
  // FILEVERSION of the version resource as "major.minor.patch.build", or empty.
  std::string fileVersion() const;
  // FreeLibrary's result; afterwards the DLL is no longer loaded.
  bool unload();

 private:
  void* module_;
};

// mjpeg.dll and its three functions.
class EncoderDll : public LoadedDll {
 public:
  EncoderDll();
  // True when all three functions were found.
  bool complete() const;
  const EncoderEntryPoints& entryPoints() const { return entry_; }
  bool unload();

 private:
  EncoderEntryPoints entry_;
};

// The extended interface's functions, from the static library or mjpegx.dll.
struct ExtendedEntryPoints {
  decltype(&MJPEG_MaxFrameSize) maxFrameSize;
  decltype(&MJPEG_CreateEncoder) createEncoder;
  decltype(&MJPEG_EncodeFrame) encodeFrame;
  decltype(&MJPEG_CompactFrameSize) compactFrameSize;
  decltype(&MJPEG_FillFrame) fillFrame;
  decltype(&MJPEG_DeleteEncoder) deleteEncoder;
  decltype(&MJPEG_ResultText) resultText;
};

ExtendedEntryPoints StaticExtendedEntryPoints();

// mjpegx.dll and its seven functions.
class ExtendedEncoderDll : public LoadedDll {
 public:
  ExtendedEncoderDll();
  // True when all seven functions were found.
  bool complete() const;
  const ExtendedEntryPoints& entryPoints() const { return entry_; }

 private:
  ExtendedEntryPoints entry_;
};

}  // namespace mjpeg_test
