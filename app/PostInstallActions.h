// The closing actions of a successful install: uninstall registration, help, the executable
// swap, the packet capture driver, and the offer to start the product.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// Registers the product for uninstallation under HKEY_LOCAL_MACHINE with command as its
// "UninstallString". Returns the code of the first registry call that fails, else that of
// closing the key; every key it opened is closed on every path.
ErrorCode RegisterUninstall(Context& context, std::string_view command);

// Runs after the last archive entry was written, from context.installFolder (ending in a
// backslash) and the driver version read before the extraction. Offers at most one of a
// restart and a start of the product.
void RunPostInstallActions(Context& context);

// The uninstall command for an install folder: the product executable's path in quotes, so that
// a folder with blanks cannot be mistaken for a shorter program, followed by "/uninstall".
std::string UninstallCommand(std::string_view installFolder);

// True when the recorded driver version is at least the one the package brings (HI and LO
// compared as signed numbers).
bool DriverIsPresent(std::int32_t hi, std::int32_t lo);

// How long the wait for the driver installer sleeps between two looks at the process list.
inline constexpr std::uint32_t kDriverPollMilliseconds = 100;

}  // namespace kavrin
