// The system's headers as the adapter uses them. Include this instead of <windows.h>: it takes
// back the function-like macros whose names the seam uses for its own methods.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

// winuser.h: ExitWindows(reserved, code) would rewrite Shell::ExitWindows.
#undef ExitWindows
