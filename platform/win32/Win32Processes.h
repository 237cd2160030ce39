// Processes and windows: the tool-help process list, top-level windows, posted and broadcast
// messages, the named mutex, waiting.
#pragma once

#include <vector>

#include "platform/seam/Processes.h"
#include "platform/win32/Handles.h"

namespace kavrin::win32 {

class Win32Processes final : public Processes {
 public:
  std::unique_ptr<ProcessSnapshot> Snapshot() override;
  std::string ProcessImagePath(std::uint32_t processId) override;
  std::uint32_t WindowProcessId(WindowHandle window) override;
  WindowHandle FirstTopLevelWindow() override;
  WindowHandle NextWindow(WindowHandle window) override;
  std::string WindowTitle(WindowHandle window, std::size_t maxChars) override;
  bool IsVisible(WindowHandle window) override;
  bool Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  // The mutex's handle is held by this object, so it stays open while the adapter lives: for
  // the installer, until the process ends.
  bool CreateNamedMutex(std::string_view name, bool& alreadyExisted) override;
  std::uint32_t RegisterMessage(std::string_view name) override;
  void Broadcast(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 std::uint32_t timeoutMilliseconds) override;
  LockResult TryExclusiveLock(std::string_view name, std::unique_ptr<ExclusiveLock>& lock) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t Ticks() override;
  std::uint32_t RandomNumber() override;

 private:
  std::vector<UniqueHandle> mutexes_;
};

}  // namespace kavrin::win32
