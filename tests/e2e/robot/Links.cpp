#include "Links.h"

#include <windows.h>

#include <string>

#include "SystemState.h"
#include "Text.h"

namespace robot {
namespace {

// The host's name for a path of the prefix under Wine (wine_get_unix_file_name); empty on
// Windows or when Wine cannot tell.
std::string HostPath(const std::string& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(found));
  if (unixName == nullptr) return {};
  char* name = unixName(Wide(path).c_str());
  if (name == nullptr) return {};
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// A host path as one argument of a host command line.
std::string Quoted(const std::string& hostPath) { return "\"" + hostPath + "\""; }

// Runs a program of the host (Wine starts a host executable as it is) and tells whether done
// holds within ten seconds. Wine's handle of a host program tells nothing reliable of its end,
// so the outcome is looked at instead.
template <typename Done>
bool RunHostProgram(std::string commandLine, Done done) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  for (int waited = 0; waited < 10000; waited += 20) {
    if (done()) return true;
    ::Sleep(20);
  }
  return done();
}

}  // namespace

bool SeenAsLink(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& problem) {
  if (!PathExists(target)) {
    problem = "no file or folder " + target + " to link to";
    return false;
  }
  if (PathExists(link)) {
    problem = link + " exists already";
    return false;
  }
  const bool folder = IsFolder(target);
  const std::string hostLink = HostPath(link), hostTarget = HostPath(target);
  if (hostLink.empty() || hostTarget.empty()) {
    // Windows itself: the system's own symbolic link.
    if (!::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                               folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)) {
      problem = "CreateSymbolicLink failed (error " + std::to_string(::GetLastError()) + ")";
      return false;
    }
  } else {
    RunHostProgram("/bin/ln -sn -- " + Quoted(hostTarget) + " " + Quoted(hostLink),
                   [&] { return PathExists(link); });
  }
  // What a program sees at the link's name now is the target (a folder link: as a reparse point).
  if (!PathExists(link) || IsFolder(link) != folder || (folder && !SeenAsLink(link))) {
    problem = "no link to " + target + " appeared at " + link;
    return false;
  }
  return true;
}

bool RemoveLink(const std::string& link) {
  const std::string hostLink = HostPath(link);
  if (hostLink.empty()) {
    // Windows removes a link itself, never its target.
    const std::wstring wide = Wide(link);
    if (SeenAsLink(link) && !::RemoveDirectoryW(wide.c_str())) ::DeleteFileW(wide.c_str());
    return !PathExists(link);
  }
  // The host removes a symbolic link itself, and nothing that is no link; a link whose target is
  // gone is invisible to Windows programs, so only the host can see and remove it.
  return RunHostProgram("/usr/bin/find " + Quoted(hostLink) + " -maxdepth 0 -type l -delete",
                        [&] { return !PathExists(link); });
}

}  // namespace robot
