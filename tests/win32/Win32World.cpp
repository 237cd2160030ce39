// The contract suite's world on the real system (run under Wine in the project's own prefix):
// the Win32 adapter, a fresh folder in the temporary folder, the registry redirected into a
// scratch key, and a helper process that waits on a pipe until it is ended.
#include <string>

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

// Removes folder (ending in a backslash) with everything in it, read-only files included.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  {
    const FindHandle search(::FindFirstFileA((folder + "*").c_str(), &entry));
    for (bool more = search.valid(); more; more = ::FindNextFileA(search.get(), &entry) != 0) {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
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
    RemoveTree(root_);
  }

  Platform& platform() override { return windows_.platform(); }
  // Empty when the registry could not be redirected: the suite then stops before it writes.
  std::string Root() override { return redirection_.active() ? root_ : std::string(); }
  std::uint32_t OwnProcessId() override { return ::GetCurrentProcessId(); }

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
  UniqueHandle helper_;
  UniqueHandle helperInput_;
};

}  // namespace

std::unique_ptr<ContractWorld> MakeContractWorld() { return std::make_unique<Win32World>(); }

}  // namespace kavrin::contract
