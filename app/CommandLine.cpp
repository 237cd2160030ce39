#include "app/CommandLine.h"

#include "platform/base/Ascii.h"

namespace kavrin {
namespace {

constexpr std::string_view kSilent = "/S";
constexpr std::string_view kFolder = "/D=";
constexpr std::string_view kLog = "/LOG=";

bool StartsWithSwitch(std::string_view argument, std::string_view name) {
  return argument.size() >= name.size() && EqualsIgnoringCase(argument.substr(0, name.size()), name);
}

// The text after "/D=" in the raw command line, to its end, without the quotes that may wrap it
// and without trailing blanks; nullopt when the raw line has no "/D=" (then the argument counts).
std::optional<std::string> FolderFromRawTail(std::string_view rawTail) {
  const std::string upper = UpperAsciiLetters(rawTail);
  std::size_t at = std::string::npos;
  for (std::size_t from = 0; (from = upper.find("/D=", from)) != std::string::npos; ++from) {
    if (from == 0 || rawTail[from - 1] == ' ' || rawTail[from - 1] == '\t' || rawTail[from - 1] == '"')
      at = from;
  }
  if (at == std::string::npos) return std::nullopt;
  std::string folder(rawTail.substr(at + kFolder.size()));
  while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.pop_back();
  if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
    folder = folder.substr(1, folder.size() - 2);
  if (!folder.empty() && folder.back() == '"') folder.pop_back();
  return folder;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::string_view rawTail) {
  CommandLine line;
  if (arguments.empty()) return line;
  if (arguments.front().empty() || (arguments.front().front() != '/' && arguments.front().front() != '-')) {
    line.mode = RunMode::kExtract;
    line.extractPath = arguments.front();
    return line;
  }
  for (const std::string& argument : arguments) {
    if (EqualsIgnoringCase(argument, kSilent)) line.silent = true;
  }
  bool silent = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (EqualsIgnoringCase(argument, kSilent) && !silent) {
      silent = true;
    } else if (StartsWithSwitch(argument, kLog) && !line.logFile && argument.size() > kLog.size()) {
      line.logFile = argument.substr(kLog.size());
    } else if (StartsWithSwitch(argument, kFolder)) {
      // The folder runs to the end of the line: the runtime split a folder with blanks apart.
      line.folder = FolderFromRawTail(rawTail);
      if (!line.folder) {
        std::string joined = argument.substr(kFolder.size());
        for (std::size_t j = i + 1; j < arguments.size(); ++j) joined += " " + arguments[j];
        line.folder = joined;
      }
      break;
    } else {
      line.mode = RunMode::kInvalid;
      line.offending = argument;
      return line;
    }
  }
  line.mode = silent ? RunMode::kUnattended : RunMode::kInstall;
  return line;
}

}  // namespace kavrin
