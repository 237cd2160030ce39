/*
 * Reads the user's locale, the executable's string tables and the system's error texts through the
 * ANSI functions, and turns text in the active code page into UTF-8. Each method stands alone;
 * only LoadText uses the module handle given at construction.
 */
#include "platform/win32/Win32Locale.h"

#include <cstring>
#include <string>

namespace kavrin::win32 {

std::string Win32Locale::UserLanguageId() {
  char buffer[10] = {};
  // A failed call gives an empty id; strnlen stops at the terminator the call writes.
  if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, buffer, sizeof buffer) <= 0) return {};
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

std::optional<std::string> Win32Locale::LoadText(std::uint32_t id) {
  char buffer[1024] = {};
  const int length = ::LoadStringA(module_, id, buffer, sizeof buffer);
  // Zero means no string with that id in module_, or a failed call.
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string Win32Locale::SystemErrorText(std::uint32_t code) {
  char buffer[1024] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, buffer, sizeof buffer, nullptr);
  // A failed call returns zero and gives an empty text; the system's messages end in a line break,
  // cut below with any trailing spaces.
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Win32Locale::ToUtf8(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures; text unreadable in the active code page comes back unchanged.
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return std::string(text);
  std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), utf16.data(), wide);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(text);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace kavrin::win32
