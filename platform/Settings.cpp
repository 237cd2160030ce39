#include "platform/Settings.h"

#include <algorithm>
#include <array>

#include "app/ProductNames.h"

namespace kavrin {
namespace {

// A read takes at most this many bytes of a value's data.
constexpr std::uint32_t kReadLimit = 256;

// The product key opened the way every write opens it: created when it is missing, then opened
// again with full access. Writes go through the second handle; both close when this goes.
struct WritableProductKey {
  explicit WritableProductKey(Registry& registry) : created(registry), opened(registry) {}

  ErrorCode Open(RegistryRoot root) {
    if (ErrorCode code = created.Create(root, product::kProductKey); code != error::kSuccess) return code;
    return opened.Open(root, product::kProductKey, regaccess::kAllAccess);
  }

  RegistryKey created;
  RegistryKey opened;
};

// What a plain read of a text value finds: whether the product key opened, and the text when
// its data could be read.
struct StoredText {
  bool keyOpened = false;
  std::optional<std::string> text;
};

// Reads name as text without writing anything: data of any type counts as text bytes, cut at
// its first zero or after the bytes returned.
StoredText ReadStoredText(Context& context, RegistryRoot root, std::string_view name) {
  Registry& registry = context.os.registry;
  RegistryKey key(registry);
  if (key.Open(root, product::kProductKey, regaccess::kQueryValue) != error::kSuccess) return {};
  std::array<std::uint8_t, kReadLimit> data{};
  std::uint32_t size = kReadLimit;
  if (registry.QueryValue(key.id(), name, nullptr, data.data(), size) != error::kSuccess) return {true, {}};
  const auto* bytes = reinterpret_cast<const char*>(data.data());
  const std::size_t returned = std::min<std::size_t>(size, kReadLimit);
  return {true, std::string(bytes, std::find(bytes, bytes + returned, '\0'))};
}

// The shell's data folder csidl followed by "\Kavrin\"; the fallback's folder when the shell
// knows no such folder or gives an empty path; nullopt when the shell's folder would not fit.
std::optional<std::string> DataFolderOr(Context& context, int csidl,
                                        std::optional<std::string> (*fallback)(Context&)) {
  const std::optional<std::string> path = context.os.shell.SpecialFolderPath(context.mainWindow, csidl);
  if (!path || path->empty()) return fallback(context);
  std::string folder = *path + std::string(product::kFolderSuffix);
  if (folder.size() > kMaxSettingText) return std::nullopt;
  return folder;
}

// The stored folder of name under root, with defaultFolder written and returned when it is
// missing. A refused default is never written: a stored value is still returned, else nullopt.
std::optional<std::string> ReadFolderSetting(Context& context, RegistryRoot root, std::string_view name,
                                             const std::optional<std::string>& defaultFolder) {
  if (defaultFolder) return ReadStringSetting(context, root, name, *defaultFolder);
  return ReadStoredText(context, root, name).text;
}

}  // namespace

bool SettingExists(Context& context, RegistryRoot root, std::string_view name) {
  return ReadStoredText(context, root, name).text.has_value();
}

std::string ReadStringSetting(Context& context, RegistryRoot root, std::string_view name,
                              std::string_view defaultText) {
  StoredText stored = ReadStoredText(context, root, name);
  if (!stored.keyOpened) return {};
  if (stored.text) return std::move(*stored.text);
  WriteStringSetting(context, root, name, defaultText);
  return std::string(defaultText);
}

ErrorCode WriteStringSetting(Context& context, RegistryRoot root, std::string_view name,
                             std::string_view text) {
  WritableProductKey key(context.os.registry);
  if (ErrorCode code = key.Open(root); code != error::kSuccess) return code;
  return context.os.registry.SetValue(key.opened.id(), name, regtype::kSz,
                                      reinterpret_cast<const std::uint8_t*>(text.data()),
                                      static_cast<std::uint32_t>(text.size()));
}

ErrorCode DeleteSetting(Context& context, RegistryRoot root, std::string_view name) {
  WritableProductKey key(context.os.registry);
  if (ErrorCode code = key.Open(root); code != error::kSuccess) return code;
  return context.os.registry.DeleteValue(key.opened.id(), name);
}

ErrorCode WriteDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::uint32_t value) {
  WritableProductKey key(context.os.registry);
  if (ErrorCode code = key.Open(root); code != error::kSuccess) return code;
  const std::array<std::uint8_t, 4> data{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return context.os.registry.SetValue(key.opened.id(), name, regtype::kDword, data.data(), 4);
}

ErrorCode ReadDwordSetting(Context& context, RegistryRoot root, std::string_view name, std::int32_t& value) {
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
  return ReadStringSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir, "");
}

std::optional<std::string> ResolveUserDataFolder(Context& context) {
  return DataFolderOr(context, csidl::kAppData,
                      [](Context& c) -> std::optional<std::string> { return ReadInstallFolderSetting(c); });
}

std::optional<std::string> ResolveUserInstallFolder(Context& context) {
  const std::optional<std::string> defaultFolder = ResolveUserDataFolder(context);
  return ReadFolderSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDirUser, defaultFolder);
}

std::optional<std::string> ResolveAllUsersDataFolder(Context& context) {
  return DataFolderOr(context, csidl::kCommonAppData, ResolveUserInstallFolder);
}

std::optional<std::string> ResolveAllUsersInstallFolder(Context& context) {
  const std::optional<std::string> defaultFolder = ResolveAllUsersDataFolder(context);
  return ReadFolderSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDirAllUsers, defaultFolder);
}

}  // namespace kavrin
