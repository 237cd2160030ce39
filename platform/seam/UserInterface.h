// The user interface: message boxes, the modal dialog and its controls, the status line and the
// progress bar (plain windows and messages), system sounds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam/Types.h"

namespace kavrin {

// A dialog procedure as the core writes it: the dialog, the message and its two parameters;
// the answer is the procedure's BOOL result.
using DialogProcedure = std::function<std::intptr_t(WindowHandle dialog, std::uint32_t message,
                                                    std::uintptr_t wParam, std::intptr_t lParam)>;

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // MessageBoxA(owner, text, caption, flags): the button pressed (mb::kIdOk, kIdYes, kIdNo...).
  virtual int ShowMessage(WindowHandle owner, std::string_view text, std::string_view caption,
                          std::uint32_t flags) = 0;

  // DialogBoxParamA(module, templateName, no parent, procedure): runs the dialog modally and
  // returns what EndDialog gave, or -1 when the dialog cannot be created.
  virtual std::intptr_t RunModalDialog(std::string_view templateName, const DialogProcedure& procedure) = 0;
  // EndDialog.
  virtual bool EndModalDialog(WindowHandle dialog, std::intptr_t result) = 0;

  // SetWindowTextA.
  virtual bool SetText(WindowHandle window, std::string_view text) = 0;
  // GetDlgItem.
  virtual WindowHandle Item(WindowHandle dialog, int id) = 0;
  // SetDlgItemTextA.
  virtual bool SetItemText(WindowHandle dialog, int id, std::string_view text) = 0;
  // GetDlgItemTextA with a buffer of maxChars + 1: at most maxChars characters come back.
  virtual std::string ItemText(WindowHandle dialog, int id, std::size_t maxChars) = 0;

  // GetWindowRect.
  virtual std::optional<WindowRect> Bounds(WindowHandle window) = 0;
  // SetWindowPos(window, no insert-after window, x, y, cx, cy, flags).
  virtual bool Place(WindowHandle window, int x, int y, int cx, int cy, std::uint32_t flags) = 0;
  // GetSystemMetrics.
  virtual int ScreenMetric(int index) = 0;
  // EnableWindow.
  virtual bool Enable(WindowHandle window, bool enable) = 0;

  // CreateWindowExA(0, "msctls_progress32", "", WS_CHILD | WS_VISIBLE, x, y, cx, cy, parent, 0, module, 0).
  virtual WindowHandle CreateProgressBar(WindowHandle parent, int x, int y, int cx, int cy) = 0;
  // DestroyWindow.
  virtual bool Destroy(WindowHandle window) = 0;
  // SendMessageA to a window of this process.
  virtual std::intptr_t Send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) = 0;

  // Dispatches the messages waiting in this thread's queue, so windows repaint during a wait.
  virtual void PumpPendingMessages() = 0;

  // One line for whoever started the program from a console: to its standard error when that
  // leads somewhere, else to the console of the parent process; nothing when there is neither.
  virtual void WriteConsoleLine(std::string_view line) = 0;
};

}  // namespace kavrin
