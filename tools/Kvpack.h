// kvpack, the package builder: packs a folder into the installer's package format or straight
// into an installer, lists, verifies and unpacks packages.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace kavrin::host {

// What kvpack learns from where it runs rather than from its arguments.
struct KvpackSettings {
  std::string programFolder;      // the folder of the kvpack executable: the default stub's
  bool outputIsTerminal = false;  // progress rewrites one line on a terminal, else adds lines
  std::chrono::milliseconds progressInterval{1000};
};

// Runs one kvpack command, args without the program's name; results go to out, messages to
// err. Returns the exit code: 0 done, 1 refused or failed, 2 wrong usage.
int RunKvpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const KvpackSettings& settings = {});

}  // namespace kavrin::host
