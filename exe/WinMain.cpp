// The installer's entry. It closes the DLL search to the system folder before anything else,
// then hands the real Windows and the command line to the portable start-up.
#include "platform/win32/WindowsHeaders.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Startup.h"
#include "platform/Context.h"
#include "platform/Texts.h"
#include "platform/win32/Win32Platform.h"

namespace {

// From now on DLLs load from the system folder only, never from the installer's own folder
// (a downloads folder may hold a planted DLL of a system name). Systems without the call lack
// it in kernel32: they get at least the current folder taken out of the search.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  const auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetDefaultDllDirectories"));
  const auto restrict = reinterpret_cast<SetDefaultDllDirectoriesFunction>(generic);
  if (restrict == nullptr || !restrict(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::SetDllDirectoryA("");
}

// The arguments after the program's name, split by the runtime's rules (blanks separate,
// double quotes group and are dropped).
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  for (int i = 1; i < __argc; ++i) arguments.emplace_back(__argv[i]);
  return arguments;
}

// The command line after the program's name (quoted or not) and the blanks after it, as the
// system gave it.
std::string RawTail() {
  const char* line = ::GetCommandLineA();
  if (line == nullptr) return {};
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();

  kavrin::win32::Win32Platform windows(instance);
  kavrin::Context context(windows.platform());
  try {
    return kavrin::RunInstaller(context, Arguments(), RawTail());
  } catch (...) {
    // Start-up tells the failures it knows; nothing may end the process with a crash. An
    // unattended install shows no box: its exit code says that it failed.
    const kavrin::CommandLine line = kavrin::ParseCommandLine(Arguments(), RawTail());
    if (line.silent) return kavrin::exitcode::kInstallFailure;
    try {
      context.mainWindow = 0;
      kavrin::ShowMessageBox(context, kavrin::LoadLocalizedText(context, kavrin::msg::kInstallationAborted),
                             kavrin::mb::kIconHand);
    } catch (...) {
    }
    return 0;
  }
}
