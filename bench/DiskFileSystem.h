// A FileSystem over a real host folder, for measurements on real files: "C:\A\b.txt" is the
// file A/b.txt below the root's folder C (other drives likewise), backslashes become slashes and
// names keep the case they are given (the host compares them with regard to case). Open files
// report the host's errno values; Open reports the system's codes for the common failures.
#pragma once

#include <string>

#include "platform/seam/Files.h"

namespace kavrin::bench {

class DiskFileSystem final : public FileSystem {
 public:
  // Serves the drives below root, which must exist; makes root/C and the temporary folder
  // C:\Temp\ when they are missing.
  explicit DiskFileSystem(std::string root);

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
  // The owner and mode bits of the host file: root, or the user measuring, is the administrator; a
  // group or world write bit lets others change it.
  std::optional<ObjectSecurity> Inspect(std::string_view path) override;
  // Owner and group root, mode 0755 (0777 with the sticky bit for shared data).
  bool Secure(std::string_view path, FolderSecurity security) override;
  // The name as given: the host keeps the case names are made with and compares with regard to it.
  std::optional<std::string> StoredName(std::string_view path) override;
  ErrorCode LastError() const override { return lastError_; }

  // The host path that path names ("" for a path without a drive).
  std::string HostPath(std::string_view path) const;

 private:
  // Keeps errno's code of a call that failed; returns whether it succeeded.
  bool Record(bool succeeded);

  std::string root_;
  ErrorCode lastError_ = error::kSuccess;
};

}  // namespace kavrin::bench
