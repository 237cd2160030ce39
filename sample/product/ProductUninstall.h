// The stand-in product's uninstaller: it removes what the uninstall log records.
#pragma once

namespace kavrin::standin {

// The window class of the running product, so that the uninstaller can ask it to close.
inline constexpr char kMonitorClass[] = "KavrinMonitorWindow";

// Removes every file the uninstall log records, then the folders it records that are empty
// (deepest first), the log, the uninstall registration and the product's folder settings. The
// running executable is moved out of the install folder first and deleted at the next restart.
// Returns 0 when everything recorded is gone, 1 when something stayed.
int RunUninstall();

}  // namespace kavrin::standin
