// The simulated registry: two trees of keys with values, open keys counted by handle, the
// access of each handle checked the way the registry checks it.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/base/Ascii.h"
#include "platform/sim/SimText.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

// Simulates the two registry roots HKLM and HKCU as trees of keys whose subkey and value names
// match without regard to ASCII letter case but keep the case they were created in. An open handle
// stores its root, its upper-case path and the access granted; each call finds the key again from
// that path, so a key deleted under an open handle gives ERROR_KEY_DELETED. Each root has a
// durable copy that Flush and the setup methods update and LoseUnflushedWrites restores, while
// calls through the API change only the live tree. Every API call is logged in calls as a short
// text.
constexpr std::uint32_t kReadAccess = 0x20019;  // KEY_READ
// Handle ids go 0x1000, 0x1004, 0x1008 and are never reused, so a closed id stays invalid.
constexpr RegistryKeyId kFirstKeyId = 0x1000;
constexpr std::uint32_t kExpandSz = 2;   // REG_EXPAND_SZ
constexpr std::uint32_t kMultiSz = 7;    // REG_MULTI_SZ
constexpr ErrorCode kBadPathname = 161;  // a key path that starts with a backslash

struct Key {
  std::string name;                                                     // in the case it was created with
  std::map<std::string, Key> subkeys;                                   // by upper-case name
  std::map<std::string, std::pair<std::string, RegistryValue>> values;  // upper-case name -> (name, value)
};

struct KeyHandle {
  RegistryRoot root;
  std::vector<std::string> path;  // upper-case names
  // The access the handle was opened with; QueryValue, CountSubkeys, SetValue and DeleteValue test
  // their bits against it.
  std::uint32_t access = 0;
};

// The names of a key path; empty names (a doubled or trailing backslash) count for nothing.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) names.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string RootName(RegistryRoot root) { return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU"; }

std::string Hex(std::uint32_t value) {
  char text[16];
  // Lower-case hex for the call log: access 0x20019 logs as 0x20019.
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

std::string RegistryValue::AsText() const {
  // The text ends at the first zero byte, or at the end of the data if there is none, so "abc"
  // stored with its terminator reads back as "abc".
  auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  return std::string(data.begin(), zero);
}

struct SimRegistry::Impl {
  Key roots[2];
  Key durable[2];  // what a power cut leaves of each root: what its latest flush saw
  // Set by DenyWrites and checked by OpenKey, CreateKey and DeleteKey only; handle calls rely on
  // the access fixed when the handle opened.
  bool denied[2] = {false, false};
  std::map<RegistryKeyId, KeyHandle> open;
  RegistryKeyId nextId = kFirstKeyId;
  std::vector<std::string> calls;
  std::map<std::string, ErrorCode> deleteKeyFailures;  // by root and upper-case path

  // Index 0 is HKLM and index 1 is HKCU, here and in durable and denied.
  Key& Root(RegistryRoot root) { return roots[root == RegistryRoot::kLocalMachine ? 0 : 1]; }
  const Key& Root(RegistryRoot root) const { return roots[root == RegistryRoot::kLocalMachine ? 0 : 1]; }
  bool& Denied(RegistryRoot root) { return denied[root == RegistryRoot::kLocalMachine ? 0 : 1]; }

  // The key at the upper-case path, or null.
  const Key* Find(RegistryRoot root, const std::vector<std::string>& path) const {
    const Key* key = &Root(root);
    for (const auto& name : path) {
      auto it = key->subkeys.find(UpperAsciiLetters(name));
      if (it == key->subkeys.end()) return nullptr;
      key = &it->second;
    }
    return key;
  }
  Key* Find(RegistryRoot root, const std::vector<std::string>& path) {
    return const_cast<Key*>(std::as_const(*this).Find(root, path));
  }
  Key& Make(RegistryRoot root, const std::vector<std::string>& path) {
    Key* key = &Root(root);
    for (const auto& name : path) {
      // try_emplace leaves an existing key as it is, so Make never renames a key or drops its
      // values; a new key keeps the spelling given here.
      auto [it, added] = key->subkeys.try_emplace(UpperAsciiLetters(name));
      if (added) it->second.name = name;
      key = &it->second;
    }
    return *key;
  }
  RegistryKeyId Register(RegistryRoot root, const std::vector<std::string>& path, std::uint32_t access) {
    const RegistryKeyId id = nextId;
    nextId += 4;
    std::vector<std::string> upper;
    for (const auto& name : path) upper.push_back(UpperAsciiLetters(name));
    open.emplace(id, KeyHandle{root, std::move(upper), access});
    return id;
  }
  // The key behind an open handle, or null when the handle is not open or its key was removed.
  Key* Resolve(RegistryKeyId id, const KeyHandle** handle) {
    auto it = open.find(id);
    if (it == open.end()) return nullptr;
    *handle = &it->second;
    // The handle is set even when its key is gone, so callers tell a closed handle (handle null)
    // from a deleted key (handle set, result null); as the path is looked up anew, re-creating a
    // deleted key makes an old handle work again.
    return Find(it->second.root, it->second.path);
  }
};

SimRegistry::SimRegistry() : impl_(std::make_unique<Impl>()) {}
SimRegistry::~SimRegistry() = default;

ErrorCode SimRegistry::OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                               RegistryKeyId& key) {
  impl_->calls.push_back(Concat({"OpenKey ", RootName(root), "\\", path, " ", Hex(access)}));
  key = 0;
  // The checks run path form, then existence, then denial: a missing key under a denied root gives
  // ERROR_FILE_NOT_FOUND, not access denied.
  if (path.starts_with('\\')) return kBadPathname;
  const auto names = SplitKeyPath(path);
  if (impl_->Find(root, names) == nullptr) return error::kFileNotFound;
  // Under DenyWrites only access made of KEY_READ bits passes: 0x20019 or a subset of it opens,
  // any other bit gives access denied.
  if (impl_->Denied(root) && (access & ~kReadAccess) != 0) return error::kAccessDenied;
  key = impl_->Register(root, names, access);
  return error::kSuccess;
}

