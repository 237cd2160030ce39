#include "platform/win32/Win32Resources.h"

namespace kavrin::win32 {

std::optional<std::span<const std::uint8_t>> Win32Resources::Package() {
  HRSRC resource = ::FindResourceA(module_, "IDR_ZIP", MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (resource == nullptr) return std::nullopt;
  const DWORD size = ::SizeofResource(module_, resource);
  HGLOBAL loaded = ::LoadResource(module_, resource);
  if (loaded == nullptr) return std::nullopt;
  const void* bytes = ::LockResource(loaded);
  if (bytes == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}

}  // namespace kavrin::win32
