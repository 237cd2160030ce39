// The registry, reached the way the installer reaches it: open or create a key under one of two
// roots, query, set and delete values, close. Codes are the registry's own (LSTATUS).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/seam/Types.h"

namespace kavrin {

enum class RegistryRoot : std::uint8_t { kLocalMachine, kCurrentUser };

// An open key of the registry (HKEY). 0 is none.
using RegistryKeyId = std::uintptr_t;

namespace regaccess {
inline constexpr std::uint32_t kQueryValue = 0x0001;
inline constexpr std::uint32_t kSetValue = 0x0002;
inline constexpr std::uint32_t kAllAccess = 0xF003F;
}  // namespace regaccess

namespace regtype {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
}  // namespace regtype

class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExA(root, path, 0, access). Never creates the key.
  virtual ErrorCode OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                            RegistryKeyId& key) = 0;
  // RegCreateKeyA(root, path): creates the key and its missing parents, or opens it.
  virtual ErrorCode CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) = 0;
  // RegQueryValueExA. size holds the buffer's size and receives the data's size; type may be null.
  // Data larger than the buffer gives error::kMoreData.
  virtual ErrorCode QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t& size) = 0;
  // RegSetValueExA.
  virtual ErrorCode SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t size) = 0;
  // RegDeleteValueA.
  virtual ErrorCode DeleteValue(RegistryKeyId key, std::string_view name) = 0;
  // RegCloseKey.
  virtual ErrorCode CloseKey(RegistryKeyId key) = 0;
  // RegDeleteKeyA(root, path): removes a key that has no sub-keys, with its values.
  virtual ErrorCode DeleteKey(RegistryRoot root, std::string_view path) = 0;
  // RegQueryInfoKeyA(key): how many sub-keys the key has (the key opened for querying values).
  virtual ErrorCode CountSubkeys(RegistryKeyId key, std::uint32_t& count) = 0;
  // RegFlushKey(root): every change under root so far survives a power cut.
  virtual ErrorCode Flush(RegistryRoot root) = 0;
};

// Owns one open key: closes it when it goes out of scope, so no path leaves a key open.
class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(Registry& registry) : registry_(&registry) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& other) noexcept
      : registry_(other.registry_), id_(std::exchange(other.id_, RegistryKeyId{0})) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
      Close();
      registry_ = other.registry_;
      id_ = std::exchange(other.id_, RegistryKeyId{0});
    }
    return *this;
  }
  ~RegistryKey() { Close(); }

  // Opens the key; on failure this object stays empty and the code is returned.
  ErrorCode Open(RegistryRoot root, std::string_view path, std::uint32_t access) {
    Close();
    RegistryKeyId id = 0;
    ErrorCode code = registry_->OpenKey(root, path, access, id);
    if (code == error::kSuccess) id_ = id;
    return code;
  }
  ErrorCode Create(RegistryRoot root, std::string_view path) {
    Close();
    RegistryKeyId id = 0;
    ErrorCode code = registry_->CreateKey(root, path, id);
    if (code == error::kSuccess) id_ = id;
    return code;
  }
  // Closes now and returns the registry's answer; an empty key closes with success.
  ErrorCode Close() {
    if (id_ == 0) return error::kSuccess;
    return registry_->CloseKey(std::exchange(id_, RegistryKeyId{0}));
  }

  bool is_open() const { return id_ != 0; }
  RegistryKeyId id() const { return id_; }
  Registry& registry() const { return *registry_; }

 private:
  Registry* registry_ = nullptr;
  RegistryKeyId id_ = 0;
};

}  // namespace kavrin
