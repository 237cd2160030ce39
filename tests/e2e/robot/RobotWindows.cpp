// What the robot does with the installer's windows: waiting for them, reading them, pressing
// their buttons, typing, and taking their pictures.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ProcessTree.h"
#include "Robot.h"
#include "Screenshot.h"
#include "Text.h"
#include "Windows.h"
#include "platform/base/DialogControls.h"

namespace robot {

// Polls every 50 ms until a visible titled window of the current process has exactly this text.
// That window becomes last_ and is recorded. The step fails early if the process ends, or after
// timeoutMs_.
void Robot::ExpectWindow(const std::string& title) {
  StartedProcess& process = Current();
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
  for (;;) {
    for (HWND window : VisibleTitledWindows(process.id)) {
      if (WindowText(window) == title) {
        last_ = ReadWindow(window, false);
        Record(last_);
        return;
      }
    }
    if (HasEnded(process)) throw StepFailed("expected the window \"" + title + "\", but the process ended");
    // Comparing the signed difference survives GetTickCount wrapping: a start at 4294967000 with
    // 1000 ms gives a deadline of 704, and the difference first turns positive at tick 705.
    if (static_cast<int>(::GetTickCount() - deadline) > 0) throw StepFailed("no window \"" + title + "\"");
    Pump(50);
  }
}

// Waits for the install dialog, failing at once if a message box appears first. The window is read
// again with the second argument true and kept in dialog_, which Dialog() and the later dialog
// steps depend on.
void Robot::ExpectDialog() {
  HWND dialog = nullptr;
  WaitForWindow("the install dialog", [&](HWND window) {
    const WindowView view = ReadWindow(window, false);
    if (view.kind == WindowKind::MessageBox) {
      Record(view);
      throw StepFailed("expected the install dialog, a message box is open");
    }
    if (view.kind == WindowKind::InstallDialog) dialog = window;
    return view.kind == WindowKind::InstallDialog;
  });
  last_ = ReadWindow(dialog, true);
  dialog_ = dialog;
  Record(last_);
}

// Waits for a message box of any text, then checks its message in one of three modes. StringId
// compares it with TableString of the numeric argument. Contains looks for the unescaped argument
// as a substring. Any other mode needs the unescaped argument to match exactly.
void Robot::ExpectBox(const std::string& argument, BoxMatch match) {
  const HWND box = WaitForWindow(
      "a message box", [](HWND window) { return ReadWindow(window, false).kind == WindowKind::MessageBox; });
  Pump(100);  // the box finishes laying out its texts
  last_ = ReadWindow(box, false);
  Record(last_);
  // A string-id step with no argument only asserts that a box is open.
  if (match == BoxMatch::StringId && argument.empty()) return;
  const std::string shown = last_.MessageText();
  std::string expected =
      match == BoxMatch::StringId ? TableString(std::atoi(argument.c_str())) : Unescape(argument);
  const bool holds =
      match == BoxMatch::Contains ? shown.find(expected) != std::string::npos : shown == expected;
  if (!holds) {
    throw StepFailed("the box says \"" + Escape(shown) + "\", expected " +
                     (match == BoxMatch::Contains ? "it to contain \"" : "\"") + Escape(expected) + "\"");
  }
}

void Robot::ExpectBrowser() {
  const HWND browser = WaitForWindow("the folder browser", [](HWND window) {
    return ReadWindow(window, false).kind == WindowKind::FolderBrowser;
  });
  Pump(200);
  last_ = ReadWindow(browser, false);
  Record(last_);
}

// The first word names what to read: "caption", "text", or a numeric control id. The rest is the
// expected text, and part switches from equality to substring. Every read comes from last_ as
// captured earlier, not from the live window.
void Robot::ExpectControl(const std::string& arguments, bool part) {
  std::string_view rest = arguments;
  const std::string which(FirstWord(rest));
  std::string expected = std::string(rest);
  // "#12" means table string 12. A lone "#" is kept as literal text, because the size must exceed
  // one.
  if (expected.size() > 1 && expected[0] == '#') {
    expected = TableString(std::atoi(expected.c_str() + 1));
  } else {
    expected = Unescape(expected);
  }
  std::string shown;
  if (which == "caption") {
    shown = last_.caption;
  } else if (which == "text") {
    shown = last_.MessageText();
  } else {
    const Control* control = last_.Find(std::atoi(which.c_str()));
    if (control == nullptr) throw StepFailed("the window has no control " + which);
    shown = control->text;
  }
  if (part ? shown.find(expected) == std::string::npos : shown != expected) {
    throw StepFailed(which + " shows \"" + Escape(shown) + "\", expected " + (part ? "it to contain " : "") +
                     "\"" + Escape(expected) + "\"");
  }
}

// Needs dialog_ from ExpectDialog. Windows other than the dialog are ignored unless they are a
// message box or folder browser, which fails the step. The dialog matches once its progress bar
// exists and is visible; bar's position and the status line are then logged.
void Robot::ExpectProgress() {
  HWND bar = nullptr;
  WaitForWindow(
      "the progress display",
      [&](HWND window) {
        if (window != dialog_) {
          const WindowView other = ReadWindow(window, false);
          if (other.kind == WindowKind::MessageBox || other.kind == WindowKind::FolderBrowser) {
            Record(other);
            throw StepFailed("expected the progress display, another window opened");
          }
          return false;
        }
        bar = ::FindWindowExW(window, nullptr, L"msctls_progress32", nullptr);
        return bar != nullptr && ::IsWindowVisible(bar);
      },
      5);
  last_ = ReadWindow(dialog_, false);
  RECT place;
  ::GetWindowRect(bar, &place);
  Note("  progress bar at " + std::to_string(place.left) + "," + std::to_string(place.top) + " size " +
       std::to_string(place.right - place.left) + "x" + std::to_string(place.bottom - place.top));
  const Control* status = last_.Find(kavrin::control::kStatusLine);
  Note("  status line: \"" + (status ? Escape(status->text) : std::string()) + "\"");
}

// Reads the bar's position and both range limits, each with a 2 s timeout. PBM_GETRANGE with TRUE
// returns the low limit and with FALSE the high one. With range 0..100, position 100 passes and 99
// fails.
void Robot::ExpectProgressFull() {
  const HWND bar = ::FindWindowExW(Dialog(), nullptr, L"msctls_progress32", nullptr);
  if (bar == nullptr) throw StepFailed("the dialog has no progress bar");
  // The installer answers only while it handles messages, as it does while one of its boxes is open.
  DWORD_PTR position = 0, top = 0, bottom = 0;
  const bool answered =
      ::SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position) != 0 &&
      ::SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 2000, &bottom) != 0 &&
      ::SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &top) != 0;
  Check(answered, "the progress bar did not answer (is a box of the installer open?)");
  Note("  progress bar at " + std::to_string(position) + " of " + std::to_string(bottom) + ".." +
       std::to_string(top));
  Check(top > bottom, "the progress bar has an empty range");
  Check(position == top, "the progress bar is not full");
}

