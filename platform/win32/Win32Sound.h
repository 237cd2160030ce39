// System sounds: sndPlaySoundA of the multimedia library, and MessageBeep.
#pragma once

#include "platform/seam/Sound.h"
#include "platform/win32/Handles.h"

namespace kavrin::win32 {

// The multimedia library is not one of the system's known DLLs, so it is never imported: it is
// loaded from the system folder on the first sound, which a DLL planted beside the installer
// cannot take over.
class Win32Sound final : public Sound {
 public:
  // False when the multimedia library or its function is missing, or the sound cannot play.
  bool PlayAlias(const char* alias, std::uint32_t flags) override;
  bool Beep(std::uint32_t type) override;

 private:
  using PlaySoundFunction = BOOL(WINAPI*)(LPCSTR, UINT);
  bool loaded_ = false;
  UniqueModule library_;
  PlaySoundFunction play_ = nullptr;
};

// Loads a DLL of the system folder and never one of the same name elsewhere; null on failure.
HMODULE LoadSystemLibrary(const char* name);

}  // namespace kavrin::win32
