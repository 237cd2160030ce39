// What the robot sees of another process's windows, read without ever blocking on that process:
// window texts come from InternalGetWindowText; only an edit field, whose text lives inside the
// control, is asked with a message, and only with a time limit.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace robot {

struct Control {
  HWND handle = nullptr;
  int id = 0;
  std::string className;
  std::string text;  // UTF-8
  bool visible = false;
  bool enabled = false;
};

enum class WindowKind { InstallDialog, MessageBox, FolderBrowser, Other };

struct WindowView {
  HWND handle = nullptr;
  WindowKind kind = WindowKind::Other;
  std::string caption;
  std::vector<Control> controls;

  // The control with that id, or null.
  const Control* Find(int id) const;
  // The message box's text (its static control 0xFFFF), or empty.
  std::string MessageText() const;
};

// The visible top-level dialog windows (class "#32770") of the process, in Z order.
std::vector<HWND> VisibleDialogs(DWORD processId);
// Every visible top-level window of the process with a non-empty title.
std::vector<HWND> VisibleTitledWindows(DWORD processId);

// Reads a window and its child controls. With askEdits, the text of edit controls is asked with
// WM_GETTEXT under a time limit (safe only while the dialog waits for input).
WindowView ReadWindow(HWND window, bool askEdits);

std::string WindowText(HWND window);
std::string ClassName(HWND window);
const char* KindName(WindowKind kind);

// Sets an edit control's text with a time-limited WM_SETTEXT; false when the owner did not answer.
bool SetEditText(HWND edit, const std::string& text);

}  // namespace robot