// Polls the status line for a substring, pausing 1 ms between rounds. If a message box of the
// installer or a descendant appears, the process ends, or the progress bar disappears, the step
// treats the text as already passed. It logs this and returns without failing and without
// refreshing last_. Only on a real match is last_ re-read.
void Robot::WaitStatus(const std::string& text) {
  StartedProcess& process = Current();
  const HWND dialog = Dialog();
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
  DWORD nextChildLook = ::GetTickCount();
  std::string shown;
  while ((shown = WindowText(::GetDlgItem(dialog, kavrin::control::kStatusLine))).find(text) ==
         std::string::npos) {
    // owners is rebuilt every round. Descendants are added only on rounds when the 50 ms listing
    // interval has run out, so other rounds check only the installer's own dialogs.
    std::vector<DWORD> owners = {process.id};
    // The closing actions start programs whose boxes come before the installer's own (the help
    // viewer's complaint): a box of those also means the files are written. They are looked for
    // less often, as listing the processes takes a while.
    if (static_cast<int>(::GetTickCount() - nextChildLook) >= 0) {
      const std::map<DWORD, DWORD> parents = ProcessParents();
      for (const auto& [id, parent] : parents) {
        if (IsDescendant(id, {process.id}, parents)) owners.push_back(id);
      }
      nextChildLook = ::GetTickCount() + 50;
    }
    bool boxOpen = false;
    for (DWORD owner : owners) {
      for (HWND window : VisibleDialogs(owner)) {
        // Every dialog of every owner is read; one message box among them is enough.
        boxOpen = boxOpen || ReadWindow(window, false).kind == WindowKind::MessageBox;
      }
    }
    if (boxOpen || HasEnded(process) ||
        ::FindWindowExW(dialog, nullptr, L"msctls_progress32", nullptr) == nullptr) {
      Note("  the status line went past \"" + text + "\"; it shows \"" + shown + "\"");
      return;
    }
    if (static_cast<int>(::GetTickCount() - deadline) > 0) {
      throw StepFailed("the status line never showed \"" + text + "\"; last \"" + shown + "\"");
    }
    Pump(1);
  }
  last_ = ReadWindow(dialog, false);
  Note("  status line: \"" + shown + "\"");
}

