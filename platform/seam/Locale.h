// The user's locale and the executable's string tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin {

class Locale {
 public:
  virtual ~Locale() = default;
  // GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE): four hexadecimal digits as the
  // system writes them ("0405", "041b"); empty when the system gives nothing.
  virtual std::string UserLanguageId() = 0;
  // LoadStringA(module, id) with a buffer of 1,024: the text in the system code page, or
  // nullopt when the table has no such text.
  virtual std::optional<std::string> LoadText(std::uint32_t id) = 0;
  // FormatMessageA for a system error code: the system's own sentence in the system code page,
  // without its line end; empty when the system has none.
  virtual std::string SystemErrorText(std::uint32_t code) = 0;
  // A text in the system code page as UTF-8.
  virtual std::string ToUtf8(std::string_view text) = 0;
};

}  // namespace kavrin
