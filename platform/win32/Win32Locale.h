// The user's locale and the string tables of the executable.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include "platform/seam/Locale.h"

namespace kavrin::win32 {

class Win32Locale final : public Locale {
 public:
  // module: the executable whose string tables LoadText reads.
  explicit Win32Locale(HINSTANCE module) : module_(module) {}

  std::string UserLanguageId() override;
  std::optional<std::string> LoadText(std::uint32_t id) override;
  std::string SystemErrorText(std::uint32_t code) override;
  std::string ToUtf8(std::string_view text) override;

 private:
  HINSTANCE module_;
};

}  // namespace kavrin::win32
