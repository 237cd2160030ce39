/*
 * Implements the Shell seam on the Windows shell and process APIs. It finds folders by CSIDL or
 * through the browse dialog, launches files with ShellExecute, and starts a child process whose
 * handle is kept for waiting. It can also start a program as the unelevated desktop user, open
 * WinHelp, and enable the shutdown privilege for ExitWindowsEx. Narrow strings go to the ANSI
 * calls, except in StartAsSignedInUser, which converts them to UTF-16 for CreateProcessWithTokenW.
 * Handles and item id lists are owned by UniqueHandle and UniqueIdList, so they are released on
 * every return path.
 */
#include "platform/win32/Win32Shell.h"

#include "platform/win32/WindowsHeaders.h"

#include <string>

#include "platform/win32/Handles.h"

namespace kavrin::win32 {
namespace {

HWND AsWindow(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// A text for a call that takes "no text" as null: null for an empty one.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// text (in the system's code page) as UTF-16.
std::wstring Wide(std::string_view text) {
  // An empty input returns early, because MultiByteToWideChar fails on a zero length.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed size query gives 0, which yields an empty string rather than a negative length.
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A primary token of the signed-in user as the shell runs with it (not elevated); none when no
// shell runs or its token cannot be taken.
UniqueHandle SignedInUserToken() {
  const HWND shell = ::GetShellWindow();
  DWORD processId = 0;
  // The shell window's owning process supplies the token; with no shell window, or no process id,
  // there is no user to start as.
  if (shell == nullptr || ::GetWindowThreadProcessId(shell, &processId) == 0 || processId == 0) return {};
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  UniqueHandle token;
  if (!process.valid() || !::OpenProcessToken(process.get(), TOKEN_DUPLICATE, token.receive())) return {};
  UniqueHandle primary;
  constexpr DWORD kAccess =
      TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  // CreateProcessWithTokenW needs a primary token, so the shell's token is duplicated as one with
  // query, assign and adjust rights.
  if (!::DuplicateTokenEx(token.get(), kAccess, nullptr, SecurityImpersonation, TokenPrimary,
                          primary.receive()))
    return {};
  return primary;
}

}  // namespace

std::optional<std::string> Win32Shell::SpecialFolderPath(WindowHandle owner, int csidl) {
  ITEMIDLIST* raw = nullptr;
  // A failed lookup or a null id list means the folder is unknown, so nullopt is returned.
  if (FAILED(::SHGetSpecialFolderLocation(AsWindow(owner), csidl, &raw)) || raw == nullptr)
    return std::nullopt;
  const UniqueIdList list(raw);
  char path[MAX_PATH] = {};
  // A folder with no file-system path yields an empty string, which callers can tell apart from
  // nullopt.
  if (!::SHGetPathFromIDListA(list.get(), path)) return std::string();
  return std::string(path);
}

std::optional<std::string> Win32Shell::BrowseForFolder(WindowHandle owner, std::string_view title) {
  const std::string titleText(title);
  // The browser writes the chosen item's display name here; the path then replaces it.
  char folder[MAX_PATH] = {};
  BROWSEINFOA request{};
  request.hwndOwner = AsWindow(owner);
  request.pidlRoot = nullptr;
  request.pszDisplayName = folder;
  request.lpszTitle = titleText.c_str();
  request.ulFlags = BIF_RETURNONLYFSDIRS;
  ITEMIDLIST* raw = ::SHBrowseForFolderA(&request);
  // Null means the user cancelled the dialog.
  if (raw == nullptr) return std::nullopt;
  const UniqueIdList list(raw);
  ::SHGetPathFromIDListA(list.get(), folder);
  return std::string(folder);
}

bool Win32Shell::Execute(WindowHandle owner, std::string_view verb, std::string_view file,
                         std::string_view parameters, std::string_view folder, int show) {
  const std::string verbText(verb), fileText(file), parameterText(parameters), folderText(folder);
  const HINSTANCE result = ::ShellExecuteA(AsWindow(owner), OrNull(verbText), fileText.c_str(),
                                           OrNull(parameterText), OrNull(folderText), show);
  // ShellExecuteA reports success as a value above 32; 32 or less is an error code.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

namespace {

class Win32ChildProcess final : public ChildProcess {
 public:
  explicit Win32ChildProcess(UniqueHandle process) : process_(std::move(process)) {}

  std::optional<std::uint32_t> Wait(std::uint32_t milliseconds) override {
    // Timing out or a failed wait gives nullopt, meaning no exit code yet.
    if (::WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    // If the exit code cannot be read, STILL_ACTIVE is reported instead.
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::uint32_t{STILL_ACTIVE};
    return static_cast<std::uint32_t>(code);
  }

 private:
  UniqueHandle process_;
};

}  // namespace

std::unique_ptr<ChildProcess> Win32Shell::StartProcess(std::string_view file, std::string_view parameters,
                                                       std::string_view folder, ErrorCode* error) {
  const std::string fileText(file), parameterText(parameters), folderText(folder);
  SHELLEXECUTEINFOA request{};
  request.cbSize = sizeof request;
  // NOCLOSEPROCESS keeps hProcess for Wait, NOASYNC finishes the launch before returning, and
  // FLAG_NO_UI suppresses the shell's error dialogs.
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = "open";
  request.lpFile = fileText.c_str();
  request.lpParameters = OrNull(parameterText);
  request.lpDirectory = OrNull(folderText);
  request.nShow = SW_SHOWNORMAL;
  // hProcess can be null even on success when the shell hands the file to an already running
  // process; that is treated as failure because there is nothing to wait on.
  if (!::ShellExecuteExA(&request) || request.hProcess == nullptr) {
    // When the system left no error code, ERROR_FILE_NOT_FOUND is reported so the caller never
    // sees success with a null result.
    if (error != nullptr) *error = ::GetLastError() != 0 ? ::GetLastError() : ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (error != nullptr) *error = error::kSuccess;
  return std::make_unique<Win32ChildProcess>(UniqueHandle(request.hProcess));
}

UserStart Win32Shell::StartAsSignedInUser(std::string_view file, std::string_view parameters,
                                          std::string_view folder, ErrorCode* error) {
  const UniqueHandle token = SignedInUserToken();
  if (!token.valid()) return UserStart::kNoSignedInUser;
  const std::wstring program = Wide(file), directory = Wide(folder);
  // The program is quoted so that spaces in its path do not split it. For example, C:\Program
  // Files\a.exe with parameters /s gives "C:\Program Files\a.exe" /s.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!parameters.empty()) commandLine += L" " + Wide(parameters);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The command line is passed as a writable buffer, because CreateProcessWithTokenW may modify it
  // in place.
  if (!::CreateProcessWithTokenW(token.get(), 0, program.c_str(), commandLine.data(), 0, nullptr,
                                 directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
    if (error != nullptr) *error = ::GetLastError();
    return UserStart::kFailed;
  }
  // The handles are taken only so that they are closed; the started process is not waited for.
  const UniqueHandle process(started.hProcess), thread(started.hThread);
  if (error != nullptr) *error = ERROR_SUCCESS;
  return UserStart::kStarted;
}

bool Win32Shell::OpenHelp(WindowHandle owner, std::string_view file, std::uint32_t command,
                          std::uintptr_t data) {
  return ::WinHelpA(AsWindow(owner), std::string(file).c_str(), command, data) != 0;
}

bool Win32Shell::EnableShutdownPrivilege() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
  const UniqueHandle token(raw);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // The privilege's LUID is looked up by name before it can be enabled in the token.
  if (!::LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) return false;
  if (!::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) return false;
  // AdjustTokenPrivileges succeeds also when the token does not hold the privilege at all.
  return ::GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

bool Win32Shell::ExitWindows(std::uint32_t flags, std::uint32_t reason) {
  return ::ExitWindowsEx(flags, reason) != 0;
}

}  // namespace kavrin::win32
