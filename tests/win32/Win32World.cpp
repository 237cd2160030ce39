// The contract suite's world on the real system (run under Wine in the project's own prefix):
// the Win32 adapter, a fresh folder in the temporary folder, the registry redirected into a
// scratch key, and a helper process that waits on a pipe until it is ended.
#include <string>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Platform.h"
#include "ContractWorld.h"
#include "RegistryRedirection.h"

namespace kavrin::contract {
namespace {

using win32::UniqueHandle;

// A search of a folder's entries (FindFirstFileA); closed with FindClose.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (valid()) ::FindClose(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The host's name for a path of the prefix under Wine (wine_get_unix_file_name); empty on Windows
// or when Wine cannot tell.
std::string HostPath(const std::string& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const FARPROC found = ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(found));
  if (unixName == nullptr) return {};
  const std::wstring wide(path.begin(), path.end());  // the suite's paths are ASCII
  char* name = unixName(wide.c_str());
  if (name == nullptr) return {};
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Runs a program of the host under Wine (which starts a host executable as it is) and tells
// whether done holds within ten seconds. Wine's handle of a host program tells nothing reliable of
// its end (in a fresh prefix it is signalled before the program has run), so the outcome is
// looked at instead.
template <typename Done>
bool RunHostProgram(std::string commandLine, Done done) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return false;
  }
  const UniqueHandle process(started.hProcess), thread(started.hThread);
  for (int waited = 0; waited < 10000; waited += 20) {
    if (done()) return true;
    ::Sleep(20);
  }
  return done();
}

// Removes the link at path itself, never what it points to: with the host's rm under Wine, whose
// own calls would follow a host symbolic link.
void RemoveLink(const std::string& path) {
  if (const std::string host = HostPath(path); !host.empty()) {
    RunHostProgram("/bin/rm -f \"" + host + "\"",
                   [&] { return ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; });
  } else if (!::RemoveDirectoryA(path.c_str())) {
    ::DeleteFileA(path.c_str());
  }
}

// Removes folder (ending in a backslash) with everything in it, read-only files included. A link
// is removed itself, never what it points to.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  {
    const FindHandle search(::FindFirstFileA((folder + "*").c_str(), &entry));
    for (bool more = search.valid(); more; more = ::FindNextFileA(search.get(), &entry) != 0) {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveLink(path);
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + "\\");
      } else {
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(path.c_str());
      }
    }
  }
  ::RemoveDirectoryA(folder.c_str());
}

class Win32World final : public ContractWorld {
 public:
  Win32World() {
    static unsigned counter = 0;
    char temporary[MAX_PATH + 1] = {};
    ::GetTempPathA(sizeof temporary, temporary);
    root_ = std::string(temporary) + "KavrinContract-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(counter++) + "\\";
    RemoveTree(root_);  // left over by a run that was killed
    ::CreateDirectoryA(root_.c_str(), nullptr);
  }

  ~Win32World() override {
    StopHelper();
    // Links first, while what they point to is there: a link left dangling is no longer seen as one.
    for (const std::string& link : links_) RemoveLink(link);
    RemoveTree(root_);
  }

  Platform& platform() override { return windows_.platform(); }
  // Empty when the registry could not be redirected: the suite then stops before it writes.
  std::string Root() override { return redirection_.active() ? root_ : std::string(); }
  std::uint32_t OwnProcessId() override { return ::GetCurrentProcessId(); }

  bool MakeFolderLink(const std::string& link, const std::string& target) override {
    links_.push_back(link);
    const std::string hostLink = HostPath(link), hostTarget = HostPath(target);
    if (hostLink.empty() || hostTarget.empty()) {
      return ::CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    }
    return RunHostProgram("/bin/ln -sn \"" + hostTarget + "\" \"" + hostLink + "\"",
                          [&] { return ::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
  }

  // Wine keeps no permissions: it turns them into the host file's mode and reads back what the
  // mode says.
  bool KeepsPermissions() override { return HostPath(root_).empty(); }

  std::optional<Helper> StartHelper() override {
    // cmd.exe reads its commands from a pipe that only this world writes to: it waits until it
    // is ended.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    if (!::CreatePipe(&reader, &writer, &inherit, 0)) return std::nullopt;
    const UniqueHandle readEnd(reader);
    helperInput_ = UniqueHandle(writer);
    ::SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);

    char system[MAX_PATH] = {};
    ::GetSystemDirectoryA(system, MAX_PATH);
    const std::string program = std::string(system) + "\\cmd.exe";
    std::string commandLine = "cmd.exe /q";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd.get();
    startup.hStdOutput = nullptr;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &started)) {
      helperInput_ = UniqueHandle();
      return std::nullopt;
    }
    const UniqueHandle thread(started.hThread);
    helper_ = UniqueHandle(started.hProcess);
    return Helper{started.dwProcessId, "cmd.exe"};
  }

  void StopHelper() override {
    if (!helper_.valid()) return;
    ::TerminateProcess(helper_.get(), 0);
    ::WaitForSingleObject(helper_.get(), 10000);
    helper_ = UniqueHandle();
    helperInput_ = UniqueHandle();
  }

 private:
  // First: the adapter's registry calls below reach the scratch key from the start.
  win32::RegistryRedirection redirection_;
  win32::Win32Platform windows_;
  std::string root_;
  std::vector<std::string> links_;  // made by MakeFolderLink
  UniqueHandle helper_;
  UniqueHandle helperInput_;
};

}  // namespace

std::unique_ptr<ContractWorld> MakeContractWorld() { return std::make_unique<Win32World>(); }

}  // namespace kavrin::contract
