// The shell: special folders, the folder browser, ShellExecuteA, the help viewer, restarting.
#pragma once

#include "platform/seam/Shell.h"

namespace kavrin::win32 {

// Holds no state; every call works on its own.
class Win32Shell final : public Shell {
 public:
  std::optional<std::string> SpecialFolderPath(WindowHandle owner, int csidl) override;
  std::optional<std::string> BrowseForFolder(WindowHandle owner, std::string_view title) override;
  bool Execute(WindowHandle owner, std::string_view verb, std::string_view file, std::string_view parameters,
               std::string_view folder, int show) override;
  // The returned child's Wait gives the exit code; error may be null when the caller does not need
  // it.
  std::unique_ptr<ChildProcess> StartProcess(std::string_view file, std::string_view parameters,
                                             std::string_view folder, ErrorCode* error) override;
  // Returns kNoSignedInUser when no shell token can be had, and kFailed, with error set, when the
  // launch itself fails.
  UserStart StartAsSignedInUser(std::string_view file, std::string_view parameters, std::string_view folder,
                                ErrorCode* error) override;
  bool OpenHelp(WindowHandle owner, std::string_view file, std::uint32_t command,
                std::uintptr_t data) override;
  // ExitWindowsEx needs the shutdown privilege, so this is called before ExitWindows.
  bool EnableShutdownPrivilege() override;
  bool ExitWindows(std::uint32_t flags, std::uint32_t reason) override;
};

}  // namespace kavrin::win32
