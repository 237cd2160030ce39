// The installer's command line: nothing (an install with the dialog), the switches of an
// unattended install (/S, /D=, /LOG=), or a file name to write the package to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

// What the installer was asked to do. Values never change; new ones go at the end.
enum class RunMode : std::uint8_t {
  kInstall = 0,     // the install dialog
  kUnattended = 1,  // /S: no window, no box
  kExtract = 2,     // the package written to extractPath
  kInvalid = 3,     // switches the installer does not know, or in the wrong place
};

struct CommandLine {
  RunMode mode = RunMode::kInstall;
  std::string extractPath;             // kExtract: the first argument
  std::optional<std::string> folder;   // /D=: as given, not yet checked
  std::optional<std::string> logFile;  // /LOG=
  std::string offending;               // kInvalid: the argument at fault
  bool silent = false;                 // /S stands on the line (also when the line is invalid)
};

// Reads the command line. arguments: as the runtime split it (blanks separate, quotes group);
// rawTail: the command line after the program's name, as the system gave it, from which /D=
// takes the rest of the line whole (a folder with blanks needs no quotes). Switches are taken
// without regard to letter case; /D= must come last. A first argument that starts with neither
// "/" nor "-" names the file for the package, whatever follows; one that starts with "-" is no
// switch of this installer (kInvalid).
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::string_view rawTail);

// Exit codes of an installer, as the platform's installer service gives them.
namespace exitcode {
inline constexpr int kSuccess = 0;
inline constexpr int kInstallFailure = 1603;  // nothing changed: the install was undone
inline constexpr int kAnotherInstallRunning = 1618;
inline constexpr int kInvalidCommandLine = 1639;
}  // namespace exitcode

}  // namespace kavrin
