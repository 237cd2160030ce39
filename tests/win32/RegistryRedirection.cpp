#include "RegistryRedirection.h"

#include <atomic>

namespace kavrin::win32 {

RegistryRedirection::RegistryRedirection() {
  static std::atomic<unsigned> counter{0};
  scratchPath_ =
      "Software\\KavrinTests\\" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
  const std::string machinePath = scratchPath_ + "\\HKLM";
  const std::string userPath = scratchPath_ + "\\HKCU";
  if (::RegCreateKeyA(HKEY_CURRENT_USER, machinePath.c_str(), localMachine_.receive()) != ERROR_SUCCESS)
    return;
  if (::RegCreateKeyA(HKEY_CURRENT_USER, userPath.c_str(), currentUser_.receive()) != ERROR_SUCCESS) return;
  // HKEY_CURRENT_USER last: the scratch keys above were reached through the real one.
  if (::RegOverridePredefKey(HKEY_LOCAL_MACHINE, localMachine_.get()) != ERROR_SUCCESS) return;
  if (::RegOverridePredefKey(HKEY_CURRENT_USER, currentUser_.get()) != ERROR_SUCCESS) {
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    return;
  }
  active_ = true;
}

RegistryRedirection::~RegistryRedirection() {
  if (active_) {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  }
  localMachine_ = UniqueKey();
  currentUser_ = UniqueKey();
  ::RegDeleteTreeA(HKEY_CURRENT_USER, scratchPath_.c_str());
  // The parent goes too when no other test process has a scratch key under it.
  ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KavrinTests");
}

}  // namespace kavrin::win32
