/*
 * Reads another process's windows into WindowView records and classifies them. VisibleDialogs and
 * VisibleTitledWindows list the process's visible top-level windows through a Search filter.
 * ReadWindow collects a window's direct child controls with their ids, classes, state and texts,
 * then sets the kind through Classify; Find and MessageText look controls up by id. SetEditText
 * and the edit branch of ReadWindow are the only places that send a message, each limited by
 * kAnswerTimeoutMs.
 */
#include "Windows.h"

#include "Text.h"
#include "platform/base/DialogControls.h"

namespace robot {
namespace {

constexpr UINT kAnswerTimeoutMs = 3000;
constexpr int kMessageTextId = 0xFFFF;

struct Search {
  DWORD processId;
  bool dialogsOnly;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !::IsWindowVisible(window)) return TRUE;
  // The dialog search keeps windows of class "#32770"; the titled search keeps any window with a
  // non-empty title.
  if (search->dialogsOnly ? ClassName(window) == "#32770" : !WindowText(window).empty()) {
    search->found.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM parameter) {
  auto* children = reinterpret_cast<std::vector<HWND>*>(parameter);
  children->push_back(child);
  return TRUE;
}

WindowKind Classify(const WindowView& view) {
  bool hasTree = false;
  for (const Control& control : view.controls) {
    if (control.className == "SysTreeView32") hasTree = true;
  }
  // The tree view is checked first, so a window that holds one is a folder browser whatever else
  // it contains.
  if (hasTree) return WindowKind::FolderBrowser;
  // The install dialog has controls of its own that no message box has. Any of them will do: while
  // the dialog is destroyed its controls go one by one, and what is left of it must not pass for a
  // box (it keeps a static of id 0xFFFF, as a box's text has).
  for (int id : {kavrin::control::kFolderField, kavrin::control::kDescription, kavrin::control::kStatusLine,
                 kavrin::control::kBrowse}) {
    if (view.Find(id) != nullptr) return WindowKind::InstallDialog;
  }
  const Control* text = view.Find(kMessageTextId);
  // Class names are compared after case folding, so "Static" and "static" both match.
  if (text != nullptr && LowerAscii(text->className) == "static") return WindowKind::MessageBox;
  return WindowKind::Other;
}

}  // namespace

const Control* WindowView::Find(int id) const {
  for (const Control& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::string WindowView::MessageText() const {
  const Control* text = Find(kMessageTextId);
  return text == nullptr ? std::string() : text->text;
}

std::vector<HWND> VisibleDialogs(DWORD processId) {
  Search search{processId, true, {}};
  ::EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> VisibleTitledWindows(DWORD processId) {
  Search search{processId, false, {}};
  ::EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string WindowText(HWND window) {
  wchar_t text[2048];
  const int length = ::InternalGetWindowText(window, text, 2048);
  return length > 0 ? Utf8(std::wstring_view(text, static_cast<size_t>(length))) : std::string();
}

std::string ClassName(HWND window) {
  wchar_t name[256];
  const int length = ::GetClassNameW(window, name, 256);
  return length > 0 ? Utf8(std::wstring_view(name, static_cast<size_t>(length))) : std::string();
}

const char* KindName(WindowKind kind) {
  switch (kind) {
    case WindowKind::InstallDialog:
      return "dialog";
    case WindowKind::MessageBox:
      return "box";
    case WindowKind::FolderBrowser:
      return "browser";
    case WindowKind::Other:
      return "window";
  }
  // Reached only for a value outside the enumeration.
  return "window";
}

WindowView ReadWindow(HWND window, bool askEdits) {
  WindowView view;
  view.handle = window;
  view.caption = WindowText(window);
  std::vector<HWND> children;
  ::EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    // EnumChildWindows also reaches grandchildren, so controls nested inside another control are
    // skipped here.
    if (::GetParent(child) != window) continue;  // only the dialog's own controls
    Control control;
    control.handle = child;
    // GetDlgCtrlID returns an int; folding it to 16 bits makes a resource id of -1 read as 0xFFFF,
    // the id used to find a box's text.
    control.id = static_cast<int>(static_cast<WORD>(::GetDlgCtrlID(child)));
    control.className = ClassName(child);
    control.visible = ::IsWindowVisible(child) != FALSE;
    control.enabled = ::IsWindowEnabled(child) != FALSE;
    if (askEdits && LowerAscii(control.className) == "edit") {
      wchar_t text[1024] = {};
      DWORD_PTR copied = 0;
      // SMTO_ABORTIFHUNG returns at once when the owner is hung. A zero return, from a timeout or
      // a failure, marks the field "<no answer>"; otherwise copied holds the number of characters
      // written.
      if (::SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                                kAnswerTimeoutMs, &copied) != 0) {
        control.text = Utf8(std::wstring_view(text, static_cast<size_t>(copied)));
      } else {
        control.text = "<no answer>";
      }
    } else if (LowerAscii(control.className) == "edit") {
      control.text = "<not read>";  // its text lives in the control; asking a busy dialog blocks
    } else {
      control.text = WindowText(child);
    }
    view.controls.push_back(control);
  }
  view.kind = Classify(view);
  return view;
}

bool SetEditText(HWND edit, const std::string& text) {
  const std::wstring wide = Wide(text);
  DWORD_PTR result = 0;
  // True only when the message was answered and WM_SETTEXT reported that the text was set.
  return ::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG,
                               kAnswerTimeoutMs, &result) != 0 &&
         result != 0;
}

}  // namespace robot