ErrorCode SimRegistry::CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) {
  impl_->calls.push_back(Concat({"CreateKey ", RootName(root), "\\", path}));
  key = 0;
  if (path.starts_with('\\')) return kBadPathname;
  const auto names = SplitKeyPath(path);
  // RegCreateKeyA asks for the most access it may have: on a key the user may only read it
  // still opens, for reading.
  std::uint32_t access = regaccess::kAllAccess;
  if (impl_->Denied(root)) {
    if (impl_->Find(root, names) == nullptr) return error::kAccessDenied;
    access = kReadAccess;
  }
  // In the denied case the key already exists, so Make creates nothing; either way only the live
  // tree changes until Flush.
  impl_->Make(root, names);
  key = impl_->Register(root, names, access);
  return error::kSuccess;
}

ErrorCode SimRegistry::QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t& size) {
  impl_->calls.push_back(Concat({"QueryValue ", name}));
  const KeyHandle* handle = nullptr;
  Key* target = impl_->Resolve(key, &handle);
  if (handle == nullptr) return error::kInvalidHandle;
  if (target == nullptr) return 1018;  // ERROR_KEY_DELETED
  if ((handle->access & regaccess::kQueryValue) == 0) return error::kAccessDenied;
  auto it = target->values.find(UpperAsciiLetters(name));
  if (it == target->values.end()) return error::kFileNotFound;
  const RegistryValue& value = it->second.second;
  // The type is written before the size checks, so it is set on a size query and on
  // ERROR_MORE_DATA too.
  if (type != nullptr) *type = value.type;
  const auto stored = static_cast<std::uint32_t>(value.data.size());
  if (data == nullptr) {
    size = stored;
    return error::kSuccess;
  }
  // Example: a 6-byte value queried with size 4 leaves the buffer untouched, sets size to 6 and
  // returns ERROR_MORE_DATA.
  if (stored > size) {
    size = stored;
    return error::kMoreData;
  }
  // The data exactly as stored: no terminator is added to a text.
  std::copy(value.data.begin(), value.data.end(), data);
  size = stored;
  return error::kSuccess;
}

ErrorCode SimRegistry::SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t size) {
  impl_->calls.push_back(Concat({"SetValue ", name}));
  const KeyHandle* handle = nullptr;
  Key* target = impl_->Resolve(key, &handle);
  if (handle == nullptr) return error::kInvalidHandle;
  if (target == nullptr) return 1018;
  if ((handle->access & regaccess::kSetValue) == 0) return error::kAccessDenied;
  if (data == nullptr && size > 0) return 998;  // ERROR_NOACCESS
  // As the system does: a text whose length leaves out the zero that follows it in memory is
  // stored with that zero.
  const bool text = type == regtype::kSz || type == kExpandSz || type == kMultiSz;
  // Example: "abc" passed with size 3 and a zero at data[3] is stored as 4 bytes; passed with size
  // 4 it is stored as given.
  if (text && size > 0 && data[size - 1] != 0 && data[size] == 0) ++size;
  RegistryValue value{type, std::vector<std::uint8_t>(data, data + size)};
  // Writing a value again replaces its type, its data and the spelling of its name.
  target->values[UpperAsciiLetters(name)] = {std::string(name), std::move(value)};
  return error::kSuccess;
}

