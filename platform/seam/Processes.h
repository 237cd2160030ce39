// Processes and windows: the process list, top-level windows, posted and broadcast messages,
// the named mutex, waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/seam/Types.h"

namespace kavrin {

// One entry of the process list: the id and the executable text exactly as the list gives it.
struct ProcessEntry {
  std::uint32_t processId = 0;
  std::string exeFile;
};

// A snapshot of the process list (CreateToolhelp32Snapshot). Owns its handle and closes it
// when destroyed, on every path.
class ProcessSnapshot {
 public:
  virtual ~ProcessSnapshot() = default;
  ProcessSnapshot() = default;
  ProcessSnapshot(const ProcessSnapshot&) = delete;
  ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;
  // Process32First / Process32Next: false when there is no (further) entry.
  virtual bool First(ProcessEntry& entry) = 0;
  virtual bool Next(ProcessEntry& entry) = 0;
};

// Held while an object of this type lives: a named mutex this process owns (released when the
// object goes).
class ExclusiveLock {
 public:
  virtual ~ExclusiveLock() = default;
  ExclusiveLock() = default;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
};

enum class LockResult : std::uint8_t {
  kAcquired = 0,
  kBusy = 1,    // another process holds it
  kFailed = 2,  // the system refused the mutex itself
};

class Processes {
 public:
  virtual ~Processes() = default;

  // A snapshot of the processes; null when the system gives none.
  virtual std::unique_ptr<ProcessSnapshot> Snapshot() = 0;

  // QueryFullProcessImageNameA: the full path of the process's executable; empty when the
  // process has ended or may not be asked.
  virtual std::string ProcessImagePath(std::uint32_t processId) = 0;

  // GetWindowThreadProcessId: the window's process id, 0 for no window.
  virtual std::uint32_t WindowProcessId(WindowHandle window) = 0;
  // FindWindowA(no class, no title): the first top-level window.
  virtual WindowHandle FirstTopLevelWindow() = 0;
  // GetWindow(window, GW_HWNDNEXT).
  virtual WindowHandle NextWindow(WindowHandle window) = 0;
  // GetWindowTextA with a buffer of maxChars + 1.
  virtual std::string WindowTitle(WindowHandle window, std::size_t maxChars) = 0;
  // IsWindowVisible.
  virtual bool IsVisible(WindowHandle window) = 0;
  // PostMessageA.
  virtual bool Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                    std::intptr_t lParam) = 0;

  // CreateMutexA(no security, not owned, name); the handle stays open until the process ends.
  // alreadyExisted tells whether GetLastError said ERROR_ALREADY_EXISTS.
  virtual bool CreateNamedMutex(std::string_view name, bool& alreadyExisted) = 0;
  // RegisterWindowMessageA.
  virtual std::uint32_t RegisterMessage(std::string_view name) = 0;
  // SendMessageTimeoutA(HWND_BROADCAST, message, wParam, lParam, SMTO_ABORTIFHUNG,
  // timeoutMilliseconds): returns once every top-level window has handled it, skipping hung
  // windows and giving up on each window after the timeout.
  virtual void Broadcast(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                         std::uint32_t timeoutMilliseconds) = 0;

  // A mutex that only administrators can make, open or squat (in the administrators' private
  // namespace; where the system has none, name itself with a DACL for Administrators and SYSTEM,
  // refused when someone else made it first) and a wait of no time on it: kAcquired with lock
  // holding it, kBusy when another process owns it, kFailed when it cannot be made or opened. A
  // mutex that its owner left behind when it ended counts as acquired.
  virtual LockResult TryExclusiveLock(std::string_view name, std::unique_ptr<ExclusiveLock>& lock) = 0;

  // Sleep.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // GetTickCount64: milliseconds since an arbitrary start, for measuring intervals.
  virtual std::uint64_t Ticks() = 0;
  // 32 random bits from the system's cryptographic generator (for names others cannot guess).
  virtual std::uint32_t RandomNumber() = 0;
};

}  // namespace kavrin
