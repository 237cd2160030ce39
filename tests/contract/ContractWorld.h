// The world the contract suite runs in: one platform adapter with a place of its own to write
// files and registry values, and a helper process it can start and stop. The same suite runs
// against the simulated Windows (SimWorld.cpp) and against the Win32 adapter under Wine
// (tests/win32/Win32World.cpp); whatever the real system does, the simulation must do too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/seam/Platform.h"

namespace kavrin::contract {

class ContractWorld {
 public:
  virtual ~ContractWorld() = default;

  // The adapter under test.
  virtual Platform& platform() = 0;

  // A folder of this world's own, empty and writable, ending in a backslash ("C:\contract\"
  // in the simulation, a fresh folder in the temporary folder on Windows). The world removes
  // it with everything in it when it ends.
  virtual std::string Root() = 0;

  // The registry key the suite may use, under TestRegistryRoot(). It does not exist when the
  // world starts; the world removes it with everything under it when it ends.
  virtual RegistryRoot TestRegistryRoot() { return RegistryRoot::kCurrentUser; }
  virtual std::string TestKeyPath() { return "SOFTWARE\\KavrinContractTest"; }

  // Makes link, which does not exist yet, a link to the existing folder target: a directory
  // symbolic link on Windows, a symbolic link of the host under Wine. False when it cannot.
  virtual bool MakeFolderLink(const std::string& link, const std::string& target) = 0;

  // Whether a file's owner and permissions read back as they were set (false under Wine, which
  // keeps only what the host's file modes can say).
  virtual bool KeepsPermissions() { return true; }

  // This process's id, as the process list gives it.
  virtual std::uint32_t OwnProcessId() = 0;

  // A helper process that stays alive until StopHelper: its id and its executable text as the
  // process list gives it. nullopt when no helper can be started.
  struct Helper {
    std::uint32_t processId = 0;
    std::string exeFile;
  };
  virtual std::optional<Helper> StartHelper() = 0;
  // Ends the helper and returns once it has left the process list.
  virtual void StopHelper() = 0;
};

// One fresh world for each test; implemented once for each adapter.
std::unique_ptr<ContractWorld> MakeContractWorld();

}  // namespace kavrin::contract