// Checks that last_ still names a live window and holds a visible, enabled control with the
// numeric id. The returned reference points into last_ and is valid only until last_ is replaced.
const Control& Robot::PressableControl(const std::string& argument) {
  if (last_.handle == nullptr || !::IsWindow(last_.handle))
    throw StepFailed("no window to press a button in");
  const Control* control = last_.Find(std::atoi(argument.c_str()));
  if (control == nullptr)
    throw StepFailed("the " + std::string(KindName(last_.kind)) + " has no control " + argument);
  if (!::IsWindowVisible(control->handle)) throw StepFailed("control " + argument + " is hidden");
  if (!::IsWindowEnabled(control->handle)) throw StepFailed("control " + argument + " is disabled");
  return *control;
}

// The click is posted, so the robot does not wait for the button's handler. For a box or browser,
// it then waits up to 10 s for that window to close; for the install dialog it returns at once.
void Robot::Press(const std::string& argument) {
  const Control& control = PressableControl(argument);
  Note("  click " + argument + " \"" + control.text + "\"");
  ::PostMessageW(control.handle, BM_CLICK, 0, 0);
  if (last_.kind == WindowKind::MessageBox || last_.kind == WindowKind::FolderBrowser)
    WaitUntilClosed(last_.handle);
}

// Tries the listed names in order and presses the first button the box has. With "Yes OK" on an
// OK-only box, Yes is skipped and control 1 (IDOK) is pressed. An unknown name fails only if no
// earlier name matched, and an empty list fails.
void Robot::Answer(const std::string& answers) {
  static const std::map<std::string, int> kIds = {
      {"OK", IDOK}, {"Cancel", IDCANCEL}, {"Yes", IDYES}, {"No", IDNO}, {"Retry", IDRETRY}};
  if (last_.kind != WindowKind::MessageBox) throw StepFailed("no message box to answer");
  std::string_view rest = answers;
  for (std::string_view answer = FirstWord(rest); !answer.empty(); answer = FirstWord(rest)) {
    const auto found = kIds.find(std::string(answer));
    if (found == kIds.end()) throw StepFailed("unknown answer " + std::string(answer));
    if (last_.Find(found->second) != nullptr) return Press(std::to_string(found->second));
  }
  throw StepFailed("the box has none of the buttons " + answers);
}

// Until the current process shows its own message box, ends, or the timeout passes, it clicks OK
// on message boxes of every process whose image file name equals image, ignoring case. Boxes
// without an OK button are skipped. A timeout here returns quietly instead of failing.
void Robot::DismissBoxesOf(const std::string& image) {
  StartedProcess& process = Current();
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
  for (;;) {
    for (HWND window : VisibleDialogs(process.id)) {
      if (ReadWindow(window, false).kind == WindowKind::MessageBox) return;
    }
    if (HasEnded(process) || static_cast<int>(::GetTickCount() - deadline) > 0) return;
    for (DWORD id : ProcessIds()) {
      if (LowerAscii(FileName(ImageOf(id))) != LowerAscii(image)) continue;
      for (HWND window : VisibleDialogs(id)) {
        const WindowView box = ReadWindow(window, false);
        const Control* ok = box.Find(IDOK);
        if (box.kind != WindowKind::MessageBox || ok == nullptr) continue;
        Record(box);
        Note("  click 1 \"" + ok->text + "\"");
        ::PostMessageW(ok->handle, BM_CLICK, 0, 0);
        WaitUntilClosed(window);
      }
    }
    Pump(50);
  }
}

