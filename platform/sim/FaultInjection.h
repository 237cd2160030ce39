// Faults for the simulated Windows: a file system and a registry that count every call and make
// one of them fail (with a code of the test's choosing) or cut the power there. After a power
// loss the machine is off: every later call does nothing and fails, as if the process had died,
// so what is on the simulated disk and in the registry is exactly what the moment left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/seam/Files.h"
#include "platform/seam/Registry.h"
#include "platform/sim/ForwardingFileSystem.h"

namespace kavrin::sim {

// Thrown at the call where the power goes. Not a std::exception: nothing of the installer that
// handles errors catches it, as nothing runs after a real power loss.
struct PowerLoss {};

// Which call fails, and how. Calls are counted from 1 across the file system and the registry
// that share the plan (or for each alone, as the test chooses).
struct FaultPlan {
  std::size_t failAt = 0;       // 0: no call fails
  std::size_t failAgainAt = 0;  // a second call that fails the same way (0: none)
  ErrorCode code = error::kAccessDenied;
  bool powerLoss = false;
  // Counted so far, and where the fault struck last ("Open C:\a" for instance).
  std::size_t calls = 0;
  std::string struck;
  bool off = false;  // the power is gone
  // The thread that a power loss is thrown on: another thread (the extraction's writer) meets the
  // machine off, and every call it makes from then on fails.
  std::thread::id stops = std::this_thread::get_id();

  // Counts one call; true when this one is to fail. Throws PowerLoss for a power loss, unless the
  // call is one that destructors make (closing a key), or is made on another thread than stops:
  // the power is then simply gone after it.
  bool Fails(const char* what, std::string_view subject, bool mayThrow = true);
};

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  FaultyFileSystem(FileSystem& inner, FaultPlan& plan) : ForwardingFileSystem(inner), plan_(plan) {}

  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error = nullptr) override;
  std::uint32_t Attributes(std::string_view path) override;
  bool SetAttributes(std::string_view path, std::uint32_t attributes) override;
  bool MakeFolder(std::string_view path) override;
  bool RemoveFolder(std::string_view path) override;
  bool RemoveFile(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  bool MakePrivateFolder(std::string_view path, FolderAccess access) override;
  std::optional<VolumeSpace> FreeSpace(std::string_view path) override;
  std::optional<ObjectSecurity> Inspect(std::string_view path) override;
  bool Secure(std::string_view path, FolderSecurity security) override;
  ErrorCode FlushVolume(std::string_view path) override;
  std::optional<std::string> StoredName(std::string_view path) override;
  ErrorCode LastError() const override;

 private:
  bool Fail();

  FaultPlan& plan_;
  bool injected_ = false;
};

class FaultyRegistry final : public Registry {
 public:
  FaultyRegistry(Registry& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

  ErrorCode OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                    RegistryKeyId& key) override;
  ErrorCode CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) override;
  ErrorCode QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  ErrorCode DeleteValue(RegistryKeyId key, std::string_view name) override;
  ErrorCode CloseKey(RegistryKeyId key) override;
  ErrorCode DeleteKey(RegistryRoot root, std::string_view path) override;
  ErrorCode CountSubkeys(RegistryKeyId key, std::uint32_t& count) override;
  ErrorCode Flush(RegistryRoot root) override;

 private:
  Registry& inner_;
  FaultPlan& plan_;
};

}  // namespace kavrin::sim