ErrorCode SimRegistry::DeleteValue(RegistryKeyId key, std::string_view name) {
  impl_->calls.push_back(Concat({"DeleteValue ", name}));
  const KeyHandle* handle = nullptr;
  Key* target = impl_->Resolve(key, &handle);
  if (handle == nullptr) return error::kInvalidHandle;
  if (target == nullptr) return 1018;
  if ((handle->access & regaccess::kSetValue) == 0) return error::kAccessDenied;
  if (target->values.erase(UpperAsciiLetters(name)) == 0) return error::kFileNotFound;
  return error::kSuccess;
}

ErrorCode SimRegistry::CloseKey(RegistryKeyId key) {
  impl_->calls.push_back("CloseKey");
  // A second close of the same id finds nothing and gives ERROR_INVALID_HANDLE.
  return impl_->open.erase(key) == 1 ? error::kSuccess : error::kInvalidHandle;
}

// Setting up counts as flushed: each of these changes the root and what a power cut leaves alike.
void SimRegistry::AddKey(RegistryRoot root, std::string_view path) {
  // The same path is built in the durable tree by hand, as Make works only on the live roots.
  impl_->Make(root, SplitKeyPath(path));
  Key* key = &impl_->durable[root == RegistryRoot::kLocalMachine ? 0 : 1];
  for (const std::string& name : SplitKeyPath(path)) {
    auto [it, added] = key->subkeys.try_emplace(UpperAsciiLetters(name));
    if (added) it->second.name = name;
    key = &it->second;
  }
}

void SimRegistry::Put(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t type,
                      std::vector<std::uint8_t> data) {
  // AddKey makes the path exist in the durable tree first, so the at() lookups below cannot throw.
  AddKey(root, path);
  const RegistryValue value{type, std::move(data)};
  impl_->Make(root, SplitKeyPath(path)).values[UpperAsciiLetters(name)] = {std::string(name), value};
  Key* key = &impl_->durable[root == RegistryRoot::kLocalMachine ? 0 : 1];
  for (const std::string& level : SplitKeyPath(path)) key = &key->subkeys.at(UpperAsciiLetters(level));
  key->values[UpperAsciiLetters(name)] = {std::string(name), value};
}

void SimRegistry::LoseUnflushedWrites() {
  // Every change made through the API since the last Flush of a root is dropped, created and
  // deleted keys included.
  impl_->roots[0] = impl_->durable[0];
  impl_->roots[1] = impl_->durable[1];
}

