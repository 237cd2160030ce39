// The shell: special folders, the folder browser, starting programs, the help viewer, restarting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam/Types.h"

namespace kavrin {

// A program this process started, until it ends. Owns the process handle.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Waits up to milliseconds for the process to end: its exit code once it has ended, nullopt
  // while it runs.
  virtual std::optional<std::uint32_t> Wait(std::uint32_t milliseconds) = 0;
};

// What became of a start as the signed-in user. Values never change; new ones go at the end.
enum class UserStart : std::uint8_t {
  kStarted = 0,
  kNoSignedInUser = 1,  // no shell runs, or its token cannot be taken: nothing was started
  kFailed = 2,          // the token was there but the program did not start (*error says why)
};

class Shell {
 public:
  virtual ~Shell() = default;

  // SHGetSpecialFolderLocation(owner, csidl) then SHGetPathFromIDListA: nullopt when the shell
  // knows no such folder; the path, possibly empty, otherwise.
  virtual std::optional<std::string> SpecialFolderPath(WindowHandle owner, int csidl) = 0;
  // SHBrowseForFolderA(owner, no root, title, BIF_RETURNONLYFSDIRS) then SHGetPathFromIDListA:
  // the chosen folder's path, or nullopt when the user cancelled.
  virtual std::optional<std::string> BrowseForFolder(WindowHandle owner, std::string_view title) = 0;
  // ShellExecuteA: true when the system reports success (a result above 32).
  virtual bool Execute(WindowHandle owner, std::string_view verb, std::string_view file,
                       std::string_view parameters, std::string_view folder, int show) = 0;
  // ShellExecuteExA("open", file, parameters, folder, SW_SHOWNORMAL) keeping the process's
  // handle: the started process, or null (with the system's code in *error) when it did not start.
  virtual std::unique_ptr<ChildProcess> StartProcess(std::string_view file, std::string_view parameters,
                                                     std::string_view folder, ErrorCode* error) = 0;
  // Starts the program file (a full path) with parameters in folder as the signed-in user, not
  // elevated: with the token of the shell's process (the owner of GetShellWindow), duplicated, and
  // CreateProcessWithTokenW. Nothing is started unless kStarted.
  virtual UserStart StartAsSignedInUser(std::string_view file, std::string_view parameters,
                                        std::string_view folder, ErrorCode* error) = 0;
  // WinHelpA(owner, file, command, data).
  virtual bool OpenHelp(WindowHandle owner, std::string_view file, std::uint32_t command,
                        std::uintptr_t data) = 0;
  // Enables the shutdown privilege of this process's token; false when it cannot.
  virtual bool EnableShutdownPrivilege() = 0;
  // ExitWindowsEx(flags, reason).
  virtual bool ExitWindows(std::uint32_t flags, std::uint32_t reason) = 0;
};

namespace sw {
inline constexpr int kShowNormal = 1;
}
namespace help {
inline constexpr std::uint32_t kContext = 0x1;
}
namespace ewx {
inline constexpr std::uint32_t kReboot = 0x2;
}

}  // namespace kavrin
