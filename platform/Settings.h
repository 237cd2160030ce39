// Settings under the product key, and the resolution of the product's folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// Longest folder or registry text the installer handles (a 256-byte buffer with its terminator).
inline constexpr std::size_t kMaxSettingText = 255;

// True when the value's data can be read (at most 256 bytes). Never creates the key.
bool SettingExists(Context& context, RegistryRoot root, std::string_view name);
// The value as text. A missing product key gives "" and creates nothing; a missing or oversized
// value gets defaultText written in its place and gives defaultText.
std::string ReadStringSetting(Context& context, RegistryRoot root, std::string_view name,
                              std::string_view defaultText);
// Writes text as REG_SZ without its terminator; 0 or the first failing call's code.
ErrorCode WriteStringSetting(Context& context, RegistryRoot root, std::string_view name,
                             std::string_view text);
ErrorCode DeleteSetting(Context& context, RegistryRoot root, std::string_view name);
ErrorCode WriteDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::uint32_t value);
// value becomes the stored 32-bit value, or 0 when it cannot be read or has fewer than 4 bytes
// of data. 0, or the code of the open or the query that failed.
ErrorCode ReadDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::int32_t& value);

// The machine-wide Current_Dir.
std::string ReadInstallFolderSetting(Context& context);
// The folder chain. nullopt: the folder text would not fit 255 characters (a long shell path
// plus "\Kavrin\"), so nothing was stored and the caller must refuse it.
//
// The per-user data folder's default: the shell's application-data folder + "\Kavrin\"; the
// machine-wide Current_Dir when the shell has no such folder or an empty path.
std::optional<std::string> ResolveUserDataFolder(Context& context);
// Current_DirU, with the per-user data folder written as its default when it is missing. The
// default is always computed first. A refused default is not written: a stored Current_DirU is
// still returned, and without one (or without the product key) the answer is nullopt.
std::optional<std::string> ResolveUserInstallFolder(Context& context);
// The all-users data folder's default: the shell's common application-data folder + "\Kavrin\";
// the per-user install folder (itself resolved through Current_DirU) when the shell has none.
std::optional<std::string> ResolveAllUsersDataFolder(Context& context);
// The machine-wide Current_DirA, with the all-users data folder as its default; a refused
// default is treated as for Current_DirU.
std::optional<std::string> ResolveAllUsersInstallFolder(Context& context);

}  // namespace kavrin
