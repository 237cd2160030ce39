// Queries on processes, windows and paths.
#pragma once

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
// True when the executable text of some process, lower-cased, occurs inside name lower-cased.
bool IsProcessRunning(Context& context, std::string_view name);
// True when a file or folder of that name exists.
bool PathExists(Context& context, std::string_view path);

}  // namespace kavrin
