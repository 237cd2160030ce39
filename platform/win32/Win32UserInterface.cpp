#include "platform/win32/Win32UserInterface.h"

#include "platform/win32/WindowsHeaders.h"

#include "platform/win32/Handles.h"

#include <exception>
#include <utility>
#include <string>
#include <vector>

namespace kavrin::win32 {
namespace {

HWND AsWindow(WindowHandle window) { return reinterpret_cast<HWND>(window); }

WindowHandle AsHandle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

// What the system's dialog procedure knows of the core's one: the procedure, and the failure
// that it raised, kept until DialogBoxParamA has returned.
struct DialogState {
  const DialogProcedure* procedure = nullptr;
  std::exception_ptr failure;
};

// The dialog procedure the system calls. It hands every message from WM_INITDIALOG on to the
// core's procedure and lets no exception out into the system's frames.
INT_PTR CALLBACK ForwardingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  // Messages before WM_INITDIALOG (WM_SETFONT) and after a failure get the default handling.
  if (state == nullptr || state->failure) return FALSE;
  try {
    return static_cast<INT_PTR>((*state->procedure)(AsHandle(dialog), message, wParam, lParam));
  } catch (...) {
    state->failure = std::current_exception();
    ::EndDialog(dialog, -1);
    return TRUE;
  }
}

}  // namespace

bool Win32UserInterface::LoadCommonControls() {
  if (commonControls_.valid()) return true;
  // The manifest's dependency makes the loader take the side-by-side Common Controls 6.
  UniqueModule module(::LoadLibraryA("comctl32.dll"));
  if (!module.valid()) return false;
  using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(module.get(), "InitCommonControlsEx"));
  const auto init = reinterpret_cast<InitFunction>(generic);
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  if (init == nullptr || !init(&controls)) return false;
  commonControls_ = std::move(module);
  return true;
}

int Win32UserInterface::ShowMessage(WindowHandle owner, std::string_view text, std::string_view caption,
                                    std::uint32_t flags) {
  LoadCommonControls();  // a box without them still says what it must, in the older look
  return ::MessageBoxA(AsWindow(owner), std::string(text).c_str(), std::string(caption).c_str(), flags);
}

std::intptr_t Win32UserInterface::RunModalDialog(std::string_view templateName,
                                                 const DialogProcedure& procedure) {
  LoadCommonControls();  // the dialog's own controls are user32's; they only lose the newer look
  DialogState state;
  state.procedure = &procedure;
  const INT_PTR result = ::DialogBoxParamA(module_, std::string(templateName).c_str(), nullptr,
                                           ForwardingDialogProc, reinterpret_cast<LPARAM>(&state));
  if (state.failure) std::rethrow_exception(state.failure);
  return result;
}

bool Win32UserInterface::EndModalDialog(WindowHandle dialog, std::intptr_t result) {
  return ::EndDialog(AsWindow(dialog), result) != 0;
}

bool Win32UserInterface::SetText(WindowHandle window, std::string_view text) {
  return ::SetWindowTextA(AsWindow(window), std::string(text).c_str()) != 0;
}

WindowHandle Win32UserInterface::Item(WindowHandle dialog, int id) {
  return AsHandle(::GetDlgItem(AsWindow(dialog), id));
}

bool Win32UserInterface::SetItemText(WindowHandle dialog, int id, std::string_view text) {
  return ::SetDlgItemTextA(AsWindow(dialog), id, std::string(text).c_str()) != 0;
}

std::string Win32UserInterface::ItemText(WindowHandle dialog, int id, std::size_t maxChars) {
  std::vector<char> buffer(maxChars + 1, '\0');
  const UINT length = ::GetDlgItemTextA(AsWindow(dialog), id, buffer.data(), static_cast<int>(buffer.size()));
  return std::string(buffer.data(), length);
}

std::optional<WindowRect> Win32UserInterface::Bounds(WindowHandle window) {
  RECT rect{};
  if (!::GetWindowRect(AsWindow(window), &rect)) return std::nullopt;
  return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
}

bool Win32UserInterface::Place(WindowHandle window, int x, int y, int cx, int cy, std::uint32_t flags) {
  return ::SetWindowPos(AsWindow(window), nullptr, x, y, cx, cy, flags) != 0;
}

int Win32UserInterface::ScreenMetric(int index) { return ::GetSystemMetrics(index); }

bool Win32UserInterface::Enable(WindowHandle window, bool enable) {
  return ::EnableWindow(AsWindow(window), enable ? TRUE : FALSE) != 0;
}

WindowHandle Win32UserInterface::CreateProgressBar(WindowHandle parent, int x, int y, int cx, int cy) {
  if (!LoadCommonControls()) return 0;
  return AsHandle(::CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, x, y, cx, cy,
                                    AsWindow(parent), nullptr, module_, nullptr));
}

bool Win32UserInterface::Destroy(WindowHandle window) { return ::DestroyWindow(AsWindow(window)) != 0; }

std::intptr_t Win32UserInterface::Send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  return ::SendMessageA(AsWindow(window), message, wParam, lParam);
}

void Win32UserInterface::PumpPendingMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The quit request belongs to the loop that runs the thread; leave it for that loop.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    const HWND root = message.hwnd != nullptr ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && ::IsDialogMessageA(root, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

void Win32UserInterface::WriteConsoleLine(std::string_view line) {
  const std::string text = std::string(line) + "\r\n";
  DWORD written = 0;
  HANDLE standardError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (standardError != nullptr && standardError != INVALID_HANDLE_VALUE &&
      ::WriteFile(standardError, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return;
  }
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // nobody started it from a console
  const UniqueHandle console(::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  if (console.valid())
    ::WriteFile(console.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::FreeConsole();
}

}  // namespace kavrin::win32