// Uses a fixed 10 s limit independent of timeoutMs_. A window that is destroyed or only hidden
// counts as closed.
void Robot::WaitUntilClosed(HWND window) {
  const DWORD deadline = ::GetTickCount() + 10000;
  while (::IsWindow(window) && ::IsWindowVisible(window)) {
    if (static_cast<int>(::GetTickCount() - deadline) > 0)
      throw StepFailed("the window stayed open after the click");
    Pump(20);
  }
}

// Fails when no dialog was found yet or it has since been destroyed.
HWND Robot::Dialog() {
  if (dialog_ == nullptr || !::IsWindow(dialog_)) throw StepFailed("the install dialog is not open");
  return dialog_;
}

void Robot::TypeFolder(const std::string& text) {
  const HWND field = ::GetDlgItem(Dialog(), kavrin::control::kFolderField);
  if (!SetEditText(field, text)) throw StepFailed("the folder field took no text (the dialog is busy)");
  last_ = ReadWindow(dialog_, true);
  const Control* shown = last_.Find(kavrin::control::kFolderField);
  Note("  folder field: \"" + (shown ? shown->text : std::string()) + "\"");
}

// BFFM_SETSELECTIONW with TRUE takes a path pointer that the browser reads in its own process. The
// path is therefore copied into memory allocated in the current process, terminator included:
// "C:\A" takes (4+1)*2 = 10 bytes. That memory is freed after the attempts, and the second attempt
// is skipped if the first got no answer.
void Robot::BrowseSelect(const std::string& path) {
  if (last_.kind != WindowKind::FolderBrowser || !::IsWindow(last_.handle))
    throw StepFailed("no folder browser open");
  StartedProcess& process = Current();
  const std::wstring wide = Wide(path);
  const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
  void* remote = ::VirtualAllocEx(process.process.get(), nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
  if (remote == nullptr) throw StepFailed("cannot reach the installer's memory");
  ::WriteProcessMemory(process.process.get(), remote, wide.c_str(), bytes, nullptr);
  // The browser fills its tree level by level as it opens it; a freshly made folder is found
  // only once its parent has been opened, so the selection is asked for twice.
  bool answered = true;
  for (int attempt = 0; attempt < 2 && answered; ++attempt) {
    DWORD_PTR result = 0;
    answered = ::SendMessageTimeoutW(last_.handle, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote),
                                     SMTO_ABORTIFHUNG, 3000, &result) != 0;
    Pump(200);
  }
  ::VirtualFreeEx(process.process.get(), remote, 0, MEM_RELEASE);
  if (!answered) throw StepFailed("the folder browser did not answer");
  last_ = ReadWindow(last_.handle, false);
  Record(last_);
}

// Builds "id class" pairs in last_'s control order, with id 0xFFFF shown as -1, e.g. "1 Button, -1
// Static". The whole list must equal expected, ignoring ASCII case.
void Robot::ExpectControls(const std::string& expected) {
  std::string shown;
  for (const Control& control : last_.controls) {
    if (!shown.empty()) shown += ", ";
    shown += std::to_string(control.id == 0xFFFF ? -1 : control.id) + " " + control.className;
  }
  if (LowerAscii(shown) != LowerAscii(expected)) throw StepFailed("the controls are " + shown);
}

