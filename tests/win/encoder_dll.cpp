// The project's DLLs loaded by name at run time.
#include "win/encoder_dll.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace mjpeg_test {
namespace {

HMODULE AsModule(void* module) { return static_cast<HMODULE>(module); }

// GetProcAddress gives a generic function pointer; the exports have the
// types of the public headers.
template <typename Function>
void Find(const LoadedDll& dll, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dll.find(name));
}

}  // namespace

// A DLL that cannot be loaded leaves module_ null. Nothing is thrown; the other methods test for
// null instead.
LoadedDll::LoadedDll(const wchar_t* name) : module_(LoadLibraryW(name)) {}

LoadedDll::~LoadedDll() { unload(); }

// Null means either that no DLL is loaded or that it has no such export, so complete() catches
// both.
void* LoadedDll::find(const char* name) const {
  if (module_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(AsModule(module_), name));
}

// Reads the export table from the loaded image itself. A module handle is the address where the
// image is mapped, and the offsets in its headers count from there. Functions exported by ordinal
// alone have no entry among the names and are not listed.
std::vector<std::string> LoadedDll::exportedNames() const {
  std::vector<std::string> names;
  if (module_ == nullptr) return names;
  const auto* base = static_cast<const unsigned char*>(module_);
  const auto* dosHeader = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* ntHeaders = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dosHeader->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      ntHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A DLL without exports has an empty directory entry, whose address must not be followed.
  if (directory.Size == 0) return names;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    // Copies each name, so the result stays valid after the DLL is unloaded.
    names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
  }
  return names;
}

std::string LoadedDll::fileVersion() const {
  wchar_t path[MAX_PATH];
  if (module_ == nullptr || GetModuleFileNameW(AsModule(module_), path, MAX_PATH) == 0) return {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  // The order matters: the query needs the data loaded by the first call. info then points into
  // data, which must stay alive until the string is built.
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) ||
      infoSize < sizeof(VS_FIXEDFILEINFO)) {
    return {};
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// Returns true only when a loaded DLL was freed. module_ is cleared even if FreeLibrary fails, so
// a later call or the destructor cannot free the handle twice.
bool LoadedDll::unload() {
  if (module_ == nullptr) return false;
  const bool freed = FreeLibrary(AsModule(module_)) != 0;
  module_ = nullptr;
  return freed;
}

// The base class loads the DLL before these lookups run. A failed lookup stores null, which
// complete() reports.
EncoderDll::EncoderDll() : LoadedDll(L"mjpeg.dll"), entry_{} {
  Find(*this, "MJPEG_CreateEncoderSession", &entry_.createEncoderSession);
  Find(*this, "MJPEG_DeleteEncoderSession", &entry_.deleteEncoderSession);
  Find(*this, "MJPEG_Encode", &entry_.encode);
}

bool EncoderDll::complete() const {
  return entry_.createEncoderSession != nullptr && entry_.deleteEncoderSession != nullptr &&
         entry_.encode != nullptr;
}

bool EncoderDll::unload() {
  // The pointers lead into the DLL's code and would dangle once it is gone, so they are cleared
  // first and complete() is false afterwards.
  entry_ = {};
  return LoadedDll::unload();
}

// Filled by position, so the order here must follow the members of ExtendedEntryPoints.
ExtendedEntryPoints StaticExtendedEntryPoints() {
  return {&MJPEG_MaxFrameSize, &MJPEG_CreateEncoder, &MJPEG_EncodeFrame, &MJPEG_CompactFrameSize,
          &MJPEG_FillFrame,    &MJPEG_DeleteEncoder, &MJPEG_ResultText};
}

ExtendedEncoderDll::ExtendedEncoderDll() : LoadedDll(L"mjpegx.dll"), entry_{} {
  Find(*this, "MJPEG_MaxFrameSize", &entry_.maxFrameSize);
  Find(*this, "MJPEG_CreateEncoder", &entry_.createEncoder);
  Find(*this, "MJPEG_EncodeFrame", &entry_.encodeFrame);
  Find(*this, "MJPEG_CompactFrameSize", &entry_.compactFrameSize);
  Find(*this, "MJPEG_FillFrame", &entry_.fillFrame);
  Find(*this, "MJPEG_DeleteEncoder", &entry_.deleteEncoder);
  Find(*this, "MJPEG_ResultText", &entry_.resultText);
}

// A function added to the lookups in the constructor must be added here too, or its absence would
// go unnoticed until it is called.
bool ExtendedEncoderDll::complete() const {
  return entry_.maxFrameSize != nullptr && entry_.createEncoder != nullptr &&
         entry_.encodeFrame != nullptr && entry_.compactFrameSize != nullptr &&
         entry_.fillFrame != nullptr && entry_.deleteEncoder != nullptr &&
         entry_.resultText != nullptr;
}

}  // namespace mjpeg_test
