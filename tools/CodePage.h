// Names between the host's UTF-8 and a Windows ANSI code page, through iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrin::host {

// One direction of conversion; owns its iconv descriptor.
class CodePageConverter {
 public:
  // From UTF-8 to code page codePage (toCodePage) or back; valid() is false when iconv knows
  // no such code page.
  CodePageConverter(int codePage, bool toCodePage);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // The whole text converted, or nullopt when some character has no equivalent.
  std::optional<std::string> Convert(std::string_view text) const;

 private:
  void* handle_ = nullptr;
};

// Stored names are single-byte characters of one Windows ANSI code page: 874 or 1250 to 1258.
inline constexpr int kDefaultCodePage = 1250;

// Empty when every command may use codePage; otherwise why not, in the user's words.
std::string CheckCodePage(int codePage);

}  // namespace kavrin::host
