// The package that the executable carries as its RT_RCDATA resource "IDR_ZIP".
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include "platform/seam/Locale.h"

namespace kavrin::win32 {

class Win32Resources final : public Resources {
 public:
  explicit Win32Resources(HINSTANCE module) : module_(module) {}

  // The bytes stay mapped with the module: nothing to free.
  std::optional<std::span<const std::uint8_t>> Package() override;

 private:
  HINSTANCE module_;
};

}  // namespace kavrin::win32
