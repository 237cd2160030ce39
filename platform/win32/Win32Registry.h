// The registry through the advapi ANSI functions, under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
// (the 32-bit view, as a 32-bit program sees it). Key ids are the HKEY values themselves.
#pragma once

#include "platform/seam/Registry.h"

namespace kavrin::win32 {

class Win32Registry final : public Registry {
 public:
  ErrorCode OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                    RegistryKeyId& key) override;
  ErrorCode CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) override;
  ErrorCode QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  ErrorCode DeleteValue(RegistryKeyId key, std::string_view name) override;
  ErrorCode CloseKey(RegistryKeyId key) override;
  ErrorCode DeleteKey(RegistryRoot root, std::string_view path) override;
  ErrorCode CountSubkeys(RegistryKeyId key, std::uint32_t& count) override;
  ErrorCode Flush(RegistryRoot root) override;
};

}  // namespace kavrin::win32
