// The installer's start-up: the body of the executable's entry (WinMain). It chooses what to do
// from the command line and owns everything of the run that outlives one install: the staged
// package, the named mutex, the front end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Context.h"

namespace kavrin {

// The executable's entry. arguments: those after the program's name, as the runtime split them;
// rawTail: the command line after the program's name, as the system gave it (for /D=).
// No argument: an install with the dialog; /S (with /D= and /LOG=): an unattended install; a
// first argument that is no switch: the package written to that file. Returns the process's exit
// code: 0 for every run with the dialog and in extract mode, the installer service's codes for an
// unattended install (0, 1603, 1618) and for a command line it cannot take (1639).
int RunInstaller(Context& context, const std::vector<std::string>& arguments, std::string_view rawTail = {});

// The name of an unattended install's log when the command line names none: beside the
// uninstall log, in the all-users folder.
inline constexpr std::string_view kInstallLogName = "KavrinSetup.log";
// How long the broadcast to a running product waits for each window before giving it up.
inline constexpr std::uint32_t kBroadcastTimeoutMilliseconds = 1000;

}  // namespace kavrin
