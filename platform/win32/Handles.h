// Owners of the system's handles: each closes its handle in its destructor, cannot be copied,
// and can be moved. No code of the adapter calls a close function on its own.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include <memory>
#include <utility>

namespace kavrin::win32 {

// A kernel handle (file, snapshot, token, mutex); null and INVALID_HANDLE_VALUE are "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Gives the handle up without closing it; the caller closes it.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void Reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A module loaded with LoadLibrary*; freed when the owner goes.
class UniqueModule {
 public:
  UniqueModule() = default;
  explicit UniqueModule(HMODULE module) : module_(module) {}
  UniqueModule(const UniqueModule&) = delete;
  UniqueModule& operator=(const UniqueModule&) = delete;
  UniqueModule(UniqueModule&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  UniqueModule& operator=(UniqueModule&& other) noexcept {
    if (this != &other) {
      if (module_ != nullptr) ::FreeLibrary(module_);
      module_ = std::exchange(other.module_, nullptr);
    }
    return *this;
  }
  ~UniqueModule() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  HMODULE get() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

// An item id list that the shell allocated; freed with CoTaskMemFree.
struct IdListFree {
  void operator()(ITEMIDLIST* list) const { ::CoTaskMemFree(list); }
};
using UniqueIdList = std::unique_ptr<ITEMIDLIST, IdListFree>;

// An open registry key (used by test code that walks keys of its own).
class UniqueKey {
 public:
  UniqueKey() = default;
  explicit UniqueKey(HKEY key) : key_(key) {}
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  UniqueKey& operator=(UniqueKey&& other) noexcept {
    if (this != &other) {
      if (key_ != nullptr) ::RegCloseKey(key_);
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  ~UniqueKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }

  HKEY get() const { return key_; }
  // Where a Reg*Key* call writes the new key; a key held before is closed first.
  HKEY* receive() {
    if (key_ != nullptr) ::RegCloseKey(key_);
    key_ = nullptr;
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace kavrin::win32
