#include "platform/win32/Win32Processes.h"

#include "platform/win32/WindowsHeaders.h"

#include <ntsecapi.h>

#include <string>
#include <vector>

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

// Owns the mutex: released and closed when it goes, on the thread that acquired it.
class Win32ExclusiveLock final : public ExclusiveLock {
 public:
  explicit Win32ExclusiveLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  ~Win32ExclusiveLock() override { ::ReleaseMutex(mutex_.get()); }

 private:
  UniqueHandle mutex_;
};

}  // namespace

LockResult Win32Processes::TryExclusiveLock(std::string_view name, std::unique_ptr<ExclusiveLock>& lock) {
  lock.reset();
  UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, std::string(name).c_str()));
  if (!mutex.valid()) return LockResult::kFailed;
  switch (::WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its owner ended without releasing it
      lock = std::make_unique<Win32ExclusiveLock>(std::move(mutex));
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
