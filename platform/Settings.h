// Settings under the product key, and the resolution of the product's folders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Context.h"

namespace kavrin {

// Longest folder or registry text the installer handles (a 256-byte buffer with its terminator).
inline constexpr std::size_t kMaxSettingText = 255;

// What a read of one value found. Values never change; new ones go at the end.
enum class SettingState : std::uint8_t {
  kPresent = 0,       // text holds the value's data as text
  kValueMissing = 1,  // the product key is there, the value is not
  kKeyMissing = 2,    // the hive has no product key
  kUnreadable = 3,    // the registry refused the read for another reason (error says why)
};

struct SettingLookup {
  SettingState state = SettingState::kKeyMissing;
  std::string text;
  ErrorCode error = error::kSuccess;
};

// Reads name as text without writing anything: data of any type counts as text bytes, cut at its
// first zero or after the bytes returned. Data of more than 256 bytes is unreadable (kMoreData).
SettingLookup LookUpSetting(Context& context, RegistryRoot root, std::string_view name);

// True when the value's data can be read (at most 256 bytes). Never creates the key.
bool SettingExists(Context& context, RegistryRoot root, std::string_view name);
// The value as text. A missing product key gives "" and creates nothing; a missing value gets
// defaultText written in its place and gives defaultText; a value that cannot be read is left as
// it is and gives defaultText.
std::string ReadStringSettingWritingDefault(Context& context, RegistryRoot root, std::string_view name,
                                            std::string_view defaultText);
// Writes text as REG_SZ without its terminator; 0 or the first failing call's code.
ErrorCode WriteStringSetting(Context& context, RegistryRoot root, std::string_view name,
                             std::string_view text);
ErrorCode DeleteSetting(Context& context, RegistryRoot root, std::string_view name);
ErrorCode WriteDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::uint32_t value);
// value becomes the stored 32-bit value, or 0 when it cannot be read or has fewer than 4 bytes
// of data. 0, or the code of the open or the query that failed.
ErrorCode ReadDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::int32_t& value);

// A registry value as it stands: its type and data, or nothing.
struct StoredValue {
  bool present = false;
  std::uint32_t type = regtype::kNone;
  std::vector<std::uint8_t> data;
};

// Reads the value name under keyPath. The registry's code when it refused for another reason
// than "there is none".
ErrorCode ReadRegistryValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                            std::string_view name, StoredValue& value);
// Deletes the value name under keyPath; success when it, or its key, is not there.
ErrorCode DeleteRegistryValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                              std::string_view name);
// Writes one value under keyPath the way every write of the installer does: the key created when
// it is missing, then opened again with full access, the value set through the second handle.
// data is handed to the system as it lies in memory: a text's size leaves out its terminator, and
// the system, as it does with any text of a C program, stores the zero that follows it.
ErrorCode WriteRegistryValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                             std::string_view name, std::uint32_t type, std::string_view data);
// value as REG_DWORD data: its 4 bytes, little-endian.
std::string DwordData(std::uint32_t value);

// The machine-wide Current_Dir.
std::string ReadInstallFolderSetting(Context& context);

// One folder setting of the chain as an install into a given folder would find it, without
// writing anything: the stored text, or the default the install stores in its place.
struct FolderSetting {
  std::string folder;         // "" when the hive has no product key: nothing is stored or made
  bool storeDefault = false;  // the value is missing: folder is its default, to be written
  SettingState state = SettingState::kPresent;
  ErrorCode error = error::kSuccess;  // when the value could not be read
  bool refused = false;               // the default would not fit 255 characters
};

// The per-user data folder's default: the shell's application-data folder + "\Kavrin\"; the
// install folder when the shell has no such folder or an empty path. nullopt when it would not fit.
std::optional<std::string> ResolveUserDataFolder(Context& context, std::string_view installFolder);
// Current_DirU, with the per-user data folder as its default. The default is always computed
// first; a refused default still lets a stored value through.
FolderSetting ResolveUserInstallFolder(Context& context, std::string_view installFolder);
// The all-users data folder's default: the shell's common application-data folder + "\Kavrin\";
// the per-user folder when the shell has none, as user (asked only then) resolves it from
// Current_DirU: the caller decides which per-user value may stand for the machine's folder.
using UserFolderLookup = std::function<FolderSetting()>;
std::optional<std::string> ResolveAllUsersDataFolder(Context& context, const UserFolderLookup& user);
// The machine-wide Current_DirA, with the all-users data folder as its default. The machine-wide
// product key counts as present: an install writes Current_Dir, which creates it, before this.
FolderSetting ResolveAllUsersInstallFolder(Context& context, const UserFolderLookup& user);

}  // namespace kavrin
