// Files and folders through the kernel's ANSI file functions.
#pragma once

#include "platform/seam/Files.h"

namespace kavrin::win32 {

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error = nullptr) override;
  std::uint32_t Attributes(std::string_view path) override;
  bool SetAttributes(std::string_view path, std::uint32_t attributes) override;
  bool MakeFolder(std::string_view path) override;
  bool RemoveFolder(std::string_view path) override;
  bool RemoveFile(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  std::string TempFolder() override;
  bool MakePrivateFolder(std::string_view path, FolderAccess access) override;
  std::optional<VolumeSpace> FreeSpace(std::string_view path) override;
  std::optional<ObjectSecurity> Inspect(std::string_view path) override;
  bool Secure(std::string_view path, FolderSecurity security) override;
  ErrorCode FlushVolume(std::string_view path) override;
  std::optional<std::string> StoredName(std::string_view path) override;
  // The code of this thread's latest failed call, as GetLastError is the thread's own.
  ErrorCode LastError() const override;
  // The system's file functions may be called from several threads at once.
  bool AllowsConcurrentUse() const override { return true; }

 private:
  // Keeps the system's code of a call that failed; returns whether it succeeded.
  bool Record(int succeeded);
};

}  // namespace kavrin::win32
