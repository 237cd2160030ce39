// The installer's face without its work, for bench/vs-nsis: it shows the windows an install with
// the default answers shows, in the same order (message 300, the install dialog, the help viewer,
// messages 301 and 303), installs nothing, and writes how long it waited on each of them. Driven
// by the same robot scenario as the real installer, it measures the robot's own waits.
//
//   InstallerFaceStandIn.exe SETUP.exe HELP-FILE TIMINGS-FILE
//
// SETUP.exe lends its texts and its dialog template; HELP-FILE is a file the help viewer cannot
// read. Exit code 0 when every window was shown and answered, 1 otherwise, 2 for a usage error.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kContinueMessage = 300;
constexpr int kDriverOffer = 301;
constexpr int kStartOffer = 303;
constexpr int kFolderField = 101;
constexpr UINT kHelpContext = 5;

// Seconds on a monotonic clock.
double Now() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The text of a message in the user's language, as the installer picks it: Czech at the id,
// Slovak at id + 1000, English at id + 2000. Empty when the module has none.
std::string Text(HMODULE strings, int id) {
  const LANGID language = ::GetUserDefaultLangID();
  const int offset = language == 0x0405 ? 0 : language == 0x041B ? 1000 : 2000;
  char text[1500] = {};
  const int length = ::LoadStringA(strings, static_cast<UINT>(id + offset), text, sizeof(text));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Seconds from the dialog's call until the Install button reached it.
double g_dialogOpened = 0;
double g_installPressed = 0;

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    ::SetDlgItemTextA(dialog, kFolderField, "C:\\Program Files (x86)\\Kavrin\\");
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    if (LOWORD(wParam) == IDOK) g_installPressed = Now();
    ::EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// Shows the installer's dialog template; true when it ended with the Install button.
bool RunDialog(HMODULE strings) {
  const HRSRC found = ::FindResourceA(strings, "MAINDIALOG", MAKEINTRESOURCEA(5));
  const HGLOBAL loaded = found != nullptr ? ::LoadResource(strings, found) : nullptr;
  const void* dialogTemplate = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (dialogTemplate == nullptr) return false;
  g_dialogOpened = Now();
  const INT_PTR result = ::DialogBoxIndirectParamA(
      ::GetModuleHandleA(nullptr), static_cast<LPCDLGTEMPLATEA>(dialogTemplate), nullptr, DialogProcedure, 0);
  return result == IDOK;
}

// Asks a Yes/No question as the installer does; the seconds it waited are added to waited.
int Ask(HMODULE strings, int id, double& waited) {
  const double shown = Now();
  const int answer =
      ::MessageBoxA(nullptr, Text(strings, id).c_str(), "Kavrin", MB_YESNO | MB_ICONINFORMATION);
  waited = Now() - shown;
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: InstallerFaceStandIn.exe SETUP.exe HELP-FILE TIMINGS-FILE\n", stderr);
    return 2;
  }
  const HMODULE strings = ::LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (strings == nullptr) {
    std::fprintf(stderr, "stand-in: cannot read %s\n", argv[1]);
    return 1;
  }
  double box300 = 0;
  double box301 = 0;
  double box303 = 0;
  if (Ask(strings, kContinueMessage, box300) != IDYES) return 1;
  if (!RunDialog(strings)) return 1;
  const double dialog = g_installPressed - g_dialogOpened;
  const double helpStarted = Now();
  ::WinHelpA(nullptr, argv[2], HELP_CONTEXT, kHelpContext);
  const double help = Now() - helpStarted;
  if (Ask(strings, kDriverOffer, box301) != IDNO) return 1;
  if (Ask(strings, kStartOffer, box303) != IDNO) return 1;

  FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "stand-in: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fprintf(out, "box300 %.4f\ndialog %.4f\nhelp %.4f\nbox301 %.4f\nbox303 %.4f\n", box300, dialog, help,
               box301, box303);
  return std::fclose(out) == 0 ? 0 : 1;
}
