#include "platform/win32/Win32Processes.h"

#include "platform/win32/WindowsHeaders.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/win32/Principals.h"

namespace kavrin::win32 {
namespace {

static_assert(sizeof(PROCESSENTRY32) == 296, "the 8-bit process entry");

HWND AsWindow(WindowHandle window) { return reinterpret_cast<HWND>(window); }

WindowHandle AsHandle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

class Win32ProcessSnapshot final : public ProcessSnapshot {
 public:
  explicit Win32ProcessSnapshot(UniqueHandle handle) : handle_(std::move(handle)) {}

  bool First(ProcessEntry& entry) override {
    record_ = PROCESSENTRY32{};
    record_.dwSize = sizeof(PROCESSENTRY32);
    return Take(::Process32First(handle_.get(), &record_), entry);
  }

  bool Next(ProcessEntry& entry) override {
    record_.dwSize = sizeof(PROCESSENTRY32);
    return Take(::Process32Next(handle_.get(), &record_), entry);
  }

 private:
  bool Take(BOOL found, ProcessEntry& entry) const {
    if (!found) return false;
    entry.processId = record_.th32ProcessID;
    entry.exeFile.assign(record_.szExeFile, ::strnlen(record_.szExeFile, sizeof record_.szExeFile));
    return true;
  }

  UniqueHandle handle_;
  PROCESSENTRY32 record_{};
};

}  // namespace

std::unique_ptr<ProcessSnapshot> Win32Processes::Snapshot() {
  UniqueHandle handle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!handle.valid()) return nullptr;
  return std::make_unique<Win32ProcessSnapshot>(std::move(handle));
}

std::string Win32Processes::ProcessImagePath(std::uint32_t processId) {
  if (processId == 0) return {};
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid()) return {};
  char path[MAX_PATH * 2] = {};
  DWORD size = sizeof path;
  if (!::QueryFullProcessImageNameA(process.get(), 0, path, &size)) return {};
  return std::string(path, size);
}

std::uint32_t Win32Processes::WindowProcessId(WindowHandle window) {
  DWORD processId = 0;
  if (window == 0) return 0;
  ::GetWindowThreadProcessId(AsWindow(window), &processId);
  return processId;
}

WindowHandle Win32Processes::FirstTopLevelWindow() { return AsHandle(::FindWindowA(nullptr, nullptr)); }

WindowHandle Win32Processes::NextWindow(WindowHandle window) {
  return AsHandle(::GetWindow(AsWindow(window), GW_HWNDNEXT));
}

std::string Win32Processes::WindowTitle(WindowHandle window, std::size_t maxChars) {
  // Wine answers for no window with a text of its own; the system gives none.
  if (window == 0) return {};
  std::vector<char> buffer(maxChars + 1, '\0');
  const int length = ::GetWindowTextA(AsWindow(window), buffer.data(), static_cast<int>(buffer.size()));
  return std::string(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool Win32Processes::IsVisible(WindowHandle window) { return ::IsWindowVisible(AsWindow(window)) != 0; }

bool Win32Processes::Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  return ::PostMessageA(AsWindow(window), message, wParam, lParam) != 0;
}

bool Win32Processes::CreateNamedMutex(std::string_view name, bool& alreadyExisted) {
  UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, std::string(name).c_str()));
  alreadyExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (!mutex.valid()) return false;
  mutexes_.push_back(std::move(mutex));
  return true;
}

std::uint32_t Win32Processes::RegisterMessage(std::string_view name) {
  return ::RegisterWindowMessageA(std::string(name).c_str());
}

void Win32Processes::Broadcast(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                               std::uint32_t timeoutMilliseconds) {
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutA(HWND_BROADCAST, message, wParam, lParam, SMTO_ABORTIFHUNG, timeoutMilliseconds,
                        &answer);
}

namespace {

// Closes this process's handle of a private namespace without destroying it for the others.
void CloseNamespace(HANDLE space) { ::ClosePrivateNamespace(space, 0); }
// A private namespace of this process; closed when it goes.
using UniqueNamespace = UniqueResource<NullIsNoneTraits<HANDLE, &CloseNamespace>>;
// A boundary descriptor; deleted when it goes.
using UniqueBoundary = UniqueResource<NullIsNoneTraits<HANDLE, &::DeleteBoundaryDescriptor>>;

// The namespace every installer shares, visible only to processes with the Administrators group.
constexpr wchar_t kNamespace[] = L"KavrinSetup";
// Only Administrators and SYSTEM may open what the installer names (the namespace, the mutex).
constexpr char kAdministratorsOnly[] = "D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// Owns the mutex (and the namespace it lives in): released and closed when it goes, on the thread
// that acquired it.
class Win32ExclusiveLock final : public ExclusiveLock {
 public:
  Win32ExclusiveLock(UniqueNamespace space, UniqueHandle mutex)
      : space_(std::move(space)), mutex_(std::move(mutex)) {}
  ~Win32ExclusiveLock() override {
    ::ReleaseMutex(mutex_.get());
    mutex_.Reset();
  }

