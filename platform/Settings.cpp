/*
 * Reads, writes and deletes the product's registry settings, and works out the per-user and
 * all-users data and install folders. LookUpSetting is the one reader of text settings: it opens
 * the product key for querying and sorts the answer into present, key missing, value missing or
 * unreadable, and the readers above it choose their result from that state. Every write goes
 * through WriteRegistryValue, which creates the key before it opens it. A folder is resolved in
 * three steps: the shell's special folder with the product suffix, else a fallback, then
 * ReadFolderSetting decides between the stored value, a default to store, or refusal.
 */
#include "platform/Settings.h"

#include <algorithm>
#include <array>

#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

// A read takes at most this many bytes of a value's data.
constexpr std::uint32_t kReadLimit = 256;

// The shell's data folder csidl followed by "\Kavrin\"; the fallback's folder when the shell
// knows no such folder or gives an empty path; nullopt when the shell's folder would not fit.
template <typename Fallback>
std::optional<std::string> DataFolderOr(Context& context, int csidl, Fallback fallback) {
  const std::optional<std::string> path = context.os.shell.SpecialFolderPath(context.mainWindow, csidl);
  // An empty shell path counts as no folder, so the fallback is used. The fallback's result is
  // returned without the length check below.
  if (!path || path->empty()) return fallback();
  std::string folder = *path + std::string(product::kFolderSuffix);
  if (folder.size() > kMaxSettingText) return std::nullopt;
  return folder;
}

// The folder setting name under root as an install finds it, with defaultFolder as its default.
FolderSetting ReadFolderSetting(Context& context, RegistryRoot root, std::string_view name,
                                const std::optional<std::string>& defaultFolder, bool keyWillExist) {
  const SettingLookup stored = LookUpSetting(context, root, name);
  FolderSetting setting;
  setting.state = stored.state;
  switch (stored.state) {
    case SettingState::kPresent:
      setting.folder = stored.text;
      return setting;
    case SettingState::kUnreadable:
      setting.error = stored.error;
      return setting;
    // When the key is missing and will not be made, the setting carries neither a folder nor
    // storeDefault, and it is not refused either.
    case SettingState::kKeyMissing:
      if (!keyWillExist) return setting;
      break;
    case SettingState::kValueMissing:
      break;
  }
  // With no default to offer, a missing setting is refused rather than left empty.
  if (!defaultFolder) {
    setting.refused = true;
    return setting;
  }
  setting.folder = *defaultFolder;
  // Tells the caller to write the default back, so the next install finds it stored.
  setting.storeDefault = true;
  return setting;
}

}  // namespace

SettingLookup LookUpSetting(Context& context, RegistryRoot root, std::string_view name) {
  Registry& registry = context.os.registry;
  RegistryKey key(registry);
  if (const ErrorCode opened = key.Open(root, product::kProductKey, regaccess::kQueryValue);
      opened != error::kSuccess) {
    // Only these two codes mean the key is absent; any other failure to open makes the setting
    // unreadable.
    if (opened == error::kFileNotFound || opened == error::kPathNotFound)
      return {SettingState::kKeyMissing, {}, opened};
    return {SettingState::kUnreadable, {}, opened};
  }
  std::array<std::uint8_t, kReadLimit> data{};
  std::uint32_t size = kReadLimit;
  const ErrorCode queried = registry.QueryValue(key.id(), name, nullptr, data.data(), size);
  if (queried == error::kFileNotFound) return {SettingState::kValueMissing, {}, queried};
  if (queried != error::kSuccess) return {SettingState::kUnreadable, {}, queried};
  const auto* bytes = reinterpret_cast<const char*>(data.data());
  // The min keeps the read inside the 256-byte buffer whatever size comes back.
  const std::size_t returned = std::min<std::size_t>(size, kReadLimit);
  // The text stops at the first NUL. For example, the 5 bytes "C:\X" plus its terminator give the
  // 4 characters "C:\X".
  return {SettingState::kPresent, std::string(bytes, std::find(bytes, bytes + returned, '\0')),
          error::kSuccess};
}

bool SettingExists(Context& context, RegistryRoot root, std::string_view name) {
  return LookUpSetting(context, root, name).state == SettingState::kPresent;
}

std::string ReadStringSettingWritingDefault(Context& context, RegistryRoot root, std::string_view name,
                                            std::string_view defaultText) {
  SettingLookup stored = LookUpSetting(context, root, name);
  switch (stored.state) {
    case SettingState::kPresent:
      return std::move(stored.text);
    // The default is written only when the key exists but the value does not; a missing key gives
    // empty text and writes nothing.
    case SettingState::kKeyMissing:
      return {};
    case SettingState::kValueMissing:
      // The result of the write is ignored; the default is returned either way.
      WriteStringSetting(context, root, name, defaultText);
      return std::string(defaultText);
    case SettingState::kUnreadable:
      break;
  }
  // An unreadable value gives the default without writing it.
  return std::string(defaultText);
}

