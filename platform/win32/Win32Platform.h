// The real Windows behind the seam: one object that owns an adapter for each interface and hands
// them out together as the core's Platform.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include "platform/seam/Platform.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Locale.h"
#include "platform/win32/Win32Processes.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32Resources.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32Sound.h"
#include "platform/win32/Win32UserInterface.h"

namespace kavrin::win32 {

// COM for this thread (the folder browser needs it), for as long as the owner lives.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_ = false;
};

class Win32Platform {
 public:
  // module: the executable whose resources (dialog templates, string tables, the package) the
  // adapters use; the calling process's own executable when not given.
  explicit Win32Platform(HINSTANCE module = ::GetModuleHandleA(nullptr));
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  // Valid as long as this object lives.
  Platform& platform() { return platform_; }

 private:
  ComApartment com_;
  Win32FileSystem files_;
  Win32Registry registry_;
  Win32Shell shell_;
  Win32UserInterface ui_;
  Win32Sound sound_;
  Win32Processes processes_;
  Win32Locale locale_;
  Win32Resources resources_;
  Platform platform_;
};

}  // namespace kavrin::win32