 private:
  UniqueNamespace space_;
  UniqueHandle mutex_;
};

// The security attributes that let only Administrators and SYSTEM open an object.
class AdministratorsOnly {
 public:
  AdministratorsOnly() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdministratorsOnly, SDDL_REVISION_1,
                                                               &descriptor, nullptr)) {
      descriptor_.Reset(descriptor);
      attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    }
  }
  // Null when the descriptor could not be made (the caller then makes nothing).
  SECURITY_ATTRIBUTES* get() { return descriptor_.valid() ? &attributes_ : nullptr; }

 private:
  UniqueLocalMemory descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// The administrators' private namespace (created, or opened when another installer made it
// first): no process without the Administrators group can create or squat it. Null with
// ERROR_CALL_NOT_IMPLEMENTED where the system has no private namespaces (Wine 8).
UniqueNamespace OpenInstallerNamespace(AdministratorsOnly& security) {
  UniqueBoundary boundary(::CreateBoundaryDescriptorW(kNamespace, 0));
  if (!boundary.valid()) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return {};
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  HANDLE descriptor = boundary.get();
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
      !::AddSIDToBoundaryDescriptor(&descriptor, administrators)) {
    return {};
  }
  boundary.release();
  boundary.Reset(descriptor);  // adding a SID may move the descriptor
  UniqueNamespace space(::CreatePrivateNamespaceW(security.get(), boundary.get(), kNamespace));
  if (!space.valid() && ::GetLastError() == ERROR_ALREADY_EXISTS)
    space.Reset(::OpenPrivateNamespaceW(boundary.get(), kNamespace));
  return space;
}

// The name without its "Global\\" or "Local\\" part.
std::wstring BareName(std::string_view name) {
  if (const std::size_t cut = name.find('\\'); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return std::wstring(name.begin(), name.end());  // the lock's names are ASCII
}

// Whether the existing object's owner is one no standard user can act as.
bool OwnedByTrustedPrincipal(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const UniqueLocalMemory descriptorOwner(descriptor);
  return owner != nullptr && TrustedPrincipals::Get().Contains(owner);
}

}  // namespace

LockResult Win32Processes::TryExclusiveLock(std::string_view name, std::unique_ptr<ExclusiveLock>& lock) {
  lock.reset();
  AdministratorsOnly security;
  if (security.get() == nullptr) return LockResult::kFailed;
  UniqueNamespace space = OpenInstallerNamespace(security);
  UniqueHandle mutex;
  if (space.valid()) {
    const std::wstring inside = std::wstring(kNamespace) + L"\\" + BareName(name);
    mutex.Reset(::CreateMutexW(security.get(), FALSE, inside.c_str()));
    if (!mutex.valid()) return LockResult::kFailed;
  } else if (::GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
    // Without private namespaces the name itself is protected: made with a DACL that lets only
    // Administrators and SYSTEM open it, and refused when someone else made it first.
    mutex.Reset(::CreateMutexA(security.get(), FALSE, std::string(name).c_str()));
    if (!mutex.valid()) return LockResult::kFailed;
    if (::GetLastError() == ERROR_ALREADY_EXISTS && !OwnedByTrustedPrincipal(mutex.get()))
      return LockResult::kFailed;
  } else {
    return LockResult::kFailed;
  }
  switch (::WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its owner ended without releasing it
      lock = std::make_unique<Win32ExclusiveLock>(std::move(space), std::move(mutex));
      return LockResult::kAcquired;
    case WAIT_TIMEOUT:
      return LockResult::kBusy;
    default:
      return LockResult::kFailed;
  }
}

void Win32Processes::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint64_t Win32Processes::Ticks() { return ::GetTickCount64(); }

std::uint32_t Win32Processes::RandomNumber() {
  std::uint32_t value = 0;
  if (!::RtlGenRandom(&value, sizeof value)) {
    // Without the generator: a value that at least differs between runs and processes.
    value = ::GetCurrentProcessId() * 2654435761u ^ static_cast<std::uint32_t>(::GetTickCount64());
  }
  return value;
}

}  // namespace kavrin::win32
