// The names that the installer shares with the installed product. The product looks for
// exactly these; change none of them without changing the product.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrin::product {

// Running copy: the named mutex, and the window message broadcast when it already exists.
inline constexpr std::string_view kMutexName = "Kavrin";
inline constexpr std::string_view kWindowMessageName = "Kavrin";

inline constexpr std::string_view kDisplayName = "Kavrin Monitor";

// Files in the install folder.
inline constexpr std::string_view kExecutable = "Kavrin.exe";
inline constexpr std::string_view kNewExecutable = "Kavrin_.exe";  // as the package carries it
inline constexpr std::string_view kHelpFile = "Kavrin.hlp";
inline constexpr std::string_view kDriverInstaller = "WinPCap.exe";
inline constexpr std::uint32_t kHelpContext = 5;

// The product's command-line switches.
inline constexpr std::string_view kInstallSwitch = "/install";
inline constexpr std::string_view kUninstallSwitch = "/uninstall";

// Data folders: an install folder holding one of these keeps the product's data there.
inline constexpr std::string_view kUserDataSubfolder = "Adresar\\";
inline constexpr std::string_view kAllUsersDataSubfolder = "Archiv\\";
// The product's own folder under the shell's data folders and Program Files.
inline constexpr std::string_view kFolderSuffix = "\\Kavrin\\";
inline constexpr std::string_view kDefaultInstallFolder = "C:\\Program files\\Kavrin\\";

// Tariff files: names ending in this, letter case ignored.
inline constexpr std::string_view kTariffSuffix = "KVC";

// The uninstall log and its backup, in the all-users folder.
inline constexpr std::string_view kUninstallLog = "UInstall.uif";
inline constexpr std::string_view kUninstallLogBackup = "UInstall.bak";

// Settings: the product key under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, and its values.
inline constexpr std::string_view kProductKey = "SOFTWARE\\Mirel\\Kavrin";
inline constexpr std::string_view kCurrentDir = "Current_Dir";
inline constexpr std::string_view kCurrentDirUser = "Current_DirU";
inline constexpr std::string_view kCurrentDirAllUsers = "Current_DirA";
inline constexpr std::string_view kBuletin = "Buletin";
inline constexpr std::string_view kDriverVersionHi = "WPverHI";
inline constexpr std::string_view kDriverVersionLo = "WPverLO";

// The driver version that the shipped driver installer brings.
inline constexpr std::int32_t kShippedDriverHi = 31;
inline constexpr std::int32_t kShippedDriverLo = 3;

// Uninstall registration under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavrin";
inline constexpr std::string_view kDisplayNameValue = "DisplayName";
inline constexpr std::string_view kUninstallStringValue = "UninstallString";

}  // namespace kavrin::product