ErrorCode ReadRegistryValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                            std::string_view name, StoredValue& value) {
  value = StoredValue{};
  RegistryKey key(registry);
  if (const ErrorCode opened = key.Open(root, keyPath, regaccess::kQueryValue); opened != error::kSuccess)
    return opened == error::kFileNotFound ? error::kSuccess : opened;
  std::uint32_t size = 1024;  // enough for every value the installer reads in one call
  for (int attempt = 0; attempt < 4; ++attempt) {
    value.data.resize(size);
    std::uint32_t got = size;
    const ErrorCode queried = registry.QueryValue(key.id(), name, &value.type, value.data.data(), got);
    if (queried == error::kFileNotFound) {
      value = StoredValue{};
      return error::kSuccess;
    }
    if (queried == error::kMoreData) {
      // On kMoreData the buffer grows to the larger of got and four times its size, so 1024
      // becomes at least 4096, then 16384, then 65536.
      size = std::max(got, size * 4);
      continue;
    }
    if (queried != error::kSuccess) return queried;
    value.data.resize(got);
    value.present = true;
    return error::kSuccess;
  }
  // After four attempts the value is still larger than the buffer.
  return error::kMoreData;
}

ErrorCode DeleteRegistryValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                              std::string_view name) {
  RegistryKey key(registry);
  const ErrorCode opened = key.Open(root, keyPath, regaccess::kAllAccess);
  // A missing key or value counts as deleted, so repeating a delete succeeds.
  if (opened == error::kFileNotFound) return error::kSuccess;
  if (opened != error::kSuccess) return opened;
  const ErrorCode deleted = registry.DeleteValue(key.id(), name);
  return deleted == error::kFileNotFound ? error::kSuccess : deleted;
}

ErrorCode WriteRegistryValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                             std::string_view name, std::uint32_t type, std::string_view data) {
  RegistryKey created(registry);
  // Creating the key first makes sure it exists; the value is then set through the handle opened
  // with full access.
  if (ErrorCode code = created.Create(root, keyPath); code != error::kSuccess) return code;
  RegistryKey opened(registry);
  if (ErrorCode code = opened.Open(root, keyPath, regaccess::kAllAccess); code != error::kSuccess)
    return code;
  return registry.SetValue(opened.id(), name, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                           static_cast<std::uint32_t>(data.size()));
}

std::string DwordData(std::uint32_t value) {
  // Stores the value low byte first: 0x01020304 becomes the bytes 04 03 02 01, the order
  // ReadDwordSetting reassembles.
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

ErrorCode WriteStringSetting(Context& context, RegistryRoot root, std::string_view name,
                             std::string_view text) {
  return WriteRegistryValue(context.os.registry, root, product::kProductKey, name, regtype::kSz, text);
}

ErrorCode DeleteSetting(Context& context, RegistryRoot root, std::string_view name) {
  Registry& registry = context.os.registry;
  RegistryKey created(registry);
  // Unlike DeleteRegistryValue, this creates the key first and passes on DeleteValue's own code,
  // not-found included.
  if (ErrorCode code = created.Create(root, product::kProductKey); code != error::kSuccess) return code;
  RegistryKey opened(registry);
  if (ErrorCode code = opened.Open(root, product::kProductKey, regaccess::kAllAccess);
      code != error::kSuccess)
    return code;
  return registry.DeleteValue(opened.id(), name);
}

ErrorCode WriteDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::uint32_t value) {
  return WriteRegistryValue(context.os.registry, root, product::kProductKey, name, regtype::kDword,
                            DwordData(value));
}

ErrorCode ReadDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::int32_t& value) {
  // The value stays 0 unless the query succeeds and returns exactly 4 bytes; the code is returned
  // either way.
  value = 0;
  Registry& registry = context.os.registry;
  RegistryKey key(registry);
  if (ErrorCode code = key.Open(root, product::kProductKey, regaccess::kQueryValue);
      code != error::kSuccess) {
    return code;
  }
  std::array<std::uint8_t, 4> data{};
  std::uint32_t size = 4;
  const ErrorCode code = registry.QueryValue(key.id(), name, nullptr, data.data(), size);
  if (code == error::kSuccess && size == 4) {
    value = static_cast<std::int32_t>(std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 8) |
                                      (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 24));
  }
  return code;
}

std::string ReadInstallFolderSetting(Context& context) {
  // The default is empty text, and it is stored when the key exists but the value does not.
  return ReadStringSettingWritingDefault(context, RegistryRoot::kLocalMachine, product::kCurrentDir, "");
}

std::optional<std::string> ResolveUserDataFolder(Context& context, std::string_view installFolder) {
  // With no per-user data folder from the shell, the install folder itself is the data folder.
  return DataFolderOr(context, csidl::kAppData,
                      [&]() -> std::optional<std::string> { return std::string(installFolder); });
}

FolderSetting ResolveUserInstallFolder(Context& context, std::string_view installFolder) {
  const std::optional<std::string> defaultFolder = ResolveUserDataFolder(context, installFolder);
  // With keyWillExist false, a missing per-user key gets no default.
  return ReadFolderSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDirUser, defaultFolder,
                           false);
}

std::optional<std::string> ResolveAllUsersDataFolder(Context& context, const UserFolderLookup& userLookup) {
  return DataFolderOr(context, csidl::kCommonAppData, [&]() -> std::optional<std::string> {
    // The user lookup runs only when the shell gives no common data folder.
    const FolderSetting user = userLookup();
    // A refused or unreadable user setting gives nullopt, which ReadFolderSetting then turns into
    // refusal.
    if (user.refused || user.state == SettingState::kUnreadable) return std::nullopt;
    return user.folder;
  });
}

FolderSetting ResolveAllUsersInstallFolder(Context& context, const UserFolderLookup& user) {
  const std::optional<std::string> defaultFolder = ResolveAllUsersDataFolder(context, user);
  // With keyWillExist true, even a missing machine key gets the default, marked to be stored.
  return ReadFolderSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDirAllUsers, defaultFolder,
                           true);
}

}  // namespace kavrin
