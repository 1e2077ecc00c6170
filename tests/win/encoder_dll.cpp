// mjpeg.dll loaded by name at run time.
#include "win/encoder_dll.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace mjpeg_test {
namespace {

HMODULE AsModule(void* module) { return static_cast<HMODULE>(module); }

// GetProcAddress gives a generic function pointer; the exports have the
// types of the public header.
template <typename Function>
Function Find(void* module, const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(AsModule(module), name)));
}

}  // namespace

EncoderDll::EncoderDll() : module_(LoadLibraryW(L"mjpeg.dll")), entry_{} {
  if (module_ == nullptr) return;
  entry_.createEncoderSession =
      Find<decltype(entry_.createEncoderSession)>(module_, "MJPEG_CreateEncoderSession");
  entry_.deleteEncoderSession =
      Find<decltype(entry_.deleteEncoderSession)>(module_, "MJPEG_DeleteEncoderSession");
  entry_.encode = Find<decltype(entry_.encode)>(module_, "MJPEG_Encode");
}

EncoderDll::~EncoderDll() { unload(); }

bool EncoderDll::complete() const {
  return entry_.createEncoderSession != nullptr && entry_.deleteEncoderSession != nullptr &&
         entry_.encode != nullptr;
}

std::vector<std::string> EncoderDll::exportedNames() const {
  std::vector<std::string> names;
  if (module_ == nullptr) return names;
  const auto* base = static_cast<const unsigned char*>(module_);
  const auto* dosHeader = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* ntHeaders = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dosHeader->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      ntHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.Size == 0) return names;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
  }
  return names;
}

std::string EncoderDll::fileVersion() const {
  wchar_t path[MAX_PATH];
  if (module_ == nullptr || GetModuleFileNameW(AsModule(module_), path, MAX_PATH) == 0) return {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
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

bool EncoderDll::unload() {
  if (module_ == nullptr) return false;
  const bool freed = FreeLibrary(AsModule(module_)) != 0;
  module_ = nullptr;
  entry_ = {};
  return freed;
}

}  // namespace mjpeg_test
