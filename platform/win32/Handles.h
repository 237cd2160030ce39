// Owners of the system's handles: each closes its handle in its destructor, cannot be copied,
// and can be moved. No code of the adapter calls a close function on its own.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include <memory>
#include <utility>

namespace kavrin::win32 {

// One owner for every kind of handle; Traits says what "none" is and how the handle closes.
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }
  ~UniqueResource() { Reset(); }

  bool valid() const { return Traits::IsValid(value_); }
  Value get() const { return value_; }
  // Gives the handle up without closing it; the caller closes it.
  Value release() { return std::exchange(value_, Traits::kNone); }
  // Closes the handle held (if any) and takes value instead.
  void Reset(Value value = Traits::kNone) {
    if (valid()) Traits::Close(value_);
    value_ = value;
  }
  // Where a call that hands out a new handle writes it; a handle held before is closed first.
  Value* receive() {
    Reset();
    return &value_;
  }

 private:
  Value value_ = Traits::kNone;
};

// A kernel handle (file, snapshot, token, mutex, process); null and INVALID_HANDLE_VALUE are "none".
struct KernelHandleTraits {
  using Value = HANDLE;
  static constexpr Value kNone = nullptr;
  static bool IsValid(Value value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  static void Close(Value value) { ::CloseHandle(value); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// Closes the kernel handle that handle holds, if any: the system's code when closing failed (a
// write the system still held back may fail only then), else success.
inline DWORD CloseAndTell(UniqueHandle& handle) {
  if (!handle.valid()) return ERROR_SUCCESS;
  return ::CloseHandle(handle.release()) ? ERROR_SUCCESS : ::GetLastError();
}

// A handle of a kind whose only "none" is null, closed by close.
template <typename Handle, auto close>
struct NullIsNoneTraits {
  using Value = Handle;
  static constexpr Value kNone = nullptr;
  static bool IsValid(Value value) { return value != nullptr; }
  static void Close(Value value) { close(value); }
};

// A module loaded with LoadLibrary*; freed when the owner goes.
using UniqueModule = UniqueResource<NullIsNoneTraits<HMODULE, &::FreeLibrary>>;
// An open registry key (used by test code that walks keys of its own).
using UniqueKey = UniqueResource<NullIsNoneTraits<HKEY, &::RegCloseKey>>;
// Memory that LocalAlloc or a system call allocated with it (security descriptors, SID texts).
using UniqueLocalMemory = UniqueResource<NullIsNoneTraits<HLOCAL, &::LocalFree>>;

// An item id list that the shell allocated; freed with CoTaskMemFree.
struct IdListFree {
  void operator()(ITEMIDLIST* list) const { ::CoTaskMemFree(list); }
};
using UniqueIdList = std::unique_ptr<ITEMIDLIST, IdListFree>;

}  // namespace kavrin::win32
