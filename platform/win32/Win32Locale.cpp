#include "platform/win32/Win32Locale.h"

#include <cstring>

namespace kavrin::win32 {

std::string Win32Locale::UserLanguageId() {
  char buffer[10] = {};
  if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, buffer, sizeof buffer) <= 0) return {};
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

std::optional<std::string> Win32Locale::LoadText(std::uint32_t id) {
  char buffer[1024] = {};
  const int length = ::LoadStringA(module_, id, buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace kavrin::win32
