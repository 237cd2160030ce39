// A registry of the test's own: while an object of this type lives, HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER of this process are two fresh, empty keys under a scratch key of the
// current user, which is deleted with everything under it when the object goes.
#pragma once

#include <string>

#include "platform/win32/Handles.h"

namespace kavrin::win32 {

class RegistryRedirection {
 public:
  RegistryRedirection();
  ~RegistryRedirection();
  RegistryRedirection(const RegistryRedirection&) = delete;
  RegistryRedirection& operator=(const RegistryRedirection&) = delete;

  // Whether both roots are redirected; when false nothing was redirected.
  bool active() const { return active_; }
  // The scratch key under the real HKEY_CURRENT_USER ("Software\KavrinTests\<process>-<n>").
  const std::string& scratchPath() const { return scratchPath_; }

 private:
  std::string scratchPath_;
  UniqueKey localMachine_;
  UniqueKey currentUser_;
  bool active_ = false;
};

}  // namespace kavrin::win32
