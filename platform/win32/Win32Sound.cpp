#include "platform/win32/Win32Sound.h"

#include <string>

namespace kavrin::win32 {

HMODULE LoadSystemLibrary(const char* name) {
  if (HMODULE module = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  // Systems without the restricted search refuse the flag: name the file by its full path.
  char folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::string path = std::string(folder, length) + "\\" + name;
  return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool Win32Sound::PlayAlias(const char* alias, std::uint32_t flags) {
  if (!loaded_) {
    loaded_ = true;
    library_ = UniqueModule(LoadSystemLibrary("winmm.dll"));
    if (library_.get() != nullptr) {
      // Through the generic function type, which converts to any other without a warning.
      const auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(library_.get(), "sndPlaySoundA"));
      play_ = reinterpret_cast<PlaySoundFunction>(generic);
    }
  }
  if (play_ == nullptr) return false;
  return play_(alias, flags) != 0;
}

bool Win32Sound::Beep(std::uint32_t type) { return ::MessageBeep(type) != 0; }

}  // namespace kavrin::win32
