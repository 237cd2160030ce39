// Where a library of this process was loaded from, for the tests that guard the DLL search.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/Ascii.h"
#include "platform/win32/WindowsHeaders.h"

namespace kavrin::win32 {

// True when library is loaded and comes from the system folder.
inline bool LoadedFromSystemFolder(const char* library, std::string& loadedFrom) {
  HMODULE module = ::GetModuleHandleA(library);
  if (module == nullptr) return false;
  char path[MAX_PATH] = {}, system[MAX_PATH] = {};
  loadedFrom.assign(path, ::GetModuleFileNameA(module, path, MAX_PATH));
  const UINT length = ::GetSystemDirectoryA(system, MAX_PATH);
  return EqualsIgnoringCase(std::string_view(loadedFrom).substr(0, length), system);
}

}  // namespace kavrin::win32
