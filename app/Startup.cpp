#include "app/Startup.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/FrontEnds.h"
#include "app/InstallLogWriter.h"
#include "app/ObserverGroup.h"
#include "app/PackageSource.h"
#include "app/Staging.h"
#include "engine/DataFolders.h"
#include "engine/Install.h"
#include "engine/InstallFolder.h"
#include "package/Manifest.h"
#include "package/UninstallLog.h"
#include "platform/FileQueries.h"
#include "platform/ProcessQueries.h"
#include "platform/Settings.h"
#include "platform/Texts.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

void ShowText(Context& context, MessageId id, std::uint32_t flags) {
  ShowMessageBox(context, LoadLocalizedText(context, id), flags);
}

// The line the log gives a folder value under HKEY_CURRENT_USER that the run does not use.
std::string IgnoredLine(std::string_view name, std::string_view folder, UserFolderCheck check,
                        const std::string& where) {
  std::string line = "Ignored HKEY_CURRENT_USER\\" + std::string(product::kProductKey) + "\\" +
                     std::string(name) + " = " + std::string(folder) + ": ";
  switch (check) {
    case UserFolderCheck::kNotAFullLocalPath:
      return line + "it is no full local path";
    case UserFolderCheck::kLinkOnTheWay:
      return line + where + " is a link";
    case UserFolderCheck::kCannotTell:
      return line + "the system would not tell what " + where + " is";
    case UserFolderCheck::kSound:
      break;
  }
  return line;
}

// Moves a per-user Current_Dir of an old install to the machine-wide value; an empty per-user
// value counts as one. A folder that fails CheckUserFolder is left where it is and logged.
void MigrateUserInstallFolder(Context& context, InstallLogWriter& log) {
  const SettingLookup stored = LookUpSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir);
  if (stored.state != SettingState::kPresent) return;
  std::string where;
  if (const UserFolderCheck check = CheckUserFolder(context.os.files, stored.text, &where);
      !stored.text.empty() && check != UserFolderCheck::kSound) {
    log.Line(IgnoredLine(product::kCurrentDir, stored.text, check, where));
    return;
  }
  WriteStringSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir, stored.text);
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir, "");
  DeleteSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir);
}

// Logs a per-user data folder (Current_DirU) that the install will not use: the install plans its
// data folders with the same check (PlanDataFolders) and takes the default instead.
void LogIgnoredUserDataFolder(Context& context, InstallLogWriter& log) {
  const SettingLookup stored = LookUpSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDirUser);
  if (stored.state != SettingState::kPresent || stored.text.empty()) return;
  std::string where;
  if (const UserFolderCheck check = CheckUserFolder(context.os.files, stored.text, &where);
      check != UserFolderCheck::kSound)
    log.Line(IgnoredLine(product::kCurrentDirUser, stored.text, check, where));
}

// Claims the named mutex; when a running product or installer holds it already, tells every
// window so with the registered message, giving up on windows that do not answer. Its handle
// stays open until the process ends.
void ClaimMutexAndNotify(Context& context) {
  Processes& processes = context.os.processes;
  bool alreadyExisted = false;
  processes.CreateNamedMutex(product::kMutexName, alreadyExisted);
  if (alreadyExisted) {
    processes.Broadcast(processes.RegisterMessage(product::kWindowMessageName), 0, 0,
                        kBroadcastTimeoutMilliseconds);
  }
}

// Asks the windows of a product running from the earlier install folder to end.
void CloseRunningProduct(Context& context) {
  const std::string folder = ReadInstallFolderSetting(context);
  if (!folder.empty()) CloseProductWindows(context, folder + std::string(product::kExecutable));
}

// What every install does before its front end takes over, after the warning was accepted.
void PrepareInstall(Context& context) {
  ClaimMutexAndNotify(context);
  CloseRunningProduct(context);
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kBuletin, "N");
}

int ExtractPackage(Context& context, const std::string& path) {
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kBuletin, "N");
  switch (WritePackageTo(context, path)) {
    case StagingResult::kNotWritten:
      ShowText(context, msg::kCannotWritePayload, mb::kIconHand);
      break;
    case StagingResult::kNotClosed:
      ShowText(context, msg::kCannotClosePayload, mb::kIconHand);
      break;
    case StagingResult::kWritten:
      break;
  }
  return exitcode::kSuccess;
}

int RefuseCommandLine(Context& context, const CommandLine& line) {
  if (line.silent) return exitcode::kInvalidCommandLine;  // no box: nobody is at the screen
  ShowMessageBox(context, FormatText(LoadLocalizedText(context, msg::kUnknownSwitch), {line.offending}),
                 mb::kIconHand);
  return exitcode::kInvalidCommandLine;
}

// Records the log of a successful install in the uninstall log, so that the uninstaller removes
// it with the rest.
void RecordLogFile(Context& context, const std::string& folder, const std::string& logFile) {
  UninstallLog uninstallLog;
  if (uninstallLog.Open(context.os.files, folder + std::string(product::kUninstallLog)) != error::kSuccess)
    return;
  AppendUninstallRecord(uninstallLog, kFileTag, logFile);
  uninstallLog.Close();
}