void SimRegistry::PutText(RegistryRoot root, std::string_view path, std::string_view name,
                          std::string_view text) {
  Put(root, path, name, regtype::kSz, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void SimRegistry::PutDword(RegistryRoot root, std::string_view path, std::string_view name,
                           std::uint32_t value) {
  // Stored least significant byte first, as GetDword reads it back: 0x01020304 becomes 04 03 02
  // 01.
  Put(root, path, name, regtype::kDword,
      {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

ErrorCode SimRegistry::Flush(RegistryRoot root) {
  impl_->calls.push_back(Concat({"Flush ", RootName(root)}));
  const int index = root == RegistryRoot::kLocalMachine ? 0 : 1;
  // A full copy of the live tree, so every change so far in this root survives a later
  // LoseUnflushedWrites.
  impl_->durable[index] = impl_->roots[index];
  return error::kSuccess;
}

ErrorCode SimRegistry::DeleteKey(RegistryRoot root, std::string_view path) {
  impl_->calls.push_back(Concat({"DeleteKey ", RootName(root), "\\", path}));
  if (path.starts_with('\\')) return kBadPathname;
  auto names = SplitKeyPath(path);
  // An empty path names the root itself, which is not deleted.
  if (names.empty()) return error::kAccessDenied;
  if (impl_->Denied(root)) return error::kAccessDenied;
  const Key* key = impl_->Find(root, names);
  if (key == nullptr) return error::kFileNotFound;
  // Injected failures are looked up by the path text upper-cased but not split, so it must be
  // spelled as in FailDeleteKey, without doubled or trailing backslashes; they apply only to a key
  // that exists.
  if (const auto failure =
          impl_->deleteKeyFailures.find(Concat({RootName(root), "\\", UpperAsciiLetters(path)}));
      failure != impl_->deleteKeyFailures.end())
    return failure->second;
  if (!key->subkeys.empty()) return error::kAccessDenied;  // as RegDeleteKeyA: sub-keys stay
  const std::string last = UpperAsciiLetters(names.back());
  names.pop_back();
  // The parent is never null here, since the child was found under it.
  impl_->Find(root, names)->subkeys.erase(last);
  return error::kSuccess;
}

ErrorCode SimRegistry::CountSubkeys(RegistryKeyId key, std::uint32_t& count) {
  impl_->calls.push_back("CountSubkeys");
  const KeyHandle* handle = nullptr;
  const Key* target = impl_->Resolve(key, &handle);
  if (handle == nullptr) return error::kInvalidHandle;
  if (target == nullptr) return 1018;  // ERROR_KEY_DELETED
  // Counting subkeys needs the same query-value bit that QueryValue tests.
  if ((handle->access & regaccess::kQueryValue) == 0) return error::kAccessDenied;
  count = static_cast<std::uint32_t>(target->subkeys.size());
  return error::kSuccess;
}

void SimRegistry::FailDeleteKey(RegistryRoot root, std::string_view path, ErrorCode code) {
  const std::string name = Concat({RootName(root), "\\", UpperAsciiLetters(path)});
  // Passing kSuccess removes an injected failure instead of storing one.
  if (code == error::kSuccess)
    impl_->deleteKeyFailures.erase(name);
  else
    impl_->deleteKeyFailures[name] = code;
}

void SimRegistry::DenyWrites(RegistryRoot root, bool denied) { impl_->Denied(root) = denied; }

void SimRegistry::RemoveKey(RegistryRoot root, std::string_view path) {
  auto names = SplitKeyPath(path);
  if (names.empty()) return;
  const std::string last = UpperAsciiLetters(names.back());
  names.pop_back();
  // Removes the key with all its subkeys from the live and the durable tree, unlogged and without
  // the checks of DeleteKey; a path missing in one tree leaves that tree unchanged.
  if (Key* parent = impl_->Find(root, names)) parent->subkeys.erase(last);
  Key* parent = &impl_->durable[root == RegistryRoot::kLocalMachine ? 0 : 1];
  for (const std::string& level : names) {
    const auto it = parent->subkeys.find(UpperAsciiLetters(level));
    if (it == parent->subkeys.end()) return;
    parent = &it->second;
  }
  parent->subkeys.erase(last);
}

bool SimRegistry::KeyExists(RegistryRoot root, std::string_view path) const {
  return impl_->Find(root, SplitKeyPath(path)) != nullptr;
}

std::optional<RegistryValue> SimRegistry::Get(RegistryRoot root, std::string_view path,
                                              std::string_view name) const {
  const Key* key = impl_->Find(root, SplitKeyPath(path));
  if (key == nullptr) return std::nullopt;
  auto it = key->values.find(UpperAsciiLetters(name));
  if (it == key->values.end()) return std::nullopt;
  return it->second.second;
}

std::optional<std::string> SimRegistry::GetText(RegistryRoot root, std::string_view path,
                                                std::string_view name) const {
  auto value = Get(root, path, name);
  if (!value) return std::nullopt;
  return value->AsText();
}

std::optional<std::uint32_t> SimRegistry::GetDword(RegistryRoot root, std::string_view path,
                                                   std::string_view name) const {
  auto value = Get(root, path, name);
  // Fewer than four bytes give nullopt; bytes after the fourth are ignored.
  if (!value || value->data.size() < 4) return std::nullopt;
  const auto& d = value->data;
  return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
         (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

std::vector<std::string> SimRegistry::ValueNames(RegistryRoot root) const {
  std::vector<std::string> names;
  auto walk = [&](auto& self, const Key& key, const std::string& path) -> void {
    // Entries read path|name in the created case; values of the root itself have an empty path and
    // read |name.
    for (const auto& [upper, entry] : key.values) names.push_back(Concat({path, "|", entry.first}));
    for (const auto& [upper, sub] : key.subkeys)
      self(self, sub, path.empty() ? sub.name : Concat({path, "\\", sub.name}));
  };
  walk(walk, impl_->Root(root), "");
  // Sorted by byte value, so upper-case names come before lower-case ones.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SimRegistry::KeyNames(RegistryRoot root) const {
  std::vector<std::string> names;
  auto walk = [&](auto& self, const Key& key, const std::string& path) -> void {
    for (const auto& [upper, sub] : key.subkeys) {
      // Each key is listed by its full path, its subkeys after it.
      const std::string name = path.empty() ? sub.name : Concat({path, "\\", sub.name});
      names.push_back(name);
      self(self, sub, name);
    }
  };
  walk(walk, impl_->Root(root), "");
  std::sort(names.begin(), names.end());
  return names;
}

// The count of handles not yet closed, so a test can spot a key left open.
std::size_t SimRegistry::OpenKeys() const { return impl_->open.size(); }
const std::vector<std::string>& SimRegistry::Calls() const { return impl_->calls; }
void SimRegistry::ClearCalls() { impl_->calls.clear(); }

}  // namespace kavrin::sim
