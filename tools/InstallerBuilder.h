// kvpack installer: from a product folder to an installer in one step, with no compiler. The
// folder is packed, and the stub (an installer executable of this project) is written anew around
// the package and its SHA-256; the output appears whole or not at all.
#pragma once

#include <ostream>
#include <string>

#include "tools/FolderPacker.h"
#include "tools/Progress.h"

namespace kavrin::host {

// The name of the stub that kvpack takes from its own folder when --stub names none.
inline constexpr std::string_view kDefaultStubName = "KavrinSetup.exe";

struct InstallerRequest {
  PackRequest pack;  // its product check refuses a folder without the product's program
  std::string output;
  std::string stub;
};

// Checks the stub and the folder, packs the folder and writes the installer to request.output.
// Returns the exit code: 0 written, 1 refused or failed (nothing is then left at the output).
int BuildInstaller(const InstallerRequest& request, Progress& progress, std::ostream& out, std::ostream& err);

}  // namespace kavrin::host