// Saves a log that the command line gave no file for beside the uninstall log of installFolder.
void SaveDefaultLog(Context& context, InstallLogWriter& log, const std::string& installFolder, int code) {
  if (installFolder.empty()) return;
  const std::string allUsers = AllUsersFolderSetting(context, installFolder).folder;
  // Nothing is made, or written, where a link on the way would send it.
  if (allUsers.empty() || FindLinkOnTheWay(context.os.files, allUsers) != LinkCheck::kNoLink) return;
  if (context.os.files.Attributes(allUsers) == attribute::kInvalid) context.os.files.MakeFolder(allUsers);
  const std::string saved = log.SaveInto(allUsers, kInstallLogName);
  if (!saved.empty() && code == exitcode::kSuccess) RecordLogFile(context, allUsers, saved);
}

// Opens the log that /LOG= names; the exit code to end with when it cannot be (told on the
// console), nullopt when the log writes there.
std::optional<int> OpenNamedLog(Context& context, InstallLogWriter& log, const std::string& path) {
  std::string where;
  switch (log.WriteTo(path, &where)) {
    case LogOpening::kOpened:
      return std::nullopt;
    case LogOpening::kRefused:
      context.os.ui.WriteConsoleLine("Kavrin Setup: the log file " + path + " is refused: " + where +
                                     " is a link, a folder or a path the system will not tell about.");
      return exitcode::kInvalidCommandLine;
    case LogOpening::kNotMade:
      break;
  }
  context.os.ui.WriteConsoleLine("Kavrin Setup: the log file " + path + " cannot be written (system error " +
                                 std::to_string(context.os.files.LastError()) + ").");
  return exitcode::kInstallFailure;
}

// One run that installs, whatever its face: the log, an interrupted install finished, the
// per-user settings looked at, the warning, the mutex, the package made ready, then the front end's
// installs, and the log saved. Returns the process's exit code.
int RunInstall(Context& context, const CommandLine& line, InstallLogWriter& log, FrontEnd& front) {
  if (line.logFile) {
    if (const std::optional<int> refused = OpenNamedLog(context, log, *line.logFile)) return *refused;
  }
  ObserverGroup observers(front.observer());
  const bool logged = log.writing() || front.KeepsDefaultLog();
  if (logged && &front.observer() != &log) observers.AddWitness(log);
  log.Line("Kavrin Monitor " KAVRIN_PRODUCT_VERSION ": " + std::string(front.Title()));

  if (const std::optional<InstallNote> note = NoteFor(FinishInterruptedInstall(context)))
    observers.OnNote(*note);
  MigrateUserInstallFolder(context, log);
  LogIgnoredUserDataFolder(context, log);
  if (!front.AcceptDriverWarning()) return exitcode::kSuccess;
  PrepareInstall(context);

  int code = exitcode::kInstallFailure;
  bool escaped = false;
  {
    PackageSource source(context);
    if (!source.Open()) {
      observers.Show(
          InstallMessage{msg::kCannotWritePayload, Severity::kError, {}, context.os.files.LastError()});
      code = front.AbortedExitCode();
    } else {
      log.Line(source.Describe());
      try {
        code = front.Run(source.package(), observers);
      } catch (const std::exception&) {
        // What the front end could not tell is told here, once the package is let go.
        escaped = true;
      }
    }
  }
  context.mainWindow = 0;
  if (escaped) {
    observers.Show(InstallMessage{msg::kInstallationAborted, Severity::kError, {}, error::kSuccess});
    code = front.AbortedExitCode();
  }
  log.Line("Exit code " + std::to_string(code));
  if (!line.logFile && front.KeepsDefaultLog()) SaveDefaultLog(context, log, front.installFolder(), code);
  return code;
}

}  // namespace

int RunInstaller(Context& context, const std::vector<std::string>& arguments, std::string_view rawTail) {
  const CommandLine line = ParseCommandLine(arguments, rawTail);
  // The stub kvpack builds installers on has nothing to install: started by itself it says what
  // it is and ends, before anything is read or changed.
  if (line.mode == RunMode::kInstall || line.mode == RunMode::kUnattended) {
    if (const auto manifest = context.os.resources.PackageManifest(); manifest && IsStubManifest(*manifest)) {
      if (line.mode == RunMode::kInstall) ShowText(context, msg::kReleaseStub, mb::kIconAsterisk);
      return exitcode::kInstallFailure;
    }
  }
  switch (line.mode) {
    case RunMode::kExtract:
      return ExtractPackage(context, line.extractPath);
    case RunMode::kInvalid:
      return RefuseCommandLine(context, line);
    case RunMode::kUnattended: {
      InstallLogWriter log(context);
      UnattendedFrontEnd front(context, line.folder, log);
      return RunInstall(context, line, log, front);
    }
    case RunMode::kInstall: {
      InstallLogWriter log(context);
      DialogFrontEnd front(context, line.folder);
      return RunInstall(context, line, log, front);
    }
  }
  return exitcode::kSuccess;
}

}  // namespace kavrin
