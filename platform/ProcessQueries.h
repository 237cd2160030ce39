// Queries on processes and windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// The executable text of the process that owns window; empty when no process has its id.
std::string GetWindowProcessPath(Context& context, WindowHandle window);
// Posts WM_QUERYENDSESSION (1, 0) to every visible, titled top-level window whose process's
// executable text in the process list, or the full path of its executable, equals exePath,
// letter case of A to Z ignored. Does not wait.
void CloseProductWindows(Context& context, std::string_view exePath);
// The last name of path: what follows its last backslash or slash (all of it when there is none).
std::string_view FileNameOf(std::string_view path);
// True when a process runs whose executable, taken without its folder, has the file name of path
// (letter case of A to Z ignored): a whole-name match, so "cap.exe" never counts for "WinPCap.exe".
bool IsProcessRunning(Context& context, std::string_view path);
}  // namespace kavrin
