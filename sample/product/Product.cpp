// The stand-in product, Kavrin Monitor. With "/install" (or nothing) it shows its window: it
// holds the named mutex "Kavrin", answers the registered message "Kavrin" by coming to the front,
// and closes when it is asked to end the session. With "/uninstall" it is its own uninstaller.
#include <windows.h>

#include <cctype>
#include <string>

#include "ProductUninstall.h"

namespace {

constexpr char kTitle[] = "Kavrin Monitor";
constexpr char kProductName[] = "Kavrin";

// Owns a kernel handle for the life of the process.
class KernelHandle {
 public:
  explicit KernelHandle(HANDLE handle) : handle_(handle) {}
  ~KernelHandle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

 private:
  HANDLE handle_;
};

UINT g_productMessage = 0;

LRESULT CALLBACK MonitorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_productMessage != 0 && message == g_productMessage) {
    // Another installer or copy of the product has started: show ourselves.
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return 1;
  }
  switch (message) {
    case WM_QUERYENDSESSION:
      // The installer asks the running product to end before it replaces it.
      ::PostMessageA(window, WM_CLOSE, 0, 0);
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      RECT client;
      ::GetClientRect(window, &client);
      char text[] = "Kavrin Monitor is running.";
      ::DrawTextA(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

int RunMonitor(HINSTANCE instance, int show) {
  const KernelHandle mutex(::CreateMutexA(nullptr, FALSE, kProductName));
  g_productMessage = ::RegisterWindowMessageA(kProductName);

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = MonitorProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kavrin::standin::kMonitorClass;
  if (::RegisterClassA(&windowClass) == 0) return 1;

  HWND window =
      ::CreateWindowExA(0, kavrin::standin::kMonitorClass, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 360, 160, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ::ShowWindow(window, show);
  ::UpdateWindow(window);

  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return 0;
}

bool HasSwitch(const char* commandLine, const char* name) {
  std::string line(commandLine);
  for (char& c : line) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return line.find(name) != std::string::npos;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
  if (HasSwitch(commandLine, "/uninstall")) return kavrin::standin::RunUninstall();
  return RunMonitor(instance, show);
}