// Reads the control live from the dialog rather than from last_. It polls every 5 ms for up to 2 s
// for the wanted state, then judges the final reading.
void Robot::ExpectEnabled(const std::string& id, bool enabled) {
  const HWND control = ::GetDlgItem(Dialog(), std::atoi(id.c_str()));
  if (control == nullptr) throw StepFailed("the dialog has no control " + id);
  // The installer changes the state a moment after the step that leads to it.
  const DWORD deadline = ::GetTickCount() + 2000;
  while ((::IsWindowEnabled(control) != FALSE) != enabled &&
         static_cast<int>(::GetTickCount() - deadline) < 0) {
    Pump(5);
  }
  const bool isEnabled = ::IsWindowEnabled(control) != FALSE;
  Note("  control " + id + " \"" + WindowText(control) + "\" is " + (isEnabled ? "enabled" : "disabled"));
  Check(isEnabled == enabled, std::string("expected it ") + (enabled ? "enabled" : "disabled"));
}

// A WM_NULL round trip shows whether the dialog's thread is pumping messages; the elapsed time is
// logged.
void Robot::ExpectResponsive() {
  DWORD_PTR result = 0;
  const DWORD started = ::GetTickCount();
  const bool answered = ::SendMessageTimeoutW(Dialog(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result) != 0;
  Note(answered ? "  the dialog answered after " + std::to_string(::GetTickCount() - started) + " ms"
                : std::string("  the dialog did not answer within 2 s"));
  Check(answered, "the dialog handles no messages");
}

// Looks up the focus in the dialog's GUI thread. The id is cut to 16 bits before comparison, so an
// id returned as -1 compares as "65535".
void Robot::ExpectFocus(const std::string& id) {
  GUITHREADINFO thread{};
  thread.cbSize = sizeof(thread);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(Dialog(), nullptr), &thread) ||
      thread.hwndFocus == nullptr) {
    throw StepFailed("no control has the focus");
  }
  const int focused = static_cast<int>(static_cast<WORD>(::GetDlgCtrlID(thread.hwndFocus)));
  Note("  the focus is on " + ClassName(thread.hwndFocus) + " " + std::to_string(focused) + " \"" +
       WindowText(thread.hwndFocus) + "\"");
  Check(std::to_string(focused) == id, "expected the focus on control " + id);
}

// Only "escape" and "enter" are known. The keys go to the focused control of the window's thread,
// or to the window itself when nothing has focus. lParam carries repeat count 1 and the scan code
// in bits 16-23; the key-up also sets the previous-state and transition bits.
void Robot::Key(const std::string& name) {
  const WPARAM key = name == "escape" ? VK_ESCAPE : name == "enter" ? VK_RETURN : 0;
  if (key == 0) throw StepFailed("unknown key " + name);
  const HWND window = last_.handle != nullptr ? last_.handle : Dialog();
  GUITHREADINFO thread{};
  thread.cbSize = sizeof(thread);
  HWND target = window;
  if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread) &&
      thread.hwndFocus != nullptr) {
    target = thread.hwndFocus;
  }
  Note("  key " + name + " to " + ClassName(target) + " " + std::to_string(::GetDlgCtrlID(target)));
  const UINT scan = ::MapVirtualKeyW(static_cast<UINT>(key), 0);
  ::PostMessageW(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  ::PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

// SC_CLOSE acts like the title bar's close button. It goes to last_'s window when there is one,
// otherwise to the dialog.
void Robot::CloseWindow() {
  const HWND window = last_.handle != nullptr ? last_.handle : Dialog();
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// The first word names the file under shotsFolder_. Unless the second word is "now", it waits 300
// ms so the window can finish painting. The area is last_'s window grown by 8 px on each side, or
// the whole screen when no live window is known.
void Robot::Screenshot(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  if (FirstWord(rest) != "now") Pump(300);
  RECT area;
  if (last_.handle != nullptr && ::IsWindow(last_.handle)) {
    ::GetWindowRect(last_.handle, &area);
    ::InflateRect(&area, 8, 8);
  } else {
    area = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  const std::string path = shotsFolder_ + "\\" + name + ".bmp";
  if (!SaveScreenBitmap(area, path)) throw StepFailed("cannot save " + path);
  Note("  saved " + path);
}

}  // namespace robot
