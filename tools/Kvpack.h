// kvpack, the package builder: packs a folder into the installer's package format, lists,
// verifies and unpacks packages.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kavrin::host {

// Runs one kvpack command, args without the program's name; results go to out, messages to
// err. Returns the exit code: 0 done, 1 refused or failed, 2 wrong usage.
int RunKvpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kavrin::host
