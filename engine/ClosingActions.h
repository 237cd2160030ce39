// The end of an install: the uninstall registration and the new product executable's swap, made
// through the install's transaction, and after it is final the closing offers (help, driver,
// restart, start) or, without anyone at the screen, a note about the driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/InstallObserver.h"
#include "engine/Transaction.h"
#include "platform/Context.h"

namespace kavrin {

// The uninstall command for an install folder: the product executable's path in quotes, so that
// a folder with blanks cannot be mistaken for a shorter program, followed by "/uninstall".
std::string UninstallCommand(std::string_view installFolder);

// Registers the product for uninstallation under HKEY_LOCAL_MACHINE ("DisplayName",
// "UninstallString" and what Programs and Features shows beside them). setting names the value
// that failed.
ChangeResult RegisterUninstall(Transaction& transaction, std::string_view installFolder,
                               std::string& setting);

// Puts the new product executable in place: an existing "Kavrin.exe" is set aside, then
// "Kavrin_.exe" takes its name. path names the file that failed.
ChangeResult PlaceProductExecutable(Transaction& transaction, FileSystem& files,
                                    std::string_view installFolder, std::string& path);

// True when the recorded driver version is at least the one the package brings (HI and LO
// compared as signed numbers).
bool DriverIsPresent(std::int32_t hi, std::int32_t lo);

// The driver version an earlier install recorded (0 when missing).
struct DriverVersion {
  std::int32_t hi = 0;
  std::int32_t lo = 0;
};

// After a committed install with someone at the screen: the help file, then the driver decision
// (offer the driver and then a restart, or say it is there) and the offer to start the product.
// Offers at most one of a restart and a start.
void RunPostInstallActions(Context& context, std::string_view installFolder, DriverVersion driver,
                           InstallObserver& observer);

// How long the wait for the driver installer looks at it each time, and between two looks.
inline constexpr std::uint32_t kDriverPollMilliseconds = 100;

}  // namespace kavrin
