// The package that the executable carries as its RT_RCDATA resource "IDR_ZIP", and the manifest
// and digest beside it.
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
  std::optional<std::span<const std::uint8_t>> PackageManifest() override;

 private:
  HINSTANCE module_;
};

}  // namespace kavrin::win32
