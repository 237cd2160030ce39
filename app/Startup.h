// The installer's start-up: the body of the executable's entry (WinMain). It chooses between
// install mode and extract mode by the command line and owns the temporary files of the run.
#pragma once

#include <string>
#include <vector>

#include "platform/Context.h"

namespace kavrin {

// The executable's entry. arguments are those after the program's name, as the runtime split
// them. No argument: install mode (confirm, stage the package, run the install dialog, remove
// the temporary files). One or more: extract mode, the package is written to the first argument.
// Returns the process's exit code, 0 on every path.
int RunInstaller(Context& context, const std::vector<std::string>& arguments);

}  // namespace kavrin
