/*
 * Wraps the advapi32 ANSI registry calls behind the Registry seam and passes each Win32 status
 * straight through as the ErrorCode. Key ids are the HKEY values cast to RegistryKeyId. A key from
 * OpenKey or CreateKey is therefore handed directly to QueryValue, SetValue, DeleteValue or
 * CountSubkeys, and is released with CloseKey. Paths and names are copied into std::string so the
 * C calls get null-terminated text.
 */
#include "platform/win32/Win32Registry.h"

#include "platform/win32/WindowsHeaders.h"

#include <string>

namespace kavrin::win32 {
namespace {

HKEY RootKey(RegistryRoot root) {
  // Any root other than kLocalMachine maps to HKEY_CURRENT_USER.
  return root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HKEY AsKey(RegistryKeyId key) { return reinterpret_cast<HKEY>(key); }

RegistryKeyId AsId(HKEY key) { return reinterpret_cast<RegistryKeyId>(key); }

}  // namespace

ErrorCode Win32Registry::OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                                 RegistryKeyId& key) {
  HKEY opened = nullptr;
  const LONG code = ::RegOpenKeyExA(RootKey(root), std::string(path).c_str(), 0, access, &opened);
  // On failure the caller's id is set to 0, so it never keeps a stale or uninitialised key.
  key = code == ERROR_SUCCESS ? AsId(opened) : 0;
  return static_cast<ErrorCode>(code);
}

ErrorCode Win32Registry::CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) {
  HKEY created = nullptr;
  const LONG code = ::RegCreateKeyA(RootKey(root), std::string(path).c_str(), &created);
  key = code == ERROR_SUCCESS ? AsId(created) : 0;
  return static_cast<ErrorCode>(code);
}

ErrorCode Win32Registry::QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t& size) {
  DWORD storedType = 0;
  // size is in and out: the buffer's capacity on entry, and the bytes stored (or needed, when the
  // buffer is too small and ERROR_MORE_DATA comes back) on return.
  DWORD length = size;
  const LONG code = ::RegQueryValueExA(AsKey(key), std::string(name).c_str(), nullptr,
                                       type != nullptr ? &storedType : nullptr, data, &length);
  size = length;
  if (type != nullptr) *type = storedType;
  return static_cast<ErrorCode>(code);
}

ErrorCode Win32Registry::SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type,
                                  const std::uint8_t* data, std::uint32_t size) {
  return static_cast<ErrorCode>(::RegSetValueExA(AsKey(key), std::string(name).c_str(), 0, type, data, size));
}

ErrorCode Win32Registry::DeleteValue(RegistryKeyId key, std::string_view name) {
  return static_cast<ErrorCode>(::RegDeleteValueA(AsKey(key), std::string(name).c_str()));
}

ErrorCode Win32Registry::CloseKey(RegistryKeyId key) {
  return static_cast<ErrorCode>(::RegCloseKey(AsKey(key)));
}

ErrorCode Win32Registry::Flush(RegistryRoot root) {
  return static_cast<ErrorCode>(::RegFlushKey(RootKey(root)));
}

// RegDeleteKeyA removes only a key without subkeys; CountSubkeys can tell first.
ErrorCode Win32Registry::DeleteKey(RegistryRoot root, std::string_view path) {
  return static_cast<ErrorCode>(::RegDeleteKeyA(RootKey(root), std::string(path).c_str()));
}

ErrorCode Win32Registry::CountSubkeys(RegistryKeyId key, std::uint32_t& count) {
  DWORD subkeys = 0;
  // Only the subkey count is requested; every other output is passed as null.
  const LONG code = ::RegQueryInfoKeyA(AsKey(key), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
  count = subkeys;
  return static_cast<ErrorCode>(code);
}

}  // namespace kavrin::win32
