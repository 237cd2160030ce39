// The user interface through user32: message boxes, the modal dialog and its controls, the
// progress bar of the common controls, and the thread's message queue. The common controls are
// loaded the first time a window is made: a run that shows none never maps them.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include "platform/seam/UserInterface.h"
#include "platform/win32/Handles.h"

namespace kavrin::win32 {

class Win32UserInterface final : public UserInterface {
 public:
  // module: the executable whose dialog templates RunModalDialog uses and which owns the
  // progress bars it creates.
  explicit Win32UserInterface(HINSTANCE module) : module_(module) {}

  int ShowMessage(WindowHandle owner, std::string_view text, std::string_view caption,
                  std::uint32_t flags) override;
  // A failure raised by the procedure never passes through the system's frames: it ends the
  // dialog with -1 and is raised again here once DialogBoxParamA has returned.
  std::intptr_t RunModalDialog(std::string_view templateName, const DialogProcedure& procedure) override;
  bool EndModalDialog(WindowHandle dialog, std::intptr_t result) override;
  bool SetText(WindowHandle window, std::string_view text) override;
  WindowHandle Item(WindowHandle dialog, int id) override;
  bool SetItemText(WindowHandle dialog, int id, std::string_view text) override;
  std::string ItemText(WindowHandle dialog, int id, std::size_t maxChars) override;
  std::optional<WindowRect> Bounds(WindowHandle window) override;
  bool Place(WindowHandle window, int x, int y, int cx, int cy, std::uint32_t flags) override;
  int ScreenMetric(int index) override;
  // As EnableWindow answers: whether the window was disabled before the call.
  bool Enable(WindowHandle window, bool enable) override;
  // Loads and registers the common controls first (the progress bar class among them).
  WindowHandle CreateProgressBar(WindowHandle parent, int x, int y, int cx, int cy) override;
  bool Destroy(WindowHandle window) override;
  std::intptr_t Send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;
  void PumpPendingMessages() override;
  // The installer is a GUI program: its standard error leads somewhere only when redirected;
  // otherwise the line goes to the console of the process that started it (AttachConsole).
  void WriteConsoleLine(std::string_view line) override;

 private:
  // Loads the common controls (the version the manifest binds) and registers the standard and
  // progress bar classes, once; later windows get their look. False when they cannot be loaded.
  bool LoadCommonControls();

  HINSTANCE module_;
  UniqueModule commonControls_;
};

}  // namespace kavrin::win32
