// The package that the executable carries as its RT_RCDATA resource "IDR_ZIP", its digest, and
// SHA-256 from the system's cryptography library.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include "platform/seam/Resources.h"

namespace kavrin::win32 {

class Win32Resources final : public Resources {
 public:
  explicit Win32Resources(HINSTANCE module);
  ~Win32Resources() override;

  // The bytes stay mapped with the module: nothing to free.
  std::optional<std::span<const std::uint8_t>> Package() override;
  std::unique_ptr<File> OpenPackageFile(ErrorCode& code) override;
  std::optional<Sha256Digest> PackageDigest() override;
  // CNG's SHA-256, from bcrypt.dll loaded from the system's folder on first use.
  std::unique_ptr<Sha256> StartSha256() override;

 private:
  struct Cng;  // bcrypt.dll and its functions, once loaded
  HINSTANCE module_;
  std::unique_ptr<Cng> cng_;
};

}  // namespace kavrin::win32
